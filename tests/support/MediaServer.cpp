#include "MediaServer.h"

#include <QProcess>
#include <QSize>

namespace {

QString source(QSize size, double seconds, const QString& colour, int fps)
{
    const QString geometry = QStringLiteral("size=%1x%2:rate=%3:duration=%4")
                                 .arg(size.width())
                                 .arg(size.height())
                                 .arg(fps)
                                 .arg(seconds);
    if (colour.isEmpty())
        return QStringLiteral("testsrc2=") + geometry;
    const QStringList parts = colour.split(u'/');
    const auto part = [&](int columns, int rows) {
        return QStringLiteral("size=%1x%2:rate=%3:duration=%4")
            .arg(size.width() / columns)
            .arg(size.height() / rows)
            .arg(fps)
            .arg(seconds);
    };
    if (parts.size() == 2)
        return QStringLiteral("color=c=%1:%3[left];color=c=%2:%3[right];[left][right]hstack")
            .arg(parts[0], parts[1], part(2, 1));
    if (parts.size() == 4)
        return QStringLiteral("color=c=%1:%5[a];color=c=%2:%5[b];color=c=%3:%5[c];color=c=%4:%5[d];"
                              "[a][b]hstack[top];[c][d]hstack[bottom];[top][bottom]vstack")
            .arg(parts[0], parts[1], parts[2], parts[3], part(2, 2));
    return QStringLiteral("color=c=") + colour + u':' + geometry;
}

} // namespace

MediaServer::MediaServer(QObject* parent)
    : QObject(parent)
{
}

MediaServer::~MediaServer() { stop(); }

QString MediaServer::scriptPath() { return QStringLiteral(VISTREL_MEDIA_SERVER_SCRIPT); }

bool MediaServer::runFFmpeg(const QStringList& arguments)
{
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(m_root.path());
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"), QStringLiteral("-y")} +
                     arguments);
    if (!ffmpeg.waitForFinished(60000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
        return false;
    }
    return ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

bool MediaServer::makeHLS(const QString& name, QSize size, double seconds, const QString& colour, int fps)
{
    return runFFmpeg({QStringLiteral("-f"),
                      QStringLiteral("lavfi"),
                      QStringLiteral("-i"),
                      source(size, seconds, colour, fps),
                      QStringLiteral("-c:v"),
                      QStringLiteral("libx264"),
                      QStringLiteral("-preset"),
                      QStringLiteral("ultrafast"),
                      QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"),
                      QStringLiteral("-g"),
                      QString::number(fps),
                      QStringLiteral("-f"),
                      QStringLiteral("hls"),
                      QStringLiteral("-hls_time"),
                      QStringLiteral("1"),
                      QStringLiteral("-hls_list_size"),
                      QStringLiteral("0"),
                      QStringLiteral("-hls_playlist_type"),
                      QStringLiteral("vod"),
                      QStringLiteral("-hls_segment_filename"),
                      name + QStringLiteral("%d.ts"),
                      name + QStringLiteral(".m3u8")});
}

bool MediaServer::makeMp4(const QString& name, QSize size, double seconds, const QString& colour)
{
    return runFFmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                      source(size, seconds, colour, 10), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                      QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
                      QStringLiteral("yuv420p"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                      name + QStringLiteral(".mp4")});
}

bool MediaServer::start(const QString& token)
{
    // Cleared before the launch, because request lines may arrive while start() is still waiting.
    m_requests.clear();
    QStringList arguments{scriptPath(), QStringLiteral("--root"), m_root.path()};
    if (!token.isEmpty())
        arguments << QStringLiteral("--token") << token;
    return m_server.start(arguments);
}

void MediaServer::stop() { m_server.stop(); }

QUrl MediaServer::url(const QString& pathAndQuery) const { return QUrl(urlText(pathAndQuery)); }

// pathAndQuery needs its leading slash. It is filled in last, so an escape such as %20 in it stays
// as it is.
QString MediaServer::urlText(const QString& pathAndQuery) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.port()).arg(pathAndQuery);
}

void MediaServer::handleLine(const QString& line)
{
    if (!line.startsWith(u"request "))
        return;
    const QStringList fields = line.mid(8).split(u'\t');
    const auto field = [&fields](qsizetype i) { return i < fields.size() ? fields[i] : QString(); };
    m_requests.append({field(0), field(1), field(2), field(3)});
}
