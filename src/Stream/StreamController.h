#pragma once

#include "Sources/CameraSource.h"
#include "Stream/BootClock.h"
#include "Stream/StreamReporter.h"
#include "Stream/StreamStatus.h"

#include <QImage>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class BootTimer;
class FFmpegCamera;
class HomeAssistantStream;
class Keychain;
class MJPEGConnection;
class QNetworkRequest;
class Settings;
class SnapshotLoop;
struct StreamServices;
class StreamController;
class CaptureQueue;
class CaptureSession;
class PlayerEngine;

// Runs the live picture of one camera: one transport at a time, chosen by the camera's kind,
// with status, retry schedule and the newest decoded picture. Lives on the main thread;
// transports report only through their StreamReporter.
class StreamController : public QObject {
    Q_OBJECT
    Q_PROPERTY(StreamStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QImage frame READ frame NOTIFY frameChanged)
    Q_PROPERTY(bool playerReady READ playerReady NOTIFY playerReadyChanged)
    Q_PROPERTY(double aspect READ aspect NOTIFY aspectChanged)

public:
    StreamController(Settings& settings, const Keychain& keychain, StreamServices& services,
                     QObject* parent = nullptr);
    ~StreamController() override;

    const StreamStatus& status() const;
    const QImage& frame() const;
    bool playerReady() const;
    double aspect() const;
    const std::optional<CameraSource>& source() const;
    CaptureSession* captureSession() const;
    PlayerEngine* player() const;

    // Bound on the longer side of decoded pictures; set before start().
    std::optional<int> maxPixelSize() const;
    void setMaxPixelSize(std::optional<int> size);
    // Live HLS address of a Home Assistant camera, for the browser hand-off.
    std::optional<QUrl> hlsURL() const;

    void start(const std::optional<CameraSource>& source);
    void stop();

    static std::optional<double> savedAspect(const QUuid& id, Settings& settings);

    // True while the status is a failure that will not be retried by itself (the user has to
    // start the camera again).
    bool failureIsFinal() const { return m_finalFailure; }

    // While a failure counts down to its automatic retry: when the retry starts, on the boot
    // clock, and the failure's sentence without the countdown. Views show the time that remains.
    std::optional<BootClock::time_point> retryDue() const { return m_retryDue; }
    const QString& retryMessage() const { return m_retryMessage; }
    // A failure with its countdown: the message, " Retrying in ", the seconds and " s…".
    static QString retryingText(const QString& message, int64_t seconds);

    // --- Used by the transports (and their tests); main thread unless noted. ---

    // Increases with every stop(); work started for an older value is stale.
    int64_t generation() const { return m_generation; }
    void start(const std::optional<CameraSource>& source, bool isRetry);
    // A failure of the run started with gen; retry asks for a restart on the 2, 4, 8, 16, 30 s schedule.
    void fail(const QString& message, int64_t gen, bool retry);
    // Shows a failure of the run gen without any countdown or final state (a transport that
    // carries on by itself, like snapshot polling).
    void showFailure(const QString& message, int64_t gen);
    // The run gen's own word on why it failed, with retry: it replaces a failure the run already
    // reported, keeping that failure's countdown (one attempt counts once, however many of its
    // parts fail); without one it is an ordinary failure. Either way the run has said all it
    // will: later failures of it change nothing.
    void replaceFailure(const QString& message, int64_t gen);
    void deliver(const QImage& image, int64_t gen);
    // Any thread.
    void post(QImage image, int64_t gen);
    // Any thread.
    void postError(QString message, int64_t gen, bool retry);
    // A handle for a background context of the run gen (any thread may use it).
    StreamReporter reporter(int64_t gen) const;
    void setAspect(double x);

    void startMJPEG(const CameraSource& source, int64_t gen);
    // The same for an already built request (the Home Assistant proxy stream).
    void startMJPEG(const QNetworkRequest& request, int64_t gen);
    void startSnapshot(const CameraSource& source, int64_t gen);
    void startFFmpeg(const CameraSource& source, int64_t gen);
    // A camera attached to this computer: its session opens on the capture context.
    void startDevice(const CameraSource& source, int64_t gen);
    // The session of the run gen has opened its device with this active format: it is shown.
    void captureOpened(QSize format, int64_t gen);
    // An HLS or MP4 camera: its trimmed address with its headers.
    void startPlayer(const CameraSource& source, int64_t gen);
    // Plays url with headers on every request. onFailure, when given, is called (once, on the
    // main thread, for the current run only) instead of reporting a failure of the player.
    void startPlayer(const QUrl& url, const QMap<QString, QString>& headers, int64_t gen,
                     std::function<void()> onFailure);
    // A Home Assistant camera: its MJPEG proxy at once, upgraded to the server's HLS stream when
    // that can be had (HomeAssistantStream).
    void startHomeAssistant(const CameraSource& source, int64_t gen);
    // Whether a picture stream runs, and ending it (the run goes on).
    bool hasMJPEG() const { return m_mjpeg != nullptr; }
    void stopMJPEG();
    // The HLS address the player of this run plays (none when it plays none).
    void setHLSURL(const std::optional<QUrl>& url);
    // The player of the run gen shows its first picture: it takes over from any picture stream.
    void playerBecameReady(int64_t gen);
    // The player of the run gen cannot go on (before or after readiness): the hook when given,
    // else a failure with the countdown. The player is let go either way.
    void playerFailed(const QString& cause, int64_t gen, const std::function<void()>& onFailure);

    const Keychain& keychain() const { return m_keychain; }
    Settings& settings() const { return m_settings; }
    StreamServices& services() const { return m_services; }

signals:
    void statusChanged();
    void frameChanged();
    void playerReadyChanged();
    void aspectChanged();
    void sourceChanged();
    void captureSessionChanged();
    void playerChanged();
    void hlsURLChanged();

private:
    void setStatus(StreamStatus status);
    void setFrame(QImage frame);
    // stop() without announcing idle (start() announces its own status right after).
    void teardown(bool announceIdle);
    void retryElapsed();
    void tokensUnlocked(const QStringList& accounts);
    // Pauses and drops the player; playerReady goes back to false.
    void releasePlayer();

    Settings& m_settings;
    const Keychain& m_keychain;
    StreamServices& m_services;

    StreamStatus m_status;
    QImage m_frame;
    bool m_playerReady = false;
    double m_aspect = 16.0 / 9.0;
    std::optional<CameraSource> m_source;
    std::optional<int> m_maxPixelSize;
    std::optional<QUrl> m_hlsURL;
    CaptureSession* m_captureSession = nullptr; // published once its device is open
    PlayerEngine* m_player = nullptr;

    int64_t m_generation = 0;
    int64_t m_retries = 0;
    bool m_finalFailure = false;
    BootTimer* m_retryTask = nullptr;
    std::optional<CameraSource> m_retrySource;
    int64_t m_retryGen = 0;
    int64_t m_retrySeconds = 0;
    bool m_failureReplaced = false; // the run's failure is settled: it takes no other
    std::optional<BootClock::time_point> m_retryDue;
    QString m_retryMessage;
    std::shared_ptr<StreamReporter::Link> m_link;
    std::unique_ptr<MJPEGConnection> m_mjpeg;
    SnapshotLoop* m_snapshotTask = nullptr;
    HomeAssistantStream* m_homeAssistant = nullptr;
    std::unique_ptr<FFmpegCamera> m_ffmpeg;
    CaptureSession* m_capture = nullptr; // the run's session, from its start
    std::unique_ptr<CaptureQueue> m_captureQueue; // made at the first local camera
};
