#pragma once

#include "Sources/CameraSource.h"
#include "Stream/BootClock.h"
#include "Stream/CaptureQueue.h"
#include "Stream/StreamHint.h"
#include "Stream/StreamReporter.h"
#include "Stream/StreamStatus.h"
#include "Stream/VideoOutput.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class BootTimer;
class Keychain;
class Settings;
struct StreamServices;
class Transport;

// Runs the live picture of one camera: one transport at a time, made for the camera by the
// transport factory, with status, retry schedule, the newest decoded picture and what views show
// of the run (its video output). Lives on the main thread; the transport reports only through
// its StreamReporter and the controller never asks what kind of camera it runs.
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
    // What views show of the run: nothing, the picture `frame`, a device's session or a player
    // (shown once playerReady).
    const VideoOutput& videoOutput() const;

    // Bound on the longer side of decoded pictures; set before start().
    std::optional<int> maxPixelSize() const;
    void setMaxPixelSize(std::optional<int> size);
    // Live HLS address of a Home Assistant camera, for the browser hand-off.
    std::optional<QUrl> hlsURL() const;

    // How the run's pictures are turned: the camera's rotation and vertical flip (the views
    // mirror on top of it). Every picture the controller publishes, its aspect and the picture
    // to save are turned already.
    PictureTurn turn() const { return m_turn; }
    // The running camera was turned another way (its rotation or vertical flip changed): applied
    // to the picture on screen at once and to every later one, without a restart. The running
    // camera's record takes the new values.
    void setTurn(int rotation, bool flipVertical);

    // Whether the run has a picture to save or copy now.
    bool hasPicture() const;
    // The picture at the camera's own size (not the one scaled for the view), turned: decoded
    // again from its bytes on the thread pool, a device's frame, or what a player gives. `done`
    // runs on the main thread with a null image when there is none; never after the controller
    // is gone.
    void requestPicture(std::function<void(const QImage&)> done);

    // A live camera whose pictures carry their bytes (the kinds whose JPEGs Vistrel reads) and
    // have not changed for the run's limit (10 s, longer for slow snapshots): the view says so.
    // It ends with a new picture (announced before the picture), a failure (after the failure's
    // status), a player taking over or a stop (after the picture went).
    bool isStale() const { return m_stale; }
    // How long the picture has not changed, while stale.
    std::chrono::milliseconds unchangedFor() const;

    void start(const std::optional<CameraSource>& source);
    // As the retry schedule starts it: the schedule goes on from where it is.
    void start(const std::optional<CameraSource>& source, bool isRetry);
    void stop();

    static std::optional<double> savedAspect(const QUuid& id, Settings& settings);

    // True while the status is a failure that will not be retried by itself (the user has to
    // start the camera again).
    bool failureIsFinal() const { return m_finalFailure; }
    // True while the status says there is no camera to show at all: none was given, or the
    // computer has none connected. Views offer to add one.
    bool noCameraToShow() const { return m_noCamera; }

    // While a failure counts down to its automatic retry: when the retry starts, on the boot
    // clock, and the failure's sentence without the countdown. Views show the time that remains.
    std::optional<BootClock::time_point> retryDue() const { return m_retryDue; }
    const QString& retryMessage() const { return m_retryMessage; }
    // A failure with its countdown: the message, " Retrying in ", the seconds and " s…".
    static QString retryingText(const QString& message, int64_t seconds);

    // What the runs of the camera told of why it fails, beyond the failure's sentence; none until
    // a run says. It outlasts a retry (the next run of the same camera mostly meets the same
    // answer), and goes with a fresh start or a stop, or when a run says it is over.
    const std::optional<StreamHint>& hint() const { return m_hint; }

    // Increases with every start() and stop(); work started for an older value is stale.
    int64_t generation() const { return m_generation; }
    // The handle the transport of the run gen reports through (tests report through it as a
    // transport would).
    StreamReporter reporter(int64_t gen) const;

    const Keychain& keychain() const { return m_keychain; }
    Settings& settings() const { return m_settings; }
    StreamServices& services() const { return m_services; }

signals:
    void statusChanged();
    void frameChanged();
    void playerReadyChanged();
    void aspectChanged();
    void sourceChanged();
    void videoOutputChanged();
    void hlsURLChanged();
    void hintChanged();
    void turnChanged();
    void staleChanged();

private:
    // The transports' side, reached only through StreamReporter.
    friend class StreamReporter;
    void fail(const QString& message, int64_t gen, bool retry);
    void failForLackOfCamera(const QString& message, int64_t gen);
    void showFailure(const QString& message, int64_t gen);
    void replaceFailure(const QString& message, int64_t gen);
    void deliver(const Picture& picture, int64_t gen);
    // The current run only, from here on (the reporter checks).
    void setAspect(double x);
    void setVideoSize(QSize size);
    void setStaleAfter(std::chrono::milliseconds limit);
    void setVideoOutput(const VideoOutput& output);
    void markLive();
    void playerBecameReady();
    void setHLSURL(const std::optional<QUrl>& url);
    void setHint(const std::optional<StreamHint>& hint, int64_t gen);
    void replaceHint(const std::optional<StreamHint>& hint);

    void setStatus(StreamStatus status);
    void setFrame(QImage frame);
    // stop() without announcing idle (start() announces its own status right after).
    void teardown(bool announceIdle);
    void endTransport();
    void retryElapsed();
    void tokensUnlocked(const QStringList& accounts);
    // A new picture with these bytes arrived: whether it differs from the one before.
    void notePicture(const QByteArray& encoded);
    void setStale(bool stale);
    // A ratio a picture may have: the one rule for what is measured and what is read back.
    static bool usableAspect(double x);

    Settings& m_settings;
    const Keychain& m_keychain;
    StreamServices& m_services;

    StreamStatus m_status;
    QImage m_frame;
    VideoOutput m_output;
    bool m_playerReady = false;
    double m_aspect = 16.0 / 9.0;
    std::optional<CameraSource> m_source;
    std::optional<int> m_maxPixelSize;
    std::optional<QUrl> m_hlsURL;
    std::optional<StreamHint> m_hint;
    PictureTurn m_turn;
    // The bytes the picture on screen was decoded from, when it had any.
    QByteArray m_frameEncoded;
    bool m_stale = false;
    std::chrono::milliseconds m_staleAfter{0};
    QTimer m_staleTimer;
    QElapsedTimer m_unchanged; // since the picture last changed

    int64_t m_generation = 0;
    int64_t m_retries = 0;
    bool m_finalFailure = false;
    bool m_noCamera = false;
    BootTimer* m_retryTask = nullptr;
    std::optional<CameraSource> m_retrySource;
    int64_t m_retryGen = 0;
    int64_t m_retrySeconds = 0;
    bool m_failureReplaced = false; // the run's failure is settled: it takes no other
    bool m_runFailed = false;       // the run reported its end: pictures still on their way are not shown
    std::optional<BootClock::time_point> m_retryDue;
    QString m_retryMessage;
    std::shared_ptr<StreamReporter::Link> m_link;
    // The runs' serial capture context: a stop of a device is never overtaken by the next run's
    // start of it. Per controller, so that one camera's slow opening never holds up another's;
    // its thread starts with the first local camera.
    CaptureQueue m_captureQueue;
    std::unique_ptr<Transport> m_transport;
};
