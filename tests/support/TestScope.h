#pragma once

#include "ComparedTypes.h"
#include "RecordingDesktop.h"
#include "TempSettings.h"

#include "Platform/LoginItem.h"
#include "Platform/MemoryKeychain.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Stream/StreamServices.h"

#include <QFileInfo>

#include <memory>

// What every test runs against: a settings file in a temporary folder, an in-memory keychain,
// the stream engine's services with the durations the test asks for, no capture device (tests
// put their stand-in in services.devices) and the user's ffmpeg, and a desktop that only
// records, all gone with the scope. Whatever uses the services must go before the scope does.
struct TestScope {
    explicit TestScope(Durations durations = {})
    {
        services.durations = durations;
        services.ffmpegCandidates = FFmpeg::candidates();
        // Players run in the built vistrel's player mode.
        services.playerProgram = qEnvironmentVariable("VISTREL_BINARY");
    }

    TempSettings temp;
    std::shared_ptr<MemoryKeychain> backend = std::make_shared<MemoryKeychain>();
    Keychain keychain{backend};
    StreamServices services;
    RecordingDesktop desktop;

    Settings& settings() { return temp.settings(); }
    QString path() const { return temp.path(); }
    // An autostart entry in the scope's folder.
    LoginItem loginItem() const
    {
        return LoginItem(QFileInfo(path()).absolutePath() + QStringLiteral("/autostart"),
                         QStringLiteral("/usr/bin/vistrel"));
    }
};
