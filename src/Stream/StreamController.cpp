#include "Stream/StreamController.h"

#include "Net/RequestFailure.h"
#include "Platform/Settings.h"
#include "Sources/Keychain.h"
#include "Stream/BootTimer.h"
#include "Stream/StreamServices.h"
#include "Stream/Transport.h"
#include "Stream/TransportFactory.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>
#include <QScopeGuard>
#include <QtConcurrent>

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
    m_staleTimer.setSingleShot(true);
    // Never early: the views count the seconds from the limit on.
    m_staleTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_staleTimer, &QTimer::timeout, this, [this] {
        if (m_status.kind == StreamStatus::Kind::Live && !m_frameEncoded.isEmpty() && !m_playerReady)
            setStale(true);
    });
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
    if (const PictureTurn turn = PictureTurn::camera(source->rotation, source->flipVertical);
        turn != m_turn) {
        m_turn = turn;
        m_link->turn.store(turn.code(), std::memory_order_relaxed);
        emit turnChanged();
    }
    m_staleAfter = m_services.durations.staleAfter;
    emit sourceChanged();
    // A camera turned on its side shows its pictures upright.
    const double saved =
        savedAspect(source->id, m_settings).value_or(m_turn.swapsSides() ? 9.0 / 16.0 : 16.0 / 9.0);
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
    m_staleTimer.stop();
    m_frameEncoded.clear();
    setFrame(QImage());
    // After the picture went: a stale picture ended by a stop is no fresh one.
    setStale(false);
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
    // The failure says what is wrong; a picture that stopped changing is no news then (it
    // ends once the failure shows).
    m_staleTimer.stop();
    const auto endStale = qScopeGuard([this] { setStale(false); });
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

// The generation check drops a timeout that belongs to a run already replaced. Passing true keeps
// m_retries, which is what makes the waits grow.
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
        // A copy, since teardown() clears m_source. This counts as a fresh start, so the waits
        // begin again at 2.
        const CameraSource source = *m_source;
        start(source);
    }
}

void StreamController::deliver(const Picture& picture, int64_t gen)
{
    // A picture decoded before its run failed may still be on its way: it must not show the
    // camera live again while the countdown runs.
    if (gen != m_generation || m_playerReady || m_runFailed || picture.image.isNull())
        return;
    m_retries = 0;
    m_finalFailure = false;
    // Decoded before the camera was turned another way: turned again, from the old way to the new.
    const QImage image =
        picture.turn == m_turn ? picture.image : picture.turn.inverse().then(m_turn).applied(picture.image);
    notePicture(picture.encoded);
    setFrame(image);
    setAspect(double(image.width()) / double(std::max(image.height(), 1)));
    if (m_status.kind != StreamStatus::Kind::Live)
        setStatus(StreamStatus::live());
}

// The number is fixed when the reporter is made. One kept by an old producer therefore cannot pass
// for the current run.
StreamReporter StreamController::reporter(int64_t gen) const { return StreamReporter(m_link, gen); }

void StreamController::notePicture(const QByteArray& encoded)
{
    // The bytes as they came: a repeated picture is the same bytes, compared at once (they
    // differ within the first few hundred bytes of a new one); no pixel is looked at.
    const bool changed = encoded.isEmpty() || m_frameEncoded.isEmpty() || encoded != m_frameEncoded;
    m_frameEncoded = encoded;
    if (!changed)
        return;
    m_unchanged.start();
    setStale(false);
    if (encoded.isEmpty())
        m_staleTimer.stop();
    else
        m_staleTimer.start(m_staleAfter);
}

void StreamController::setStale(bool stale)
{
    if (stale == m_stale)
        return;
    m_stale = stale;
    emit staleChanged();
}

std::chrono::milliseconds StreamController::unchangedFor() const
{
    return m_stale && m_unchanged.isValid() ? std::chrono::milliseconds(m_unchanged.elapsed())
                                            : std::chrono::milliseconds(0);
}

void StreamController::setStaleAfter(std::chrono::milliseconds limit)
{
    m_staleAfter = limit;
    if (m_staleTimer.isActive())
        m_staleTimer.start(std::max<std::chrono::milliseconds>(
            std::chrono::milliseconds(0), limit - std::chrono::milliseconds(m_unchanged.elapsed())));
}

void StreamController::setTurn(int rotation, bool flipVertical)
{
    if (m_source && (m_source->rotation != rotation || m_source->flipVertical != flipVertical)) {
        m_source->rotation = rotation;
        m_source->flipVertical = flipVertical;
        emit sourceChanged();
    }
    const PictureTurn turn = PictureTurn::camera(rotation, flipVertical);
    if (turn == m_turn)
        return;
    const PictureTurn change = m_turn.inverse().then(turn);
    m_turn = turn;
    m_link->turn.store(turn.code(), std::memory_order_relaxed);
    // One picture turned here, once: the next ones come turned.
    if (!m_frame.isNull())
        setFrame(change.applied(m_frame));
    if (change.swapsSides())
        setAspect(1.0 / m_aspect);
    // Pictures turned where they are decoded read the new turn from the reporter; a player's are
    // turned by the views as they paint them.
    emit turnChanged();
}

bool StreamController::hasPicture() const
{
    if (m_playerReady || m_output.kind() == VideoOutput::Kind::Capture)
        return m_transport && m_transport->offersPicture();
    return !m_frame.isNull();
}

void StreamController::requestPicture(std::function<void(const QImage&)> done)
{
    if (m_playerReady || m_output.kind() == VideoOutput::Kind::Capture) {
        if (!m_transport) {
            done({});
            return;
        }
        // Called back by the transport of this run only while it runs.
        m_transport->takePicture([self = QPointer<StreamController>(this), done](const QImage& image) {
            if (self)
                done(image);
        });
        return;
    }
    if (m_frame.isNull() || m_frameEncoded.isEmpty()) {
        done(m_frame);
        return;
    }
    // The picture's own bytes at full size, off the main thread. The watcher goes with the
    // controller, and with it the answer.
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [watcher, done, shown = m_frame] {
        watcher->deleteLater();
        const QImage full = watcher->result();
        done(full.isNull() ? shown : full);
    });
    watcher->setFuture(
        QtConcurrent::run([decoders = m_services.decoders, bytes = m_frameEncoded, turn = m_turn] {
            return decoders->decode(bytes, std::nullopt, turn);
        }));
}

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

// Only a change from empty to empty is silent. Each real picture is announced without comparing it
// with the last.
void StreamController::setFrame(QImage frame)
{
    if (frame.isNull() && m_frame.isNull())
        return;
    m_frame = std::move(frame);
    emit frameChanged();
}

void StreamController::setVideoSize(QSize size)
{
    const QSize turned = m_turn.turned(size);
    setAspect(double(turned.width()) / double(std::max(turned.height(), 1)));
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
    m_staleTimer.stop();
    m_frameEncoded.clear();
    setStatus(StreamStatus::live());
    setFrame(QImage());
    setStale(false);
}
