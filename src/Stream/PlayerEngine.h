#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

struct mpv_handle;
struct mpv_event;
struct MpvLibrary;

// One muted libmpv player for one address, in a player child (never in Vistrel itself): no
// audio, a second of read-ahead, and nothing of mpv's that reads or runs anything but the stream:
// no configuration files, scripts, ytdl, playlists of other addresses or protocols beyond plain
// HTTP (Vistrel's relay, which holds the camera's credentials, is the only server it talks to).
// mpv's wakeup callback only queues a drain of its events on the main thread, where everything
// here runs. Its video goes to mpv's software renderer (SoftwarePlayerRenderer).
//
// Why a failure happened (an HTTP status, a refused connection) mpv learns from ffmpeg's log,
// which is this process's one player's.
class PlayerEngine : public QObject {
    Q_OBJECT
public:
    explicit PlayerEngine(QObject* parent = nullptr);
    ~PlayerEngine() override;

    // Sets mpv up; false when libmpv cannot be loaded or refuses. The handle then exists for the
    // renderer, which must be made before play().
    bool create();
    mpv_handle* handle() const { return m_handle; }
    const MpvLibrary* library() const { return m_mpv; }
    // Starts playing; only plain http addresses are played.
    bool play(const QUrl& url);

    QSize videoSize() const { return m_videoSize; }
    bool isReady() const { return m_ready; }

    // The sentence for the user in one of mpv's log lines, if it names a cause of failure.
    static std::optional<QString> causeFromLog(const QString& line);

signals:
    // The first picture is on its way to the screen.
    void ready();
    void videoSizeChanged(QSize size);
    // A video with an end played to it and keeps its last picture.
    void ended();
    // Playback cannot go on: the address could not be opened, the stream broke, or a live stream
    // ended. `cause` is a sentence for the user, empty when mpv logged none.
    void failed(const QString& cause);

private:
    static void onWakeup(void* self);
    void drainEvents();
    void handleEvent(const mpv_event& event);
    void updateVideoSize();
    void reachedEnd();
    void reportFailure();

    const MpvLibrary* m_mpv = nullptr;
    mpv_handle* m_handle = nullptr;
    std::atomic<bool> m_wakeupPending{false};
    bool m_ready = false;
    bool m_failed = false;
    bool m_ended = false;
    bool m_endedWithError = false; // the end is a failure, reported once the log lines after it are read
    QSize m_videoSize;
    int64_t m_width = 0;
    int64_t m_height = 0;
    QString m_cause; // the newest cause mpv logged
};
