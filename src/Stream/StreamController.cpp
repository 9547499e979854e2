#include "Stream/StreamController.h"

#include "HomeAssistant/HomeAssistant.h"
#include "Net/RequestFailure.h"
#include "Net/RequestPolicy.h"
#include "Platform/PlatformText.h"
#include "Platform/Settings.h"
#include "Sources/CameraDevices.h"
#include "Sources/FFmpeg.h"
#include "Sources/Keychain.h"
#include "Stream/BootTimer.h"
#include "Stream/CaptureQueue.h"
#include "Stream/CaptureSession.h"
#include "Stream/FFmpegCamera.h"
#include "Stream/HomeAssistantStream.h"
#include "Stream/MJPEGConnection.h"
#include "Stream/PlayerEngine.h"
#include "Stream/SnapshotLoop.h"
#include "Stream/StreamServices.h"

#include <algorithm>
#include <cmath>

StreamController::StreamController(Settings& settings, const Keychain& keychain, StreamServices& services,
                                   QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keychain(keychain)
    , m_services(services)
    , m_retryTask(new BootTimer(this))
    , m_link(std::make_shared<StreamReporter::Link>())
{
    m_link->controller = this;
    connect(m_retryTask, &BootTimer::timeout, this, &StreamController::retryElapsed);
    connect(&m_keychain, &Keychain::unlocked, this, &StreamController::tokensUnlocked);
}

StreamController::~StreamController()
{
    // Whatever is still queued for this controller finds it gone.
    m_link->controller = nullptr;
    ++m_generation;
    m_mjpeg.reset();
    m_ffmpeg.reset();
    delete m_snapshotTask;
    delete m_homeAssistant;
    delete m_player; // lets go of mpv on a thread of its own
    delete m_capture; // its stop is queued before the capture thread's end
    m_captureQueue.reset();
}

const StreamStatus& StreamController::status() const { return m_status; }
const QImage& StreamController::frame() const { return m_frame; }
bool StreamController::playerReady() const { return m_playerReady; }
double StreamController::aspect() const { return m_aspect; }
const std::optional<CameraSource>& StreamController::source() const { return m_source; }
CaptureSession* StreamController::captureSession() const { return m_captureSession; }
PlayerEngine* StreamController::player() const { return m_player; }
std::optional<int> StreamController::maxPixelSize() const { return m_maxPixelSize; }
void StreamController::setMaxPixelSize(std::optional<int> size) { m_maxPixelSize = size; }
std::optional<QUrl> StreamController::hlsURL() const { return m_hlsURL; }

void StreamController::start(const std::optional<CameraSource>& source) { start(source, false); }

void StreamController::start(const std::optional<CameraSource>& requested, bool isRetry)
{
    // Callers may pass our own source() (Try Again); teardown clears it, so keep a copy.
    const std::optional<CameraSource> source = requested;
    teardown(false);
    if (!isRetry)
        m_retries = 0;
    if (!source) {
        m_finalFailure = true;
        setStatus(StreamStatus::failed(QStringLiteral("No camera added yet.")));
        return;
    }
    m_source = source;
    emit sourceChanged();
    const double saved = savedAspect(source->id, m_settings).value_or(16.0 / 9.0);
    if (saved != m_aspect) {
        m_aspect = saved;
        emit aspectChanged();
    }
    setStatus(StreamStatus::connecting());

    const int64_t gen = m_generation;
    switch (source->kind) {
    case SourceKind::Mjpeg:
        startMJPEG(*source, gen);
        break;
    case SourceKind::Snapshot:
        startSnapshot(*source, gen);
        break;
    case SourceKind::FFmpeg:
        startFFmpeg(*source, gen);
        break;
    case SourceKind::Player:
        startPlayer(*source, gen);
        break;
    case SourceKind::Device:
        startDevice(*source, gen);
        break;
    case SourceKind::HomeAssistant:
        startHomeAssistant(*source, gen);
        break;
    }
}

void StreamController::stop() { teardown(true); }

void StreamController::teardown(bool announceIdle)
{
    ++m_generation;
    m_retryTask->stop();
    m_retrySource.reset();
    m_retryDue.reset();
    m_retryMessage.clear();
    m_mjpeg.reset(); // cancels silently, without waiting for its thread
    m_ffmpeg.reset(); // stops reading and terminates the child; its late report is stale
    if (m_snapshotTask) {
        // The loop may be the caller (a picture it delivered made an observer stop us).
        m_snapshotTask->cancel();
        m_snapshotTask->deleteLater();
        m_snapshotTask = nullptr;
    }
    if (m_homeAssistant) {
        // Like the loop above, it may be the caller.
        m_homeAssistant->cancel();
        m_homeAssistant->deleteLater();
        m_homeAssistant = nullptr;
    }
    if (m_capture) {
        m_capture->stop(); // queued behind its start on the capture context
        m_capture->deleteLater();
        m_capture = nullptr;
    }
    if (m_captureSession) {
        m_captureSession = nullptr;
        emit captureSessionChanged();
    }
    releasePlayer();
    if (m_hlsURL) {
        m_hlsURL.reset();
        emit hlsURLChanged();
    }
    if (m_playerReady) {
        m_playerReady = false;
        emit playerReadyChanged();
    }
    m_finalFailure = false;
    m_failureReplaced = false;
    setFrame(QImage());
    if (m_source) {
        m_source.reset();
        emit sourceChanged();
    }
    if (announceIdle)
        setStatus(StreamStatus::idle());
}

void StreamController::fail(const QString& message, int64_t gen, bool retry)
{
    if (gen != m_generation || m_playerReady || m_failureReplaced)
        return;
    // Every failure shown passes here, whatever its source: ffmpeg's and the player's words,
    // the platform's, a server's.
    const QString shown = redactAddresses(message);
    if (retry && m_source) {
        const int64_t seconds = std::min<int64_t>(int64_t(2) << std::min<int64_t>(m_retries, 4), 30);
        ++m_retries;
        m_finalFailure = false;
        m_retrySource = m_source;
        m_retryGen = gen;
        m_retrySeconds = seconds;
        const auto delay = seconds * m_services.durations.retryUnit;
        m_retryDue = BootClock::now() + delay;
        m_retryMessage = shown;
        m_retryTask->start(delay);
        setStatus(StreamStatus::failed(retryingText(shown, seconds)));
        return;
    }
    m_finalFailure = true;
    m_retryDue.reset();
    m_retryMessage.clear();
    setStatus(StreamStatus::failed(shown));
}

QString StreamController::retryingText(const QString& message, int64_t seconds)
{
    return message + QStringLiteral(" Retrying in ") + QString::number(seconds) + QStringLiteral(" s\u2026");
}

void StreamController::replaceFailure(const QString& message, int64_t gen)
{
    if (gen != m_generation || m_playerReady || m_failureReplaced)
        return;
    if (m_retryDue && m_retryGen == gen) {
        // The countdown already running is this attempt's: it neither grows nor starts over.
        m_retryMessage = message;
        setStatus(StreamStatus::failed(retryingText(message, m_retrySeconds)));
    } else {
        fail(message, gen, true);
    }
    m_failureReplaced = true;
}

void StreamController::showFailure(const QString& message, int64_t gen)
{
    if (gen != m_generation || m_playerReady)
        return;
    m_retryDue.reset();
    m_retryMessage.clear();
    setStatus(StreamStatus::failed(redactAddresses(message)));
}

void StreamController::retryElapsed()
{
    if (!m_retrySource || m_retryGen != m_generation)
        return;
    const CameraSource source = *m_retrySource;
    start(source, true);
}

void StreamController::tokensUnlocked(const QStringList& accounts)
{
    // The run read no token while the keyring was locked; the new one reads it.
    if (m_source && accounts.contains(canonicalText(m_source->id))) {
        const CameraSource source = *m_source;
        start(source);
    }
}

void StreamController::deliver(const QImage& image, int64_t gen)
{
    if (gen != m_generation || m_playerReady || image.isNull())
        return;
    m_retries = 0;
    m_finalFailure = false;
    setFrame(image);
    setAspect(double(image.width()) / double(std::max(image.height(), 1)));
    if (m_status.kind != StreamStatus::Kind::Live)
        setStatus(StreamStatus::live());
}

void StreamController::post(QImage image, int64_t gen) { reporter(gen).post(std::move(image)); }

void StreamController::postError(QString message, int64_t gen, bool retry)
{
    reporter(gen).postError(std::move(message), retry);
}

StreamReporter StreamController::reporter(int64_t gen) const { return StreamReporter(m_link, gen); }

void StreamController::setAspect(double x)
{
    if (!std::isfinite(x) || x <= 0.2 || x >= 5)
        return;
    if (std::abs(x - m_aspect) <= 0.01)
        return;
    m_aspect = x;
    emit aspectChanged();
    if (m_source)
        m_settings.setValue(SettingsKey::aspect(canonicalText(m_source->id)), x);
}

std::optional<double> StreamController::savedAspect(const QUuid& id, Settings& settings)
{
    bool ok = false;
    const double value = settings.value(SettingsKey::aspect(canonicalText(id))).toDouble(&ok);
    // Only a ratio setAspect could have stored: a damaged settings file must not size a view absurdly.
    if (!ok || !std::isfinite(value) || value <= 0.2 || value >= 5)
        return std::nullopt;
    return value;
}

void StreamController::setStatus(StreamStatus status)
{
    if (status == m_status)
        return;
    m_status = std::move(status);
    emit statusChanged();
}

void StreamController::setFrame(QImage frame)
{
    if (frame.isNull() && m_frame.isNull())
        return;
    m_frame = std::move(frame);
    emit frameChanged();
}

void StreamController::startMJPEG(const CameraSource& source, int64_t gen)
{
    const auto request = source.request(m_keychain);
    if (!request) {
        fail(QStringLiteral("The address is not valid."), gen, false);
        return;
    }
    startMJPEG(*request, gen);
}

void StreamController::startMJPEG(const QNetworkRequest& request, int64_t gen)
{
    const StreamReporter report = reporter(gen);
    const Durations& durations = m_services.durations;
    m_mjpeg = std::make_unique<MJPEGConnection>(
        request, m_maxPixelSize,
        HttpStream::Timeouts{durations.mjpegIdleTimeout, durations.responseHeadTimeout}, m_services.workers,
        [report](const QImage& image) { report.post(image); },
        [report](const QString& message, bool retry) { report.postError(message, retry); });
}

void StreamController::stopMJPEG() { m_mjpeg.reset(); }

void StreamController::setHLSURL(const std::optional<QUrl>& url)
{
    if (url == m_hlsURL)
        return;
    m_hlsURL = url;
    emit hlsURLChanged();
}

void StreamController::startHomeAssistant(const CameraSource& source, int64_t gen)
{
    // Missing settings, in the order the editor asks for them; nothing to retry until they change.
    const auto base = HomeAssistant::baseURL(source.url);
    if (!base) {
        fail(QStringLiteral("The Home Assistant address is not valid."), gen, false);
        return;
    }
    if (!source.entity || source.entity->isEmpty()) {
        fail(QStringLiteral("Pick a camera in Settings."), gen, false);
        return;
    }
    const auto token = m_keychain.get(canonicalText(source.id));
    if (!token || token->isEmpty()) {
        fail(QStringLiteral("A Home Assistant token is needed."), gen, false);
        return;
    }
    // The proxy keeps the camera's id, so its request carries the camera's token.
    CameraSource proxy = source;
    proxy.url = HomeAssistant::address(*base, QStringLiteral("api/camera_proxy_stream/") + *source.entity)
                    .toString(QUrl::FullyEncoded);
    startMJPEG(proxy, gen);
    m_homeAssistant = new HomeAssistantStream(*this, {*base, *token, *source.entity, proxy}, gen);
    m_homeAssistant->begin();
}

void StreamController::startSnapshot(const CameraSource& source, int64_t gen)
{
    const auto request = source.request(m_keychain);
    if (!request) {
        fail(QStringLiteral("The address is not valid."), gen, false);
        return;
    }
    const double interval = std::isnan(source.interval) ? 0.2 : std::max(source.interval, 0.2);
    m_snapshotTask =
        new SnapshotLoop(reporter(gen), *request, interval, m_maxPixelSize, m_services.durations);
    m_snapshotTask->begin();
}

void StreamController::startFFmpeg(const CameraSource& source, int64_t gen)
{
    const auto path = FFmpeg::path(m_services.ffmpegCandidates);
    if (!path) {
        fail(platformText(PlatformText::FFmpegNotFound), gen, false);
        return;
    }
    const QString address = source.url.trimmed();
    if (address.isEmpty()) {
        fail(QStringLiteral("The address is not valid."), gen, false);
        return;
    }
    m_ffmpeg = std::make_unique<FFmpegCamera>(
        FFmpegCamera::Setup{*path, address, source.headers(m_keychain), m_maxPixelSize}, m_services, reporter(gen));
    if (const auto failure = m_ffmpeg->start()) {
        m_ffmpeg.reset();
        fail(failure->message, gen, failure->retry);
    }
}

void StreamController::startDevice(const CameraSource& source, int64_t gen)
{
    const auto device = CameraDevices::find(m_services.devices, source.deviceID);
    std::unique_ptr<CaptureCamera> camera = device ? m_services.devices.open(*device) : nullptr;
    if (!camera) {
        // Retried: a camera plugged in meanwhile is found by the next attempt.
        fail(source.deviceID.isEmpty() ? QStringLiteral("No camera is connected.")
                                       : QStringLiteral("This camera is not connected."),
             gen, true);
        return;
    }
    if (!m_captureQueue)
        m_captureQueue = std::make_unique<CaptureQueue>(m_services.workers);
    m_capture = new CaptureSession(std::move(camera), m_maxPixelSize, *m_captureQueue, reporter(gen), this);
    m_capture->open();
}

void StreamController::captureOpened(QSize format, int64_t gen)
{
    if (gen != m_generation || !m_capture || m_captureSession)
        return;
    // The picture's shape is known before its first frame.
    if (!format.isEmpty())
        setAspect(double(format.width()) / double(std::max(format.height(), 1)));
    m_captureSession = m_capture;
    emit captureSessionChanged();
    m_finalFailure = false;
    setStatus(StreamStatus::live());
}

void StreamController::startPlayer(const CameraSource& source, int64_t gen)
{
    const auto request = source.request(m_keychain);
    if (!request) {
        fail(QStringLiteral("The address is not valid."), gen, false);
        return;
    }
    const QMap<QString, QString> headers = source.headers(m_keychain);
    for (const QString& value : headers)
        if (!RequestPolicy::sendable(value.toUtf8())) {
            fail(QStringLiteral("The token contains characters that cannot be sent."), gen, false);
            return;
        }
    startPlayer(request->url(), headers, gen, {});
}

void StreamController::startPlayer(const QUrl& url, const QMap<QString, QString>& headers, int64_t gen,
                                   std::function<void()> onFailure)
{
    if (gen != m_generation)
        return;
    releasePlayer();
    auto* player = new PlayerEngine(m_services.workers, m_services.openGL, this);
    const StreamReporter report = reporter(gen);
    connect(player, &PlayerEngine::ready, this, [report] { report.playerReady(); });
    connect(player, &PlayerEngine::videoSizeChanged, this,
            [report](QSize size) { report.playerVideoSize(size); });
    connect(player, &PlayerEngine::failed, this,
            [report, onFailure](const QString& cause) { report.playerFailed(cause, onFailure); });
    m_player = player;
    emit playerChanged();
    if (!player->open(url, headers))
        // Reported on the next turn, as any other failure of the player: the caller may be the
        // hook's owner, in the middle of its own start.
        QMetaObject::invokeMethod(
            player, [report, onFailure] { report.playerFailed(QString(), onFailure); }, Qt::QueuedConnection);
}

void StreamController::playerBecameReady(int64_t gen)
{
    if (gen != m_generation || m_playerReady || !m_player)
        return;
    m_playerReady = true;
    emit playerReadyChanged();
    m_finalFailure = false;
    // A picture stream of the run that failed meanwhile (a camera without MJPEG) must not restart
    // the run under the player when its countdown ends.
    m_retryTask->stop();
    m_retrySource.reset();
    m_retryDue.reset();
    m_retryMessage.clear();
    setStatus(StreamStatus::live());
    m_mjpeg.reset(); // the player takes over from a picture stream of the same camera
    setFrame(QImage());
}

void StreamController::playerFailed(const QString& cause, int64_t gen, const std::function<void()>& onFailure)
{
    if (gen != m_generation)
        return;
    // Also after readiness: a broken stream must not go on showing "live" over a frozen picture.
    releasePlayer();
    if (onFailure) {
        onFailure();
        return;
    }
    fail(cause.isEmpty() ? QStringLiteral("The video could not be opened.") : cause, gen, true);
}

void StreamController::releasePlayer()
{
    if (m_player) {
        PlayerEngine* player = m_player;
        m_player = nullptr;
        player->disconnect(this);
        player->release();
        // It may be the one reporting right now.
        player->deleteLater();
        emit playerChanged();
    }
    if (m_playerReady) {
        m_playerReady = false;
        emit playerReadyChanged();
    }
}
