#include "Stream/PlayerEngine.h"

#include "Net/HTTPFetch.h"
#include "Net/RequestFailure.h"
#include "Stream/MpvLibrary.h"
#include "Stream/OpenGLPlayerRenderer.h"
#include "Stream/SoftwarePlayerRenderer.h"
#include "Stream/WorkerRegistry.h"

#include <QOpenGLContext>
#include <QRegularExpression>

#include <clocale>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// mpv handles in the process: libav's log, which tells a failure's cause, is process-wide too.
std::mutex handlesLock;
int liveHandles = 0;

enum Observed : uint64_t { DisplayWidth = 1, DisplayHeight, EndReached };

// A picture that ends this close to the known duration has played to its end.
constexpr double kEndSlack = 1.0;

// What the diagnosis of a failure may take: it reads only the answer's status.
constexpr auto kDiagnosisIdle = std::chrono::seconds(10);
constexpr auto kDiagnosisTotal = std::chrono::seconds(15);
constexpr qint64 kDiagnosisBody = 1024 * 1024;

void setOption(const MpvLibrary& mpv, mpv_handle* handle, const char* name, const char* value)
{
    mpv.setOptionString(handle, name, value);
}

std::unique_ptr<PlayerRenderer> makeRenderer(const MpvLibrary& mpv, mpv_handle* handle, bool openGL)
{
    if (openGL)
        if (auto renderer = OpenGLPlayerRenderer::create(mpv, handle))
            return renderer;
    return SoftwarePlayerRenderer::create(mpv, handle);
}

} // namespace

int PlayerEngine::handles()
{
    std::lock_guard lock(handlesLock);
    return liveHandles;
}

PlayerEngine::PlayerEngine(WorkerRegistry& workers, QNetworkAccessManager& network, bool openGL,
                           QObject* parent)
    : QObject(parent)
    , m_workers(workers)
    , m_openGL(openGL)
    , m_network(network)
{
}

PlayerEngine::~PlayerEngine() { release(); }

bool PlayerEngine::open(const QUrl& url, const QMap<QString, QString>& headers)
{
    if (m_handle)
        return false;
    // mpv parses numbers in its options and refuses to start under a locale with a decimal comma.
    std::setlocale(LC_NUMERIC, "C");
    m_mpv = MpvLibrary::load();
    if (!m_mpv)
        return false;
    m_handle = m_mpv->create();
    if (!m_handle)
        return false;
    {
        std::lock_guard lock(handlesLock);
        ++liveHandles;
    }
    setOption(*m_mpv, m_handle, "vo", "libmpv");
    setOption(*m_mpv, m_handle, "mute", "yes");
    setOption(*m_mpv, m_handle, "audio", "no");
    // Otherwise mpv retries a failed address through yt-dlp, without the camera's headers.
    setOption(*m_mpv, m_handle, "ytdl", "no");
    setOption(*m_mpv, m_handle, "demuxer-readahead-secs", "1");
    setOption(*m_mpv, m_handle, "cache-secs", "1");
    // What has played is never shown again, yet mpv keeps it (by default 50 MiB behind and up to
    // 150 MiB ahead): a small 320x180 camera grew the process by 3 MB a minute for a whole hour.
    // One second of readahead fits in a few megabytes.
    setOption(*m_mpv, m_handle, "demuxer-max-back-bytes", "0");
    setOption(*m_mpv, m_handle, "demuxer-max-bytes", "8MiB");
    // A video that plays to its end keeps its last picture; the end is seen through eof-reached.
    setOption(*m_mpv, m_handle, "keep-open", "yes");
    setOption(*m_mpv, m_handle, "idle", "yes");
    setOption(*m_mpv, m_handle, "network-timeout", "15");
    setOption(*m_mpv, m_handle, "tls-verify", "yes");
    // A live playlist that stops growing ends after a few reloads instead of a thousand.
    setOption(*m_mpv, m_handle, "demuxer-lavf-o", "m3u8_hold_counters=8");
    // Rendering happens on the main thread: never wait there for a picture's display time.
    setOption(*m_mpv, m_handle, "video-timing-offset", "0");
    setOption(*m_mpv, m_handle, "sws-fast", "yes");
    // Decoding is in software: no hardware interop to look for.
    setOption(*m_mpv, m_handle, "hwdec", "no");
    setOption(*m_mpv, m_handle, "gpu-hwdec-interop", "no");
    setOption(*m_mpv, m_handle, "osc", "no");
    // No scripts: each would run a Lua interpreter on a thread of its own for nothing.
    setOption(*m_mpv, m_handle, "load-scripts", "no");
    setOption(*m_mpv, m_handle, "load-stats-overlay", "no");
    setOption(*m_mpv, m_handle, "load-osd-console", "no");
    setOption(*m_mpv, m_handle, "load-auto-profiles", "no");
    setOption(*m_mpv, m_handle, "input-default-bindings", "no");
    setOption(*m_mpv, m_handle, "input-vo-keyboard", "no");
    setOption(*m_mpv, m_handle, "terminal", "no");

    // A list node needs no escaping of the commas in header values. Line breaks would start a
    // header of their own: such a value is left out.
    QList<QByteArray> fields;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        const QByteArray field = it.key().toUtf8() + ": " + it.value().toUtf8();
        if (!field.contains('\r') && !field.contains('\n'))
            fields.append(field);
    }
    if (!fields.isEmpty()) {
        std::vector<mpv_node> values(size_t(fields.size()));
        for (qsizetype i = 0; i < fields.size(); ++i) {
            values[size_t(i)].format = MPV_FORMAT_STRING;
            values[size_t(i)].u.string = fields[i].data();
        }
        mpv_node_list list{int(values.size()), values.data(), nullptr};
        mpv_node node;
        node.format = MPV_FORMAT_NODE_ARRAY;
        node.u.list = &list;
        m_mpv->setOption(m_handle, "http-header-fields", MPV_FORMAT_NODE, &node);
    }

    // The cause of a failure ("HTTP error 404", "Connection refused") is only in the log.
    m_mpv->requestLogMessages(m_handle, "warn");
    m_mpv->observeProperty(m_handle, DisplayWidth, "video-params/dw", MPV_FORMAT_INT64);
    m_mpv->observeProperty(m_handle, DisplayHeight, "video-params/dh", MPV_FORMAT_INT64);
    m_mpv->observeProperty(m_handle, EndReached, "eof-reached", MPV_FORMAT_FLAG);
    if (m_mpv->initialize(m_handle) < 0)
        return false;
    m_renderer = makeRenderer(*m_mpv, m_handle, m_openGL);
    if (!m_renderer)
        return false;
    m_mpv->setWakeupCallback(m_handle, &PlayerEngine::onWakeup, this);

    // Credentials travel in the headers, never twice.
    m_url = url.adjusted(QUrl::RemoveUserInfo);
    m_headers = headers;
    const QByteArray address = m_url.toEncoded();
    const char* command[] = {"loadfile", address.constData(), nullptr};
    return m_mpv->commandAsync(m_handle, 0, command) >= 0;
}

void PlayerEngine::release()
{
    if (!m_handle)
        return;
    mpv_handle* handle = m_handle;
    m_handle = nullptr;
    // No wakeup runs after this returns; a drain already queued finds no handle.
    m_mpv->setWakeupCallback(handle, nullptr, nullptr);
    int pause = 1;
    m_mpv->setPropertyAsync(handle, 0, "pause", MPV_FORMAT_FLAG, &pause);
    // The render context must go before the core.
    m_renderer.reset();
    delete m_diagnosis; // a diagnosis under way ends unreported
    m_diagnosis = nullptr;
    // Shutting down may wait for a network read to give up: never on the main thread. The
    // registry's owner waits for it before the process ends.
    std::thread([handle, mpv = m_mpv, ticket = m_workers.enter()] {
        mpv->terminateDestroy(handle);
        std::lock_guard lock(handlesLock);
        --liveHandles;
    }).detach();
}

void PlayerEngine::onWakeup(void* data)
{
    // Any thread: only queue the drain, once until it has run.
    auto* self = static_cast<PlayerEngine*>(data);
    if (!self->m_wakeupPending.exchange(true))
        QMetaObject::invokeMethod(self, &PlayerEngine::drainEvents, Qt::QueuedConnection);
}

void PlayerEngine::drainEvents()
{
    m_wakeupPending = false;
    // A handler of ours may release the player: then the loop ends (the object itself is only
    // ever deleted later).
    while (m_handle) {
        const mpv_event* event = m_mpv->waitEvent(m_handle, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
    // mpv hands out its queued events before its log lines: the line that says why an item
    // failed comes after the end it explains.
    if (m_handle && m_endedWithError) {
        m_endedWithError = false;
        reportFailure();
    }
}

void PlayerEngine::handleEvent(const mpv_event& event)
{
    switch (event.event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        // ffmpeg's lines are another player's unless this is the only one.
        if (QByteArray(message->prefix).startsWith("ffmpeg") && handles() > 1)
            break;
        if (auto cause = causeFromLog(QString::fromUtf8(message->text)))
            m_cause = *cause;
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        if (event.reply_userdata == EndReached) {
            if (property->format == MPV_FORMAT_FLAG && *static_cast<int*>(property->data))
                reachedEnd();
            break;
        }
        const int64_t value =
            property->format == MPV_FORMAT_INT64 ? *static_cast<int64_t*>(property->data) : 0;
        (event.reply_userdata == DisplayWidth ? m_width : m_height) = value;
        updateVideoSize();
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        if (!m_ready && !m_failed) {
            // The size's own change may still be queued: views get it before they show the player.
            m_mpv->getProperty(m_handle, "video-params/dw", MPV_FORMAT_INT64, &m_width);
            m_mpv->getProperty(m_handle, "video-params/dh", MPV_FORMAT_INT64, &m_height);
            updateVideoSize();
            m_cause.clear(); // whatever went wrong on the way is over
            m_ready = true;
            emit ready();
        }
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end->reason == MPV_END_FILE_REASON_ERROR)
            m_endedWithError = true;
        else if (end->reason == MPV_END_FILE_REASON_EOF)
            reachedEnd();
        break;
    }
    default: break;
    }
}

void PlayerEngine::updateVideoSize()
{
    const QSize size = m_width > 0 && m_height > 0 && m_width < 1 << 16 && m_height < 1 << 16
                           ? QSize(int(m_width), int(m_height))
                           : QSize();
    if (!size.isEmpty() && size != m_videoSize) {
        m_videoSize = size;
        emit videoSizeChanged(size);
    }
}

void PlayerEngine::reachedEnd()
{
    if (!m_ready) {
        m_endedWithError = true;
        return;
    }
    // A video that played to its end keeps its last picture. A live stream (a playlist without an
    // end marker, which is what makes it unseekable; its duration is only an estimate) has no
    // end: it broke, as did a video that stopped short of its length.
    double duration = 0;
    double position = 0;
    const bool hasDuration = m_mpv->getProperty(m_handle, "duration", MPV_FORMAT_DOUBLE, &duration) >= 0;
    const bool hasPosition = m_mpv->getProperty(m_handle, "time-pos", MPV_FORMAT_DOUBLE, &position) >= 0;
    int seekable = 0;
    m_mpv->getProperty(m_handle, "seekable", MPV_FORMAT_FLAG, &seekable);
    if (seekable && hasDuration && duration > 0 && (!hasPosition || position >= duration - kEndSlack))
        return;
    m_endedWithError = true;
}

void PlayerEngine::reportFailure()
{
    if (m_failed)
        return;
    m_failed = true;
    if (!m_cause.isEmpty()) {
        emit failed(m_cause);
        return;
    }
    diagnose();
}

void PlayerEngine::diagnose()
{
    // Asked as a camera's picture is: the same headers, the same rules for redirects and
    // credentials. Only the status matters; a body that goes on and on is the stream itself.
    QNetworkRequest request(m_url);
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it)
        request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    m_diagnosis = new HTTPFetch(m_network, request, RequestPolicy(),
                                {kDiagnosisIdle, kDiagnosisTotal, kDiagnosisBody}, this);
    m_diagnosis->start([this](HTTPFetch::Result result) {
        m_diagnosis->deleteLater();
        m_diagnosis = nullptr;
        if (const auto* failure = std::get_if<RequestFailure>(&result)) {
            diagnosed(failure->kind == RequestFailure::Kind::TooLarge ? QString() : failure->message());
            return;
        }
        const int status = std::get<HTTPFetch::Answer>(result).status;
        diagnosed(status >= 300 ? httpMessage(status) : QString());
    });
}

void PlayerEngine::diagnosed(const QString& cause)
{
    if (!cause.isEmpty())
        emit failed(cause);
    else
        emit failed(m_ready ? QStringLiteral("The stream closed.") : QString());
}

std::optional<QString> PlayerEngine::causeFromLog(const QString& line)
{
    static const QRegularExpression httpError(QStringLiteral(R"(HTTP error (\d{3}))"));
    if (const auto match = httpError.match(line); match.hasMatch())
        return httpMessage(match.captured(1).toInt());
    static const struct {
        const char* text;
        const char* cause;
    } causes[] = {
        {"Connection refused", "Connection refused."},
        {"Connection timed out", "The connection timed out."},
        {"Operation timed out", "The connection timed out."},
        {"Connection reset by peer", "The connection was reset."},
        {"Failed to resolve hostname", "The server's name could not be resolved."},
        {"No route to host", "No route to host."},
        {"Network is unreachable", "The network is unreachable."},
        {"certificate", "The server's certificate is not trusted."},
    };
    for (const auto& entry : causes)
        if (line.contains(QLatin1String(entry.text), Qt::CaseInsensitive))
            return QString::fromLatin1(entry.cause);
    return std::nullopt;
}
