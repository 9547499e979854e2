#include "Stream/StreamController.h"

#include "Net/RequestFailure.h"
#include "Platform/Settings.h"
#include "Sources/Keychain.h"
#include "Stream/BootTimer.h"
#include "Stream/StreamServices.h"
#include "Stream/Transport.h"
#include "Stream/TransportFactory.h"

#include <QCoreApplication>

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
    , m_captureQueue(services.workers)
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
    endTransport();
    // Transports stopped earlier and still waiting for their turn to go, go now, while what
    // they hold of this controller (its capture context) is still here.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

const StreamStatus& StreamController::status() const { return m_status; }
const QImage& StreamController::frame() const { return m_frame; }
bool StreamController::playerReady() const { return m_playerReady; }
double StreamController::aspect() const { return m_aspect; }
const std::optional<CameraSource>& StreamController::source() const { return m_source; }
const VideoOutput& StreamController::videoOutput() const { return m_output; }
std::optional<int> StreamController::maxPixelSize() const { return m_maxPixelSize; }
void StreamController::setMaxPixelSize(std::optional<int> size) { m_maxPixelSize = size; }
std::optional<QUrl> StreamController::hlsURL() const { return m_hlsURL; }

void StreamController::start(const std::optional<CameraSource>& source) { start(source, false); }

void StreamController::start(const std::optional<CameraSource>& requested, bool isRetry)
{
    // Callers may pass our own source() (Try Again); teardown clears it, so keep a copy.
    const std::optional<CameraSource> source = requested;
    const bool hadSource = m_source.has_value();
    teardown(false);
    if (!isRetry) {
        m_retries = 0;
        replaceHint(std::nullopt);
    }
    if (!source) {
        if (hadSource)
            emit sourceChanged();
        m_finalFailure = true;
        m_noCamera = true;
        setStatus(StreamStatus::failed(QStringLiteral("No camera added yet.")));
        return;
    }
    // One announcement of the camera the new run shows: views see no moment without one between
    // two runs (a retry, Try Again), so they can tell them from a stop or another camera.
    m_source = source;
    emit sourceChanged();
    const double saved = savedAspect(source->id, m_settings).value_or(16.0 / 9.0);
    if (saved != m_aspect) {
        m_aspect = saved;
        emit aspectChanged();
    }
    setStatus(StreamStatus::connecting());

    m_transport = TransportFactory::make(Transport::Setup{*source, m_services, m_keychain, m_maxPixelSize,
                                                          m_captureQueue, reporter(m_generation)});
    // May report a failure (and an observer of it start or stop us) before it returns.
    m_transport->start();
}

void StreamController::stop()
{
    teardown(true);
    replaceHint(std::nullopt);
}

void StreamController::teardown(bool announceIdle)
{
    ++m_generation;
    m_retryTask->stop();
    m_retrySource.reset();
    m_retryDue.reset();
    m_retryMessage.clear();
    endTransport();
    setVideoOutput(VideoOutput());
    if (m_hlsURL) {
        m_hlsURL.reset();
        emit hlsURLChanged();
    }
    m_finalFailure = false;
    m_noCamera = false;
    m_failureReplaced = false;
    m_runFailed = false;
    setFrame(QImage());
    if (m_source) {
        m_source.reset();
        // A start announces the camera it shows next itself.
        if (announceIdle)
            emit sourceChanged();
    }
    if (announceIdle)
        setStatus(StreamStatus::idle());
}

void StreamController::endTransport()
{
    if (!m_transport)
        return;
    m_transport->stop();
    // It may be the caller: it goes on the next turn, with nothing left to report.
    std::shared_ptr<Transport> ending = std::move(m_transport);
    QMetaObject::invokeMethod(
        this, [ending] {}, Qt::QueuedConnection);
}

void StreamController::fail(const QString& message, int64_t gen, bool retry)
{
    if (gen != m_generation || m_playerReady || m_failureReplaced)
        return;
    // Every failure shown passes here, whatever its source: ffmpeg's and the player's words,
    // the platform's, a server's.
    const QString shown = redactAddresses(message);
    m_runFailed = true;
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

void StreamController::failForLackOfCamera(const QString& message, int64_t gen)
{
    if (gen != m_generation || m_playerReady || m_failureReplaced)
        return;
    // Set before the status announces the failure, for those who look at it then.
    m_noCamera = true;
    fail(message, gen, true);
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
    // A picture decoded before its run failed may still be on its way: it must not show the
    // camera live again while the countdown runs.
    if (gen != m_generation || m_playerReady || m_runFailed || image.isNull())
        return;
    m_retries = 0;
    m_finalFailure = false;
    setFrame(image);
    setAspect(double(image.width()) / double(std::max(image.height(), 1)));
    if (m_status.kind != StreamStatus::Kind::Live)
        setStatus(StreamStatus::live());
}

StreamReporter StreamController::reporter(int64_t gen) const { return StreamReporter(m_link, gen); }

void StreamController::setAspect(double x)
{
    if (!usableAspect(x))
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
    if (!ok || !usableAspect(value))
        return std::nullopt;
    return value;
}

bool StreamController::usableAspect(double x) { return std::isfinite(x) && x > 0.2 && x < 5; }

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

void StreamController::setVideoOutput(const VideoOutput& output)
{
    if (output == m_output)
        return;
    m_output = output;
    emit videoOutputChanged();
    // Readiness is the published player's: a player let go is shown no more.
    if (m_playerReady) {
        m_playerReady = false;
        emit playerReadyChanged();
    }
}

void StreamController::markLive()
{
    m_finalFailure = false;
    setStatus(StreamStatus::live());
}

void StreamController::setHLSURL(const std::optional<QUrl>& url)
{
    if (url == m_hlsURL)
        return;
    m_hlsURL = url;
    emit hlsURLChanged();
}

void StreamController::setHint(const std::optional<StreamHint>& hint, int64_t gen)
{
    if (gen == m_generation)
        replaceHint(hint);
}

void StreamController::replaceHint(const std::optional<StreamHint>& hint)
{
    if (hint == m_hint)
        return;
    m_hint = hint;
    emit hintChanged();
}

void StreamController::playerBecameReady()
{
    if (m_playerReady || m_output.kind() != VideoOutput::Kind::Player)
        return;
    m_playerReady = true;
    emit playerReadyChanged();
    m_finalFailure = false;
    m_runFailed = false;
    // A picture stream of the run that failed meanwhile (a camera without MJPEG) must not restart
    // the run under the player when its countdown ends.
    m_retryTask->stop();
    m_retrySource.reset();
    m_retryDue.reset();
    m_retryMessage.clear();
    setStatus(StreamStatus::live());
    setFrame(QImage());
}
