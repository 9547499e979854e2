/*
 * Sets up what a settings window works with, all in temporary places, and can read back what was
 * saved. The constructor writes the given values into the settings first, then makes the store
 * over those settings and the environment over the store. The members build on one another in the
 * order they are declared, so they are destroyed in the reverse order, with the scope last.
 */
#pragma once

#include "Platform/LoginItem.h"
#include "Platform/MemoryKeychain.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "TestCameras.h"
#include "TestScope.h"
#include "Views/Settings/SettingsEnvironment.h"

#include <QTemporaryDir>

#include <memory>

// A settings window's world in temporary places: the test scope (a settings file, an in-memory
// keychain that counts its writes, the services with a quick preview restart) and an autostart
// folder.
struct SettingsFixture {
    TestScope scope{Durations{.headerRestart = std::chrono::milliseconds(40)}};
    // These three are references into scope, so they must stay declared after it.
    TempSettings& temp = scope.temp;
    std::shared_ptr<MemoryKeychain>& backend = scope.backend;
    Keychain& keychain = scope.keychain;
    QTemporaryDir config;
    std::unique_ptr<SourceStore> store;
    std::unique_ptr<SettingsEnvironment> env;

    explicit SettingsFixture(std::optional<QList<CameraSource>> stored = std::nullopt,
                             std::optional<QUuid> selected = std::nullopt)
    {
        // Both values are written before the store is made, so it can find them from its first
        // read. No list leaves the key unset, while an empty list is stored as an encoded empty
        // one.
        if (stored)
            temp.settings().setValue(SettingsKey::sources, *SourceStore::encode(*stored));
        if (selected)
            temp.settings().setValue(SettingsKey::selectedSource, canonicalText(*selected));
        store = std::make_unique<SourceStore>(temp.settings(), keychain);
        env = std::make_unique<SettingsEnvironment>(
            SettingsEnvironment{*store, keychain, temp.settings(), scope.services, loginItem()});
    }

    LoginItem loginItem() const
    {
        return LoginItem(config.filePath(QStringLiteral("autostart")), QStringLiteral("/usr/bin/vistrel"));
    }

    // The list a new launch would load from the settings file.
    QList<CameraSource> reloaded()
    {
        // This goes past the store and reads through a second Settings on the same path. A value
        // that does not decode comes back as an empty list.
        Settings fresh(temp.path());
        return SourceStore::decode(fresh.value(SettingsKey::sources).toByteArray())
            .value_or(QList<CameraSource>());
    }

    static CameraSource camera(const QString& name, SourceKind kind = SourceKind::MJPEG,
                               std::optional<bool> inGrid = false)
    {
        return cameraRecord(kind, QStringLiteral("http://127.0.0.1:9/") + name, name, inGrid);
    }
    static QList<CameraSource> cameras(int count)
    {
        QList<CameraSource> list;
        // Numbering starts at 0: cameras(3) gives "Cam 0", "Cam 1" and "Cam 2".
        for (int i = 0; i < count; ++i)
            list.append(camera(QStringLiteral("Cam %1").arg(i)));
        return list;
    }
};
