#include "HomeAssistantServer.h"
#include "MJPEGServer.h"
#include "MediaServer.h"
#include "ProcessList.h"
#include "ProcessRun.h"
#include "TestCameras.h"

#include "Sources/CameraSource.h"
#include "Sources/SourceStore.h"

#include <QTcpServer>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

struct Run {
    int exitCode = -1;
    QStringList out;
    QString err;
};

// Runs the real binary with --probe and waits (bounded) for it to end.
Run probe(const QStringList& arguments,
          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    const ProcessRun run = ProcessRun::of(qEnvironmentVariable("VISTREL_BINARY"),
                                          QStringList{u"--probe"_qs} + arguments, environment);
    return {run.exitCode, run.outLines(), QString::fromUtf8(run.err)};
}

} // namespace

class TestProbe : public QObject {
    Q_OBJECT

    MJPEGServer m_server;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QVERIFY(QFileInfo(qEnvironmentVariable("VISTREL_BINARY")).isExecutable());
        QVERIFY(m_server.start());
    }

    void picturesThenExit()
    {
        const QString png = m_dir.filePath(u"last.png"_qs);
        const Run run = probe({u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs,
                               m_server.urlText(u"/stream?frames=red,green&count=0&fps=20"_qs),
                               u"--frames"_qs, u"3"_qs, u"--save"_qs, png});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.first(), u"status connecting"_qs);
        QCOMPARE(run.out.count(u"frame 640x480"_qs), 3);
        QVERIFY(run.out.contains(u"status live"_qs));
        QVERIFY(run.out.contains(u"aspect 1.3333"_qs));
        QCOMPARE(run.out.last(), u"status idle"_qs);
        QCOMPARE(QImage(png).size(), QSize(640, 480));
    }

    // A turned camera reports the picture as it is shown, and saves it so.
    void rotated()
    {
        const QString png = m_dir.filePath(u"turned.png"_qs);
        const Run run = probe({u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs,
                               m_server.urlText(u"/stream?frames=red&count=0&fps=20"_qs), u"--rotate=270"_qs,
                               u"--save"_qs, png});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains(u"frame 480x640"_qs), qPrintable(run.out.join(u'\n')));
        QVERIFY(run.out.contains(u"aspect 0.7500"_qs));
        QCOMPARE(QImage(png).size(), QSize(480, 640));
    }

    // A camera that keeps sending one picture is reported once after ten seconds, and once more
    // when a different picture comes.
    void stalePicture()
    {
        // Red for twelve seconds at 5 a second, then green.
        const QString frames = u"red,"_qs.repeated(60) + u"green"_qs;
        QProcess process;
        process.start(qEnvironmentVariable("VISTREL_BINARY"),
                      {u"--probe"_qs, u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs,
                       m_server.urlText(u"/stream?count=0&fps=5&frames="_qs + frames), u"--frames"_qs,
                       u"1000"_qs, u"--timeout"_qs, u"30"_qs});
        QStringList lines;
        const auto seen = [&](const QString& line) {
            lines += QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            return lines.contains(line);
        };
        QTRY_VERIFY_WITH_TIMEOUT(seen(u"fresh"_qs), 25000);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        lines += QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.count(u"stale"_qs), 1);
        QCOMPARE(lines.count(u"fresh"_qs), 1);
        QVERIFY(lines.indexOf(u"stale"_qs) < lines.indexOf(u"fresh"_qs));
    }

    void snapshotKind()
    {
        const Run run =
            probe({u"--kind=snapshot"_qs, u"--url"_qs, m_server.urlText(u"/jpeg?frame=blue"_qs),
                   u"--interval"_qs, u"0"_qs, u"--frames"_qs, u"2"_qs, u"--max-pixel-size"_qs, u"640"_qs});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.count(u"frame 640x360"_qs), 2);
    }

    void unusableArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("reason"); // a part of the one-line reason
        QTest::newRow("no kind") << QStringList() << u"--kind"_qs;
        QTest::newRow("unknown kind") << QStringList{u"--kind"_qs, u"webcam"_qs} << u"webcam"_qs;
        QTest::newRow("zero frames") << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--frames"_qs, u"0"_qs}
                                     << u"--frames"_qs;
        QTest::newRow("frames not a number")
            << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--frames"_qs, u"two"_qs} << u"two"_qs;
        QTest::newRow("negative timeout")
            << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--timeout"_qs, u"-1"_qs} << u"--timeout"_qs;
        QTest::newRow("interval not a number")
            << QStringList{u"--kind"_qs, u"snapshot"_qs, u"--interval"_qs, u"soon"_qs} << u"--interval"_qs;
        QTest::newRow("unknown option")
            << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--colour"_qs, u"red"_qs} << u"--colour"_qs;
        QTest::newRow("token on the command line")
            << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--token"_qs, u"s3cr3t"_qs} << u"--token-file"_qs;
        QTest::newRow("missing value") << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs} << u"--url"_qs;
        QTest::newRow("camera with record options")
            << QStringList{u"--camera"_qs, u"Porch"_qs, u"--url"_qs, u"http://127.0.0.1/"_qs}
            << u"--camera"_qs;
        QTest::newRow("unreadable token file")
            << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--token-file"_qs, u"/nonexistent/token"_qs}
            << u"token file"_qs;
        // What is echoed never shows an address's password, and stays on one line.
        QTest::newRow("address as a camera name")
            << QStringList{u"--camera"_qs, u"http://user:s3cr3t@cam.local/x"_qs}
            << u"\"http://cam.local/x\""_qs;
        QTest::newRow("address as a kind")
            << QStringList{u"--kind"_qs, u"rtsp://user:s3cr3t@cam.local"_qs} << u"\"rtsp://cam.local\""_qs;
        QTest::newRow("address as an option")
            << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"http://u:s3cr3t@cam/"_qs}
            << u"unknown option http://cam/"_qs;
        QTest::newRow("address as a token file")
            << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--token-file"_qs, u"https://u:s3cr3t@cam/t"_qs}
            << u"https://cam/t"_qs;
        QTest::newRow("rotation not a quarter turn")
            << QStringList{u"--kind"_qs, u"mjpeg"_qs, u"--rotate"_qs, u"45"_qs} << u"--rotate"_qs;
        QTest::newRow("rotation with a camera")
            << QStringList{u"--camera"_qs, u"Porch"_qs, u"--rotate"_qs, u"90"_qs} << u"--camera"_qs;
        QTest::newRow("line break in a value")
            << QStringList{u"--kind"_qs, u"mjpeg\nstatus live"_qs} << u"mjpeg\\nstatus live"_qs;
    }

    void unusableArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, reason);
        const Run run = probe(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QCOMPARE(run.err.count(u'\n'), 1);
        QVERIFY2(run.err.contains(reason), qPrintable(run.err));
        QVERIFY(!run.err.contains(u"s3cr3t"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("line");
        QTest::newRow("401 ends at once")
            << m_server.urlText(u"/status?code=401"_qs) << u"30"_qs
            << u"status failed: Not authorized (HTTP 401). A token or username/password is needed."_qs;
        QTest::newRow("no scheme") << u"127.0.0.1/video"_qs << u"30"_qs
                                   << u"status failed: The address is not valid."_qs;
        QTest::newRow("503 counts down until the timeout")
            << m_server.urlText(u"/status?code=503"_qs) << u"0.5"_qs
            << u"status failed: The server is up but cannot reach the camera (HTTP 503). Its camera service "
               u"may have "
               u"stopped. Retrying in 2 s\u2026"_qs;
        QTest::newRow("nothing arrives before the timeout")
            << m_server.urlText(u"/sequence?name=probe-stall&steps=stall"_qs) << u"0.5"_qs
            << u"status connecting"_qs;
    }

    void failures()
    {
        QFETCH(QString, url);
        QFETCH(QString, timeout);
        QFETCH(QString, line);
        QElapsedTimer clock;
        clock.start();
        const Run run = probe({u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs, url, u"--timeout"_qs, timeout});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.out.contains(line), qPrintable(run.out.join(u'\n')));
        QCOMPARE(run.out.last(), u"status idle"_qs);
        QVERIFY(clock.elapsed() < 20000); // a final failure does not wait for the 30 s timeout
    }

    // A local camera through Qt Multimedia, headless. On a machine without any camera (this test
    // machine) the user sees the countdown; a camera plugged in later is found by a retry.
    void deviceKind_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("the default camera")
            << QStringList() << u"status failed: No camera is connected. Retrying in 2 s\u2026"_qs;
        QTest::newRow("a chosen camera")
            << QStringList{u"--device-id"_qs, u"/dev/video-none"_qs}
            << u"status failed: This camera is not connected. Retrying in 2 s\u2026"_qs;
    }

    void deviceKind()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        if (!QDir(u"/dev"_qs).entryList({u"video*"_qs}, QDir::System).isEmpty())
            QSKIP("This machine has a capture device: tst_capture opens it instead.");
        const Run run =
            probe(QStringList{u"--kind"_qs, u"device"_qs, u"--timeout"_qs, u"0.5"_qs} + arguments);
        QCOMPARE(run.exitCode, 1);
        QCOMPARE(run.out, (QStringList{u"status connecting"_qs, line, u"status idle"_qs}));
    }

    // The token comes from a file (white space trimmed) or the environment, never the command line.
    void tokens()
    {
        const QString url = m_server.urlText(u"/stream?frames=red&count=0&fps=10&auth=Bearer%20t0k"_qs);
        const QString file = m_dir.filePath(u"token"_qs);
        QFile token(file);
        QVERIFY(token.open(QIODevice::WriteOnly));
        token.write("  t0k\n\n");
        token.close();
        QCOMPARE(probe({u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs, url, u"--token-file"_qs, file}).exitCode, 0);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"VISTREL_TOKEN"_qs, u"t0k"_qs);
        QCOMPARE(probe({u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs, url}, environment).exitCode, 0);

        const Run without = probe({u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs, url});
        QCOMPARE(without.exitCode, 1);
        QVERIFY(without.out.contains(
            u"status failed: Not authorized (HTTP 401). A token or username/password is needed."_qs));
    }

    // --camera probes a configured camera and leaves the user's settings as they were.
    void configuredCamera()
    {
        QTemporaryDir config;
        const CameraSource porch =
            cameraRecord(SourceKind::MJPEG, m_server.urlText(u"/jpeg?frame=blue"_qs), u"Porch"_qs);
        const QString path = config.filePath(u"vistrel/vistrel.conf"_qs);
        QDir().mkpath(config.filePath(u"vistrel"_qs));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(u"sources"_qs, *SourceStore::encode({porch}));
            settings.setValue(u"aspect."_qs + canonicalText(porch.id), 1.5);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_qs, config.path());
        const Run byName = probe({u"--camera"_qs, u"Porch"_qs}, environment);
        QCOMPARE(byName.exitCode, 0);
        QVERIFY(byName.out.contains(u"frame 1280x720"_qs));
        QCOMPARE(byName.out.indexOf(u"aspect 1.5000"_qs), 0); // the saved ratio, before anything else
        QVERIFY(byName.out.contains(u"aspect 1.7778"_qs));
        QCOMPARE(probe({u"--camera"_qs, canonicalText(porch.id).toLower()}, environment).exitCode, 0);
        QCOMPARE(probe({u"--camera"_qs, u"Garage"_qs}, environment).exitCode, 2);

        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
    }

    // SIGTERM ends the probe cleanly: the camera is stopped and its connection closed.
    void terminateSignal()
    {
        const QString path = u"/stream?frames=red&count=0&fps=10&t=sigterm"_qs;
        QProcess process;
        process.start(qEnvironmentVariable("VISTREL_BINARY"),
                      {u"--probe"_qs, u"--kind"_qs, u"mjpeg"_qs, u"--url"_qs, m_server.urlText(path),
                       u"--frames"_qs, u"100000"_qs});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("status live"), 10000);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        out += process.readAllStandardOutput();
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY(out.endsWith("status idle\n"));
        QTRY_COMPARE(m_server.closed(path), 1);
    }

    // The ffmpeg kind: the token from the environment reaches the server through ffmpeg, and
    // pictures come at the budget.
    void ffmpegKind()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"VISTREL_TOKEN"_qs, u"t0k"_qs);
        const QString url = m_server.urlText(u"/stream?frames=blue&count=0&fps=10&auth=Bearer%20t0k"_qs);
        const Run run = probe({u"--kind"_qs, u"ffmpeg"_qs, u"--url"_qs, url, u"--max-pixel-size"_qs,
                               u"640"_qs, u"--frames"_qs, u"2"_qs},
                              environment);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.count(u"frame 640x360"_qs), 2);
        QCOMPARE(run.out.last(), u"status idle"_qs);
    }

    // ffmpeg's reason quotes the address it was given: the status line shows none of its secrets.
    void ffmpegReasonHidesSecrets()
    {
        QTcpServer closed; // a port where nothing listens
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        const QString url =
            u"rtsp://127.0.0.1:%1/user=admin_password=S3CRET_channel=1?pwd=S3CRET&key=S3CRET"_qs.arg(port);
        const Run run = probe({u"--kind"_qs, u"ffmpeg"_qs, u"--url"_qs, url, u"--timeout"_qs, u"1"_qs});
        QCOMPARE(run.exitCode, 1);
        const QString failed = u"status failed: "_qs;
        QVERIFY2(std::any_of(run.out.cbegin(), run.out.cend(),
                             [&](const QString& line) { return line.startsWith(failed); }),
                 qPrintable(run.out.join(u" | ")));
        QVERIFY2(!run.out.join(u'\n').contains(u"S3CRET"_qs), qPrintable(run.out.join(u" | ")));
        QVERIFY(!run.err.contains(u"S3CRET"_qs));
    }

    // The player kind, without any window: its ratio, its readiness, its failures.
    void playerKind()
    {
        MediaServer media;
        QVERIFY(media.makeMp4(u"four"_qs, {320, 240}, 2));
        QVERIFY(media.start());
        const Run run = probe({u"--kind"_qs, u"player"_qs, u"--url"_qs, media.urlText(u"/four.mp4"_qs)});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, (QStringList{u"status connecting"_qs, u"aspect 1.3333"_qs, u"player ready"_qs,
                                       u"frame 320x240"_qs, u"status live"_qs, u"status idle"_qs}));

        // Turned: the picture's turned shape, and the video's own picture saved turned.
        const QString png = m_dir.filePath(u"player.png"_qs);
        const Run turned = probe({u"--kind"_qs, u"player"_qs, u"--url"_qs, media.urlText(u"/four.mp4"_qs),
                                  u"--rotate"_qs, u"90"_qs, u"--save"_qs, png});
        QCOMPARE(turned.exitCode, 0);
        QVERIFY2(turned.out.contains(u"frame 240x320"_qs) && turned.out.contains(u"aspect 0.7500"_qs),
                 qPrintable(turned.out.join(u" | ")));
        QCOMPARE(QImage(png).size(), QSize(240, 320));

        const Run missing = probe(
            // Long enough for libmpv to load on a busy machine.
            {u"--kind"_qs, u"player"_qs, u"--url"_qs, media.urlText(u"/gone.m3u8"_qs), u"--timeout"_qs,
             u"5"_qs});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(
            missing.out.contains(u"status failed: Address not found (HTTP 404). Retrying in 2 s\u2026"_qs),
            qPrintable(missing.out.join(u" | ")));
    }

    // A Home Assistant camera: the proxy's pictures, then the stream's address (without the
    // stream's token) and the player taking over. The token comes from the environment.
    void homeAssistantCamera()
    {
        HomeAssistantServer server;
        server.prefix = u"/ha"_qs;
        server.readyAfter = 0.3;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.makeVideo(QColor(40, 90, 210)));
        QVERIFY(server.start());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"VISTREL_TOKEN"_qs, u"secret-token"_qs);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(qEnvironmentVariable("VISTREL_BINARY"),
                      {u"--probe"_qs, u"--kind"_qs, u"homeassistant"_qs, u"--url"_qs, server.baseText(),
                       u"--entity"_qs, u"camera.porch"_qs, u"--frames"_qs, u"100000"_qs});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("player ready\n"), 30000);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        out += process.readAllStandardOutput();
        const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), u"status connecting"_qs);
        QCOMPARE(lines.value(1), u"frame 320x180"_qs);
        const QString hls =
            u"hls http://127.0.0.1:%1/api/hls/***/master_playlist.m3u8"_qs.arg(server.url(QString()).port());
        QVERIFY2(lines.contains(hls), qPrintable(lines.join(u" | ")));
        QVERIFY(lines.indexOf(hls) < lines.indexOf(u"player ready"_qs));
        QVERIFY(!QString::fromUtf8(out).contains(u"secret-token"_qs));
    }

    // A probe killed outright takes its ffmpeg along: the kernel kills the child.
    void killedProbeLeavesNoFFmpeg()
    {
        // Orphans come to this process, which can then see how they ended.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        const auto notReaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
        QProcess process;
        process.start(qEnvironmentVariable("VISTREL_BINARY"),
                      {u"--probe"_qs, u"--kind"_qs, u"ffmpeg"_qs, u"--url"_qs,
                       m_server.urlText(u"/stream?frames=red&count=0&fps=10&t=sigkill"_qs), u"--frames"_qs,
                       u"100000"_qs});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).contains("status live"), 20000);
        const QList<ProcessList::Child> children = ProcessList::childrenOf(pid_t(process.processId()));
        QCOMPARE(children.size(), 1);
        QCOMPARE(children.first().program, u"/usr/bin/ffmpeg"_qs);
        const pid_t ffmpeg = children.first().pid;
        pid_t reaped = 0;
        const auto noOrphan = qScopeGuard([&] {
            if (reaped != ffmpeg && ::kill(ffmpeg, SIGKILL) == 0)
                ::waitpid(ffmpeg, nullptr, 0);
        });

        ::kill(pid_t(process.processId()), SIGKILL);
        QVERIFY(process.waitForFinished(10000));
        int status = 0;
        // Evaluated more than once: keep what the first successful wait found.
        QTRY_VERIFY_WITH_TIMEOUT(reaped == ffmpeg || (reaped = ::waitpid(ffmpeg, &status, WNOHANG)) == ffmpeg,
                                 10000);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGKILL);
    }
};

QTEST_MAIN(TestProbe)
#include "tst_probe.moc"
