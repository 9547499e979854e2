#include "Stream/StreamController.h"

#include "Platform/Settings.h"
#include "Sources/Keychain.h"
#include "Stream/BootTimer.h"
#include "Stream/Durations.h"
#include "Stream/MJPEGConnection.h"
#include "Stream/SnapshotLoop.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>

// The controller end of every StreamReporter. Only the main thread reads or clears
// `controller`; background threads touch only the slot, under its lock.
struct StreamReporter::Link {
    FrameSlot slot;
    StreamController* controller = nullptr;
};

namespace {

// Queues a task for the main thread. Posting an event is safe from any thread; the task itself
// checks whether the controller still exists.
template <typename Task>
void runOnMainThread(Task&& task)
{
    if (QObject* context = QCoreApplication::instance())
        QMetaObject::invokeMethod(context, std::forward<Task>(task), Qt::QueuedConnection);
}

void handOverPicture(const std::shared_ptr<StreamReporter::Link>& link)
{
    runOnMainThread([link] {
        auto taken = link->slot.take();
        if (taken && link->controller)
            link->controller->deliver(taken->first, taken->second);
    });
}

} // namespace

bool FrameSlot::put(QImage image, int64_t gen)
{
    std::lock_guard lock(m_lock);
    const bool wasEmpty = !m_full;
    m_image = std::move(image);
    m_gen = gen;
    m_full = true;
    return wasEmpty;
}

std::optional<std::pair<QImage, int64_t>> FrameSlot::take()
{
    QImage image;
    int64_t gen = 0;
    {
        std::lock_guard lock(m_lock);
        if (!m_full)
            return std::nullopt;
        std::swap(image, m_image);
        gen = m_gen;
        m_full = false;
    }
    return std::pair{std::move(image), gen};
}

void StreamReporter::post(QImage image) const
{
    if (m_link->slot.put(std::move(image), m_gen))
        handOverPicture(m_link);
}

void StreamReporter::postError(QString message, bool retry) const
{
    runOnMainThread([link = m_link, message = std::move(message), gen = m_gen, retry] {
        if (link->controller)
            link->controller->fail(message, gen, retry);
    });
}

StreamController::StreamController(QObject* parent)
    : StreamController(Settings::user(), Keychain::shared(), parent)
{
}

StreamController::StreamController(Settings& settings, const Keychain& keychain, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keychain(keychain)
    , m_retryTask(new BootTimer(this))
    , m_link(std::make_shared<StreamReporter::Link>())
{
    m_link->controller = this;
    connect(m_retryTask, &BootTimer::timeout, this, &StreamController::retryElapsed);
}

StreamController::~StreamController()
{
    // Whatever is still queued for this controller finds it gone.
    m_link->controller = nullptr;
    ++m_generation;
    m_mjpeg.reset();
    delete m_snapshotTask;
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
    case SourceKind::Device:
    case SourceKind::Player:
    case SourceKind::HomeAssistant:
    case SourceKind::FFmpeg:
        fail(QStringLiteral("This camera type is not supported yet."), gen, false);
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
    if (m_snapshotTask) {
        // The loop may be the caller (a picture it delivered made an observer stop us).
        m_snapshotTask->cancel();
        m_snapshotTask->deleteLater();
        m_snapshotTask = nullptr;
    }
    if (m_hlsURL) {
        m_hlsURL.reset();
        emit hlsURLChanged();
    }
    if (m_playerReady) {
        m_playerReady = false;
        emit playerReadyChanged();
    }
    m_finalFailure = false;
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
    if (gen != m_generation || m_playerReady)
        return;
    if (retry && m_source) {
        const int64_t seconds = std::min<int64_t>(int64_t(2) << std::min<int64_t>(m_retries, 4), 30);
        ++m_retries;
        m_finalFailure = false;
        m_retrySource = m_source;
        m_retryGen = gen;
        const auto delay = seconds * Durations::current().retryUnit;
        m_retryDue = BootClock::now() + delay;
        m_retryMessage = message;
        m_retryTask->start(delay);
        setStatus(StreamStatus::failed(retryingText(message, seconds)));
        return;
    }
    m_finalFailure = true;
    m_retryDue.reset();
    m_retryMessage.clear();
    setStatus(StreamStatus::failed(message));
}

QString StreamController::retryingText(const QString& message, int64_t seconds)
{
    return message + QStringLiteral(" Retrying in ") + QString::number(seconds) + QStringLiteral(" s\u2026");
}

void StreamController::showFailure(const QString& message, int64_t gen)
{
    if (gen != m_generation || m_playerReady)
        return;
    m_retryDue.reset();
    m_retryMessage.clear();
    setStatus(StreamStatus::failed(message));
}

void StreamController::retryElapsed()
{
    if (!m_retrySource || m_retryGen != m_generation)
        return;
    const CameraSource source = *m_retrySource;
    start(source, true);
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
    m_mjpeg = std::make_unique<MJPEGConnection>(
        request, m_maxPixelSize, [report](const QImage& image) { report.post(image); },
        [report](const QString& message, bool retry) { report.postError(message, retry); });
}

void StreamController::startSnapshot(const CameraSource& source, int64_t gen)
{
    const auto request = source.request(m_keychain);
    if (!request) {
        fail(QStringLiteral("The address is not valid."), gen, false);
        return;
    }
    const double interval = std::isnan(source.interval) ? 0.2 : std::max(source.interval, 0.2);
    m_snapshotTask = new SnapshotLoop(*this, *request, interval, m_maxPixelSize, gen);
    m_snapshotTask->begin();
}
