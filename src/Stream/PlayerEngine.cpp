#include "Stream/PlayerEngine.h"

#include "Net/RequestFailure.h"
#include "Stream/MpvLibrary.h"

#include <QRegularExpression>

#include <clocale>
#include <vector>

namespace {

enum Observed : uint64_t { DisplayWidth = 1, DisplayHeight, EndReached };

// A picture that ends this close to the known duration has played to its end.
constexpr double kEndSlack = 1.0;

void setOption(const MpvLibrary& mpv, mpv_handle* handle, const char* name, const char* value)
{
    mpv.setOptionString(handle, name, value);
}

// A key-value option as a node map: its values may hold commas without escaping.
void setMapOption(const MpvLibrary& mpv, mpv_handle* handle, const char* name,
                  std::initializer_list<std::pair<const char*, const char*>> entries)
{
    std::vector<mpv_node> values;
    std::vector<char*> keys;
    for (const auto& [key, value] : entries) {
        mpv_node node;
        node.format = MPV_FORMAT_STRING;
        node.u.string = const_cast<char*>(value);
        values.push_back(node);
        keys.push_back(const_cast<char*>(key));
    }
    mpv_node_list list{int(values.size()), values.data(), keys.data()};
    mpv_node map;
    map.format = MPV_FORMAT_NODE_MAP;
    map.u.list = &list;
    mpv.setOption(handle, name, MPV_FORMAT_NODE, &map);
}

// What libavformat may open and read: plain HTTP to the relay (TCP under it, and the decryption
// of encrypted segments), and the formats of HLS and MP4 cameras. No file, no UDP or RTP (an SDP
// answer would have it listen on ports of every interface), no nested playlists of other kinds.
constexpr const char* kProtocols = "http,tcp,crypto";
constexpr const char* kFormats = "hls,mpegts,mov,mp4,m4a,3gp,3g2,mj2,aac,h264,hevc,matroska,webm";

} // namespace

PlayerEngine::PlayerEngine(QObject* parent)
    : QObject(parent)
{
}

PlayerEngine::~PlayerEngine()
{
    if (!m_handle)
        return;
    m_mpv->setWakeupCallback(m_handle, nullptr, nullptr);
    // The process ends with its player: nothing waits on mpv's shutdown but the process itself.
    m_mpv->terminateDestroy(m_handle);
}

bool PlayerEngine::create()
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
    // Nothing from the user's files, nothing that runs code or other programs.
    setOption(*m_mpv, m_handle, "config", "no");
    setOption(*m_mpv, m_handle, "load-scripts", "no");
    setOption(*m_mpv, m_handle, "ytdl", "no");
    setOption(*m_mpv, m_handle, "load-stats-overlay", "no");
    setOption(*m_mpv, m_handle, "load-osd-console", "no");
    setOption(*m_mpv, m_handle, "load-auto-profiles", "no");
    setOption(*m_mpv, m_handle, "osc", "no");
    setOption(*m_mpv, m_handle, "input-default-bindings", "no");
    setOption(*m_mpv, m_handle, "input-vo-keyboard", "no");
    setOption(*m_mpv, m_handle, "input-cursor", "no");
    setOption(*m_mpv, m_handle, "terminal", "no");
    setOption(*m_mpv, m_handle, "resume-playback", "no");
    setOption(*m_mpv, m_handle, "save-position-on-quit", "no");
    setOption(*m_mpv, m_handle, "use-filedir-conf", "no");
    // Only libavformat reads the stream (no playlist, EDL or other demuxer of mpv's, which open
    // further addresses, local files among them); what HLS opens in turn keeps to the protocols
    // and formats below.
    setOption(*m_mpv, m_handle, "demuxer", "lavf");
    setOption(*m_mpv, m_handle, "load-unsafe-playlists", "no");
    setOption(*m_mpv, m_handle, "sub-auto", "no");
    setOption(*m_mpv, m_handle, "audio-file-auto", "no");
    setOption(*m_mpv, m_handle, "cover-art-auto", "no");
    setMapOption(*m_mpv, m_handle, "stream-lavf-o", {{"protocol_whitelist", kProtocols}});
    // A live playlist that stops growing ends after a few reloads instead of a thousand.
    setMapOption(
        *m_mpv, m_handle, "demuxer-lavf-o",
        {{"protocol_whitelist", kProtocols}, {"format_whitelist", kFormats}, {"m3u8_hold_counters", "8"}});

    setOption(*m_mpv, m_handle, "vo", "libmpv");
    setOption(*m_mpv, m_handle, "mute", "yes");
    setOption(*m_mpv, m_handle, "audio", "no");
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
    // The picture fills the size asked for: Vistrel asks for the picture's own shape.
    setOption(*m_mpv, m_handle, "keepaspect", "no");
    // Rendering happens on the main thread: never wait there for a picture's display time.
    setOption(*m_mpv, m_handle, "video-timing-offset", "0");
    setOption(*m_mpv, m_handle, "sws-fast", "yes");
    setOption(*m_mpv, m_handle, "sws-scaler", "bilinear");
    // Decoding is in software. Each decoding thread holds pictures of its own (about 4 MB a child
    // for a third thread at 720p, times every tile of a grid); two still share a 4K picture.
    setOption(*m_mpv, m_handle, "hwdec", "no");
    setOption(*m_mpv, m_handle, "vd-lavc-threads", "2");

    // The cause of a failure ("HTTP error 404", "Connection refused") is only in the log.
    m_mpv->requestLogMessages(m_handle, "warn");
    m_mpv->observeProperty(m_handle, DisplayWidth, "video-params/dw", MPV_FORMAT_INT64);
    m_mpv->observeProperty(m_handle, DisplayHeight, "video-params/dh", MPV_FORMAT_INT64);
    m_mpv->observeProperty(m_handle, EndReached, "eof-reached", MPV_FORMAT_FLAG);
    if (m_mpv->initialize(m_handle) < 0)
        return false;
    m_mpv->setWakeupCallback(m_handle, &PlayerEngine::onWakeup, this);
    return true;
}

bool PlayerEngine::play(const QUrl& url)
{
    if (!m_handle || url.scheme() != u"http" || url.host().isEmpty())
        return false;
    const QByteArray address = url.toEncoded();
    const char* command[] = {"loadfile", address.constData(), nullptr};
    return m_mpv->commandAsync(m_handle, 0, command) >= 0;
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
    if (seekable && hasDuration && duration > 0 && (!hasPosition || position >= duration - kEndSlack)) {
        if (!m_ended) {
            m_ended = true;
            emit ended();
        }
        return;
    }
    m_endedWithError = true;
}

void PlayerEngine::reportFailure()
{
    if (m_failed)
        return;
    m_failed = true;
    emit failed(m_cause.isEmpty() && m_ready ? QStringLiteral("The stream closed.") : m_cause);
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
