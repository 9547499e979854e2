/*
 * Prepares a directory with a picture, a JSON configuration and optionally an HLS video, then runs
 * a server script on it as a child process. The script reports what happens as text lines, which
 * are sorted into lists and counters that tests query, and each line is passed on as a signal. The
 * order matters: fields and video first, then start(), because the configuration is written only
 * there.
 */
#include "HomeAssistantServer.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

QString streamName(HomeAssistantServer::Stream stream)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when Stream grows. The names go into the configuration's "stream" entries.
    switch (stream) {
    case HomeAssistantServer::Stream::Ok: return QStringLiteral("ok");
    case HomeAssistantServer::Stream::Error: return QStringLiteral("error");
    case HomeAssistantServer::Stream::NoURL: return QStringLiteral("none");
    case HomeAssistantServer::Stream::Never: return QStringLiteral("never");
    case HomeAssistantServer::Stream::Elsewhere: return QStringLiteral("elsewhere");
    }
    return {};
}

} // namespace

HomeAssistantServer::HomeAssistantServer(QObject* parent)
    : QObject(parent)
{
}

// Ends the child while all members still exist, as a line arriving meanwhile would go through
// handleLine() into the lists.
HomeAssistantServer::~HomeAssistantServer() { stop(); }

QString HomeAssistantServer::scriptPath() { return QStringLiteral(VISTREL_HOME_ASSISTANT_SERVER_SCRIPT); }

bool HomeAssistantServer::makeVideo(const QColor& video, QSize size, int seconds)
{
    // ffmpeg runs inside this directory, so the relative names in its arguments land here. The
    // segment folder has to exist before ffmpeg writes its numbered files into it.
    const QString hls = m_root.filePath(QStringLiteral("hls"));
    if (!QDir().mkpath(hls + QStringLiteral("/segment")))
        return false;
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(hls);
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The colour's name loses its "#": QColor(200, 40, 40) at 320x180 for 40 seconds gives
    // "color=c=0xc82828:size=320x180:rate=10:duration=40".
    const QString source = QStringLiteral("color=c=0x%1:size=%2x%3:rate=10:duration=%4")
                               .arg(video.name().mid(1))
                               .arg(size.width())
                               .arg(size.height())
                               .arg(seconds);
    // At 10 frames a second, "-g 10" puts a key frame at least once a second, which lets
    // "-hls_time 1" cut segments of one second, about 40 for the default length. A list size of 0
    // keeps all of them in the playlist.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-hide_banner"),
                                            QStringLiteral("-loglevel"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-y"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            source,
                                            QStringLiteral("-c:v"),
                                            QStringLiteral("libx264"),
                                            QStringLiteral("-preset"),
                                            QStringLiteral("ultrafast"),
                                            QStringLiteral("-pix_fmt"),
                                            QStringLiteral("yuv420p"),
                                            QStringLiteral("-g"),
                                            QStringLiteral("10"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("hls"),
                                            QStringLiteral("-hls_time"),
                                            QStringLiteral("1"),
                                            QStringLiteral("-hls_list_size"),
                                            QStringLiteral("0"),
                                            QStringLiteral("-hls_playlist_type"),
                                            QStringLiteral("vod"),
                                            QStringLiteral("-hls_segment_type"),
                                            QStringLiteral("fmp4"),
                                            QStringLiteral("-hls_fmp4_init_filename"),
                                            QStringLiteral("init.mp4"),
                                            QStringLiteral("-hls_segment_filename"),
                                            QStringLiteral("segment/%d.m4s"),
                                            QStringLiteral("playlist.m3u8")});
    // Also false when ffmpeg could not be started, for example because it is not installed;
    // killing is then without effect.
    if (!ffmpeg.waitForFinished(60000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        return false;
    }
    // The exit status comes first because the exit code means nothing after a crash.
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Writes everything the script needs into m_root before launching it, and gives up with false at
// the first file that fails. Fields changed after this call do not reach the configuration of the
// running server.
bool HomeAssistantServer::start()
{
    QImage picture(QSize(320, 180), QImage::Format_RGB32);
    picture.fill(proxyColour);
    if (!picture.save(m_root.filePath(QStringLiteral("proxy.jpg")), "JPEG", 90))
        return false;
    QJsonObject list;
    // Entities are keyed by id, so a later one with the same id replaces the earlier, and the
    // object does not keep the order of the list.
    for (const Entity& entity : entities)
        list.insert(entity.id, QJsonObject{{QStringLiteral("state"), entity.state},
                                           {QStringLiteral("access_token"), entity.accessToken},
                                           {QStringLiteral("stream"), streamName(entity.stream)},
                                           {QStringLiteral("message"), entity.message}});
    const QJsonObject config{
        {QStringLiteral("token"), token},
        {QStringLiteral("prefix"), prefix},
        {QStringLiteral("ready_after"), readyAfter},
        {QStringLiteral("refusals"), refusals},
        {QStringLiteral("answer_delay"), answerDelay},
        {QStringLiteral("proxy_status"), proxyStatus},
        {QStringLiteral("proxy_interval"), proxyInterval},
        {QStringLiteral("batch"), batch},
        {QStringLiteral("greeting"), garbageGreeting ? QStringLiteral("garbage") : QString()},
        {QStringLiteral("entities"), list}};
    QFile file(m_root.filePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0)
        return false;
    // Closing flushes the buffered text to disk; the child could otherwise read an incomplete
    // configuration.
    file.close();
    return m_server.start({scriptPath(), QStringLiteral("--root"), m_root.path()});
}

void HomeAssistantServer::stop() { m_server.stop(); }

QString HomeAssistantServer::baseText() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()) + prefix;
}

// Unlike baseText(), this does not add the prefix: with prefix "/ha", the caller passes
// "/ha/api/states" to reach the states.
QUrl HomeAssistantServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.port()) + pathAndQuery);
}

// Counts by the start of the path as sent, prefix and query included, so an empty argument counts
// all requests.
int HomeAssistantServer::requests(const QString& pathPrefix) const
{
    return int(std::count_if(m_requests.cbegin(), m_requests.cend(),
                             [&](const Request& request) { return request.path.startsWith(pathPrefix); }));
}

int HomeAssistantServer::closed(const QString& pathPrefix) const
{
    return int(std::count_if(m_closed.cbegin(), m_closed.cend(),
                             [&](const QString& path) { return path.startsWith(pathPrefix); }));
}

// Sorts one line of the child's output by its leading word; each mid() skips exactly the length of
// the text matched before it. Lines of no known kind change nothing here but are still emitted.
void HomeAssistantServer::handleLine(const QString& line)
{
    if (line.startsWith(u"request ")) {
        const QString rest = line.mid(8);
        // "request /api/states", a tab and "Bearer abc" split into path and authorization. Without
        // a tab the index is -1, for which left() returns the whole rest, and the authorization
        // stays empty.
        const qsizetype tab = rest.indexOf(u'\t');
        m_requests.append({rest.left(tab), tab < 0 ? QString() : rest.mid(tab + 1)});
    } else if (line.startsWith(u"closed ")) {
        m_closed.append(line.mid(7));
    } else if (line == u"ws open") {
        ++m_opened;
    } else if (line.startsWith(u"ws close ")) {
        m_closeCodes.append(line.mid(9));
    } else if (line.startsWith(u"ws message ")) {
        m_messages.append(line.mid(11));
    } else if (line.startsWith(u"stream ")) {
        m_streams.append(line.mid(7));
    }
    // Emitted last, so a directly connected slot already finds the line counted in the lists.
    emit event(line);
}
