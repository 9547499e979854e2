/*
 * Draws four scenes, serves two as JPEG frames over HTTP and has ffmpeg turn the other two into
 * video, one for HLS and one for RTSP. The steps in start() depend on each other: pictures are
 * saved before they are encoded, both videos exist before the servers start, and the camera
 * records are filled in last, so they stay untouched when a step fails. Failures of encode() and
 * start() leave their reason in m_error.
 */
#include "DemoCameras.h"

#include "Scenes.h"
#include "TestCameras.h"

#include <QBuffer>
#include <QProcess>

namespace {

// The buffer writes straight into `bytes`, so the array is complete as soon as save() returns.
QByteArray jpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 88);
    return bytes;
}

} // namespace

// `output` goes last on the command line because ffmpeg applies options to the file that follows
// them. Blocks until ffmpeg ends, up to two minutes and then five seconds more after a kill.
bool DemoCameras::encode(const QString& picture, const QStringList& output)
{
    // A still picture as 40 s of H.264 video at 5 pictures a second.
    QProcess ffmpeg;
    // ffmpeg's own messages go to this program's stderr, since m_error names only the picture.
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The options before `-i` govern reading: one picture looped at 5 a second for 40 s gives 200
    // frames. `-g 5` puts a key frame at least every 5 frames, once a second, which lets the HLS
    // output cut its one-second segments. `-y` keeps ffmpeg from asking before it overwrites.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                             QStringLiteral("error"),        QStringLiteral("-y"),
                             QStringLiteral("-loop"),        QStringLiteral("1"),
                             QStringLiteral("-framerate"),   QStringLiteral("5"),
                             QStringLiteral("-t"),           QStringLiteral("40"),
                             QStringLiteral("-i"),           picture,
                             QStringLiteral("-c:v"),         QStringLiteral("libx264"),
                             QStringLiteral("-preset"),      QStringLiteral("veryfast"),
                             QStringLiteral("-tune"),        QStringLiteral("stillimage"),
                             QStringLiteral("-pix_fmt"),     QStringLiteral("yuv420p"),
                             QStringLiteral("-g"),           QStringLiteral("5")} +
                     output);
    if (!ffmpeg.waitForFinished(120000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished(5000);
    }
    // A killed ffmpeg counts as a crash exit, so a timeout ends here too.
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        m_error = QStringLiteral("ffmpeg could not encode ") + picture;
        return false;
    }
    return true;
}

bool DemoCameras::start()
{
    using Scenes::Scene;
    // The frame names must match the `frames=door` and `frame=garden` of the URLs below.
    m_http.addFrame(QStringLiteral("door"),
                    jpeg(Scenes::draw(Scene::FrontDoor, QStringLiteral("Front door"))));
    m_http.addFrame(QStringLiteral("garden"), jpeg(Scenes::draw(Scene::Garden, QStringLiteral("Garden"))));
    const QString drivewayPicture = m_work.filePath(QStringLiteral("driveway.png"));
    const QString garagePicture = m_work.filePath(QStringLiteral("garage.png"));
    const QString garageVideo = m_work.filePath(QStringLiteral("garage.mp4"));
    if (!Scenes::draw(Scene::Driveway, QStringLiteral("Driveway")).save(drivewayPicture) ||
        !Scenes::draw(Scene::Garage, QStringLiteral("Garage")).save(garagePicture)) {
        m_error = QStringLiteral("cannot write the pictures into ") + m_work.path();
        return false;
    }
    // The playlist and its segments go into the media server's root, to be served from there,
    // while garage.mp4 stays in the work folder for the RTSP server. encode() has already set
    // m_error when this returns.
    if (!encode(drivewayPicture,
                {QStringLiteral("-f"), QStringLiteral("hls"), QStringLiteral("-hls_time"),
                 QStringLiteral("1"), QStringLiteral("-hls_list_size"), QStringLiteral("0"),
                 QStringLiteral("-hls_playlist_type"), QStringLiteral("vod"),
                 QStringLiteral("-hls_segment_filename"), m_media.root() + QStringLiteral("/driveway%d.ts"),
                 m_media.root() + QStringLiteral("/driveway.m3u8")}) ||
        !encode(garagePicture, {QStringLiteral("-movflags"), QStringLiteral("+faststart"), garageVideo}))
        return false;

    if (!m_http.start() || !m_media.start()) {
        m_error = QStringLiteral("the local HTTP servers did not start");
        return false;
    }
    if (!m_rtsp.start({QStringLiteral("--file"), garageVideo})) {
        m_error = QStringLiteral("the RTSP server did not start: ") + m_rtsp.error();
        return false;
    }

    frontDoor =
        cameraRecord(SourceKind::MJPEG, m_http.urlText(QStringLiteral("/stream?frames=door&count=0&fps=5")),
                     QStringLiteral("Front door"), true);
    garden = cameraRecord(SourceKind::Snapshot, m_http.urlText(QStringLiteral("/jpeg?frame=garden")),
                          QStringLiteral("Garden"), true);
    driveway = cameraRecord(SourceKind::Player, m_media.urlText(QStringLiteral("/driveway.m3u8")),
                            QStringLiteral("Driveway"), true);
    garage = cameraRecord(SourceKind::FFmpeg, m_rtsp.url(), QStringLiteral("Garage"), true);
    backYard = cameraRecord(SourceKind::MJPEG, m_http.urlText(QStringLiteral("/status?code=503")),
                            QStringLiteral("Back yard"), false);
    return true;
}

// Counts by path: of the URLs set up here, only the back yard's asks for /status.
int DemoCameras::failedAttempts() const { return m_http.requests(QStringLiteral("/status")); }
