#pragma once

#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct mpv_handle;
struct mpv_event;
struct MpvLibrary;
class PlayerRenderer;
class WorkerRegistry;
class HTTPFetch;
class QNetworkAccessManager;

// One muted libmpv player for one HLS or MP4 address: no audio, a second of read-ahead, the
// camera's headers on every request. mpv's wakeup callback only queues a drain of its events on
// the main thread, where everything here runs. Releasing pauses the player and hands the handle
// to a short-lived thread to be destroyed, so the main thread never waits on the network.
// It draws through OpenGL where the application shares an OpenGL context with its widgets, else
// through mpv's software renderer (the headless probe, offscreen tests).
//
// Why a failure happened (an HTTP status, a refused connection) mpv learns from ffmpeg's log,
// which libav sends to one mpv instance of the process only. So ffmpeg's lines count only while
// this is the process's one player; otherwise the player asks the address itself, once, under
// the request policy, to find the cause.
class PlayerEngine : public QObject {
    Q_OBJECT
public:
    // Released players shut down on threads counted in workers; a failure's cause is asked
    // through network. With openGL, the player draws through OpenGL where it can, else in software.
    PlayerEngine(WorkerRegistry& workers, QNetworkAccessManager& network, bool openGL,
                 QObject* parent = nullptr);
    ~PlayerEngine() override;

    // Starts playing. False when mpv or its renderer could not be set up.
    bool open(const QUrl& url, const QMap<QString, QString>& headers);
    // Pauses and lets go of mpv; nothing is reported afterwards. Also done by the destructor.
    void release();

    PlayerRenderer* renderer() const { return m_renderer.get(); }
    // The picture's display size, empty until the first picture is decoded.
    QSize videoSize() const { return m_videoSize; }
    bool isReady() const { return m_ready; }

    // The sentence for the user in one of mpv's log lines, if it names a cause of failure.
    static std::optional<QString> causeFromLog(const QString& line);
    // mpv handles of the process, those still shutting down included.
    static int handles();

signals:
    // The first picture is on its way to the screen.
    void ready();
    void videoSizeChanged(QSize size);
    // Playback cannot go on: the address could not be opened, the stream broke, or a live stream
    // ended. `cause` is a sentence for the user, empty when none could be found.
    void failed(const QString& cause);

private:
    static void onWakeup(void* self);
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void updateVideoSize();
    void reachedEnd();
    void reportFailure();
    void diagnose();
    void diagnosed(const QString& cause);

    WorkerRegistry& m_workers;
    const bool m_openGL;
    const MpvLibrary* m_mpv = nullptr;
    mpv_handle* m_handle = nullptr;
    std::unique_ptr<PlayerRenderer> m_renderer;
    std::atomic<bool> m_wakeupPending{false};
    bool m_ready = false;
    bool m_failed = false;
    bool m_endedWithError = false; // the end is a failure, reported once the log lines after it are read
    QSize m_videoSize;
    int64_t m_width = 0;
    int64_t m_height = 0;
    QString m_cause; // the newest cause mpv logged
    QUrl m_url;
    QMap<QString, QString> m_headers;
    QNetworkAccessManager& m_network;
    HTTPFetch* m_diagnosis = nullptr;
};
