#pragma once

#include "Sources/CameraSource.h"

#include <QList>
#include <QObject>
#include <QTimer>
#include <QUuid>

class Keychain;
class PinnedWindow;
class Settings;
class SourceStore;
struct StreamServices;

// The pinned cameras: a window for each, the list of them kept in the settings so that they come
// back at the next start, and each window kept in line with its camera's record (one deleted
// closes its window). Several cameras can be pinned at once, each once. Main thread.
class PinBoard : public QObject {
    Q_OBJECT
public:
    PinBoard(SourceStore& store, Settings& settings, const Keychain& keychain, StreamServices& services,
             QObject* parent = nullptr);
    ~PinBoard() override;

    // Shows the camera in a pinned window (brought to the front if it has one) and remembers it.
    // Unknown ids do nothing.
    void pin(const QUuid& id);
    // Pins again the cameras pinned when Vistrel last ended (those that still exist).
    void restore();
    // Vistrel ends: every window goes, the list stays for the next start.
    void closeAll();

    QList<PinnedWindow*> windows() const { return m_windows; }
    PinnedWindow* window(const QUuid& id) const;
    // The ids the settings keep, in the order pinned.
    QStringList storedIDs() const;

signals:
    // A camera came on screen in a pinned window (its token may need the keyring unlocked).
    void opened(const CameraSource& camera);
    // The user closed a pinned window.
    void windowClosed();

private:
    void open(const CameraSource& camera, bool remember);
    void closed(const QUuid& id);
    void sourcesChanged();
    void storeIDs(const QStringList& ids);

    SourceStore& m_store;
    Settings& m_settings;
    const Keychain& m_keychain;
    StreamServices& m_services;
    QList<PinnedWindow*> m_windows;
};
