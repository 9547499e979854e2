#include "MjpegServer.h"
#include "ProcessList.h"
#include "RtspServer.h"
#include "TestCameras.h"
#include "TestScope.h"

#include "Stream/FFmpegProcess.h"
#include "Stream/LastLine.h"
#include "Stream/StreamController.h"

#include <QtTest>

#include <unistd.h>

namespace {

QString text(const StreamStatus& status)
{
    switch (status.kind) {
    case StreamStatus::Kind::Idle: return u"idle"_qs;
    case StreamStatus::Kind::Connecting: return u"connecting"_qs;
    case StreamStatus::Kind::Live: return u"live"_qs;
    case StreamStatus::Kind::Failed: return status.message;
    }
    return {};
}

// The controller's statuses and pictures, as they happen.
struct Recorder : QObject {
    explicit Recorder(StreamController& controller)
    {
        QObject::connect(&controller, &StreamController::statusChanged, this,
                         [this, &controller] { statuses.append(text(controller.status())); });
        QObject::connect(&controller, &StreamController::frameChanged, this, [this, &controller] {
            if (!controller.frame().isNull())
                sizes.append(controller.frame().size());
        });
    }
    QStringList statuses;
    QList<QSize> sizes;
};

// The ffmpeg children of this process (stand-ins included: their name ends in "ffmpeg").
QList<ProcessList::Child> ffmpegChildren()
{
    QList<ProcessList::Child> result;
    for (const ProcessList::Child& child : ProcessList::childrenOf(::getpid()))
        if (child.program.endsWith(u"ffmpeg"))
            result.append(child);
    return result;
}

const QString kRetry2 = u" Retrying in 2 s\u2026"_qs;
const QString kRetry4 = u" Retrying in 4 s\u2026"_qs;

} // namespace

class TestFFmpeg : public QObject {
    Q_OBJECT

    MjpegServer m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<TestScope> m_scope;
    std::unique_ptr<StreamController> m_controller;

    static CameraSource camera(const QString& url) { return cameraRecord(SourceKind::FFmpeg, url); }

    // A program handed to the controller as its only ffmpeg candidate; never a system path.
    QString standIn(const QString& name, const QByteArray& script)
    {
        QDir(m_dir.path()).mkpath(name);
        const QString path = m_dir.filePath(name + u"/ffmpeg"_qs);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(script);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }

    // An H.264 clip made by ffmpeg for this run, with a key frame every second as cameras send:
    // "-fflags nobuffer" drops what ffmpeg reads while it probes a file, and the decoder then waits
    // for the next key frame.
    QString clip()
    {
        const QString path = m_dir.filePath(u"clip.mp4"_qs);
        if (QFileInfo::exists(path))
            return path;
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_qs, {u"-nostdin"_qs, u"-loglevel"_qs, u"error"_qs, u"-f"_qs, u"lavfi"_qs,
                                    u"-i"_qs, u"testsrc2=size=640x480:rate=15"_qs, u"-t"_qs, u"4"_qs,
                                    u"-c:v"_qs, u"libx264"_qs, u"-preset"_qs, u"ultrafast"_qs, u"-g"_qs,
                                    u"15"_qs, u"-pix_fmt"_qs, u"yuv420p"_qs, path});
        return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0 ? path : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_server.start());
        QVERIFY2(QFileInfo(u"/usr/bin/ffmpeg"_qs).isExecutable(), "these tests run the real ffmpeg");
    }

    void init()
    {
        // No restart happens within a test unless it shortens the unit itself.
        m_scope = std::make_unique<TestScope>(Durations{.retryUnit = std::chrono::hours(1)});
        m_controller =
            std::make_unique<StreamController>(m_scope->settings(), m_scope->keychain, m_scope->services);
    }

    void cleanup()
    {
        m_controller->stop();
        m_controller.reset();
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 10000);
        QVERIFY(ffmpegChildren().isEmpty()); // reaped: not even a zombie is left
    }

    void arguments_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("token");
        QTest::addColumn<int>("budget");         // 0: none
        QTest::addColumn<QStringList>("middle"); // between the fixed head and "-i"
        QTest::addColumn<QString>("filter");

        const QString w1280 = u"scale='min(1280,iw)':-2,fps=15"_qs;
        const QString w960 = u"scale='min(960,iw)':-2,fps=15"_qs;
        const QStringList tcp{u"-rtsp_transport"_qs, u"tcp"_qs};
        QTest::newRow("rtsp") << u"rtsp://192.0.2.7:554/stream1"_qs << QString() << 0 << tcp << w1280;
        QTest::newRow("RTSP in capitals")
            << u"RTSP://192.0.2.7:554/stream1"_qs << QString() << 0 << QStringList() << w1280;
        QTest::newRow("rtsps") << u"rtsps://192.0.2.7:322/stream1"_qs << QString() << 960 << tcp << w960;
        QTest::newRow("rtsp with a token")
            << u"rtsp://192.0.2.7/stream1"_qs << u"t0k"_qs << 0 << tcp << w1280;
        QTest::newRow("http with a token")
            << u"http://192.0.2.7/video"_qs << u"t0k"_qs << 960
            << QStringList{u"-headers"_qs, u"Authorization: Bearer t0k\r\n"_qs} << w960;
        QTest::newRow("https with address credentials")
            << u"https://user:p%40ss@192.0.2.7/video"_qs << QString() << 0
            << QStringList{u"-headers"_qs, u"Authorization: Basic dXNlcjpwQHNz\r\n"_qs} << w1280;
        QTest::newRow("http without credentials")
            << u"http://192.0.2.7/video"_qs << QString() << 0 << QStringList() << w1280;
        QTest::newRow("file") << u"/srv/clips/door.mp4"_qs << u"t0k"_qs << 0 << QStringList() << w1280;
    }

    void arguments()
    {
        QFETCH(QString, address);
        QFETCH(QString, token);
        QFETCH(int, budget);
        QFETCH(QStringList, middle);
        QFETCH(QString, filter);
        CameraSource source = camera(address);
        if (!token.isEmpty())
            m_scope->keychain.set(token, canonicalText(source.id));
        const QStringList expected =
            QStringList{u"-hide_banner"_qs, u"-loglevel"_qs, u"error"_qs,  u"-nostdin"_qs,
                        u"-fflags"_qs,      u"nobuffer"_qs,  u"-flags"_qs, u"low_delay"_qs} +
            middle + QStringList{u"-i"_qs, address,     u"-an"_qs,  u"-vf"_qs, filter,
                                 u"-f"_qs, u"mjpeg"_qs, u"-q:v"_qs, u"5"_qs,   u"pipe:1"_qs};
        QCOMPARE(FFmpegProcess::arguments(address, source.headers(m_scope->keychain),
                                          budget > 0 ? std::optional<int>(budget) : std::nullopt),
                 expected);
    }

    // Every newline kind ends a line, empty lines are dropped, and a line or a character cut
    // between two reads is joined.
    void lastLine_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QString>("line");
        QTest::newRow("one line") << QList<QByteArray>{"Connection refused\n"} << u"Connection refused"_qs;
        QTest::newRow("split across two reads")
            << QList<QByteArray>{"first\nConnection ref", "used\n"} << u"Connection refused"_qs;
        const QList<std::pair<const char*, QByteArray>> breaks{
            {"LF", "\n"},      {"VT", "\v"},        {"FF", "\f"},           {"CR", "\r"},
            {"CR LF", "\r\n"}, {"NEL", "\xc2\x85"}, {"LS", "\xe2\x80\xa8"}, {"PS", "\xe2\x80\xa9"}};
        for (const auto& [name, lineBreak] : breaks)
            QTest::newRow(name) << QList<QByteArray>{"older" + lineBreak + "newest" + lineBreak}
                                << u"newest"_qs;
        QTest::newRow("empty lines dropped")
            << QList<QByteArray>{"error one\n\n\r\n", "\n"} << u"error one"_qs;
        QTest::newRow("no final line break") << QList<QByteArray>{"first\nlast words"} << u"last words"_qs;
        QTest::newRow("not UTF-8") << QList<QByteArray>{"bad \xff byte\n"} << u"bad \ufffd byte"_qs;
        QTest::newRow("character cut between reads")
            << QList<QByteArray>{"caf\xc3", "\xa9\n"} << u"caf\u00e9"_qs;
        QTest::newRow("character cut by the end") << QList<QByteArray>{"caf\xc3"} << u"caf\ufffd"_qs;
        QTest::newRow("line break cut between reads")
            << QList<QByteArray>{"one\xe2\x80", "\xa8two"} << u"two"_qs;
        QTest::newRow("overlong line keeps its beginning")
            << QList<QByteArray>{QByteArray(3000, 'a'), QByteArray(3000, 'b') + "\n"}
            << QString(LastLine::kMaxLength, u'a');
        QTest::newRow("nothing") << QList<QByteArray>{"\n\n", ""} << QString();
    }

    void lastLine()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QString, line);
        LastLine last;
        for (const QByteArray& read : reads)
            last.update(read);
        last.finish();
        QCOMPARE(last.text(), line);
    }

    // Failures found before anything runs are final and launch nothing.
    void failsBeforeLaunch_data()
    {
        QTest::addColumn<QString>("program"); // the only candidate
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        const QString ffmpeg = u"/usr/bin/ffmpeg"_qs;
        QTest::newRow("no ffmpeg")
            << m_dir.filePath(u"nowhere/ffmpeg"_qs) << u"rtsp://127.0.0.1:9/cam"_qs << QString()
            << u"ffmpeg was not found. Install it with your package manager (for example: sudo "
               u"apt install ffmpeg)."_qs;
        QTest::newRow("address of spaces")
            << ffmpeg << u" \t "_qs << QString() << u"The address is not valid."_qs;
        QTest::newRow("cannot start")
            << standIn(u"broken"_qs, "#!/nonexistent/interpreter\n") << u"rtsp://127.0.0.1:9/cam"_qs
            << QString() << u"ffmpeg could not start: No such file or directory."_qs;
        QTest::newRow("token with a line break")
            << ffmpeg << m_server.urlText(u"/stream?frames=red"_qs) << u"t0k\r\nX-Injected: 1"_qs
            << u"The token contains characters that cannot be sent."_qs;
    }

    void failsBeforeLaunch()
    {
        QFETCH(QString, program);
        QFETCH(QString, address);
        QFETCH(QString, token);
        QFETCH(QString, message);
        const CameraSource source = camera(address);
        if (!token.isEmpty())
            m_scope->keychain.set(token, canonicalText(source.id));
        m_scope->services.ffmpegCandidates = {program};
        m_controller->start(source);
        QCOMPARE(m_controller->status(), StreamStatus::failed(message));
        QVERIFY(m_controller->failureIsFinal());
        QCOMPARE(m_scope->services.workers.running(), 0);
        QVERIFY(ffmpegChildren().isEmpty());
    }

    // The camera's token reaches the server, and pictures come scaled to the budget.
    void tokenStream()
    {
        const QString path = u"/stream?frames=blue&count=0&fps=10&auth=Bearer%20t0k&t=token"_qs;
        const CameraSource source = camera(m_server.urlText(path));
        m_scope->keychain.set(u"t0k"_qs, canonicalText(source.id));
        Recorder recorder(*m_controller);
        m_controller->setMaxPixelSize(640);
        m_controller->start(source);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.sizes.size() >= 3, 20000);
        QCOMPARE(recorder.sizes.first(), QSize(640, 360));
        QCOMPARE(recorder.statuses, (QStringList{u"connecting"_qs, u"live"_qs}));
        QCOMPARE(m_server.requests(path), 1);
    }

    // A failing address shows ffmpeg's last error line, without the address's credentials, and
    // counts down 2, then 4 seconds.
    void errorLineWithCountdown()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(20)};
        Recorder recorder(*m_controller);
        m_controller->start(camera(u"http://user:s3cr3t@127.0.0.1:1/video"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.statuses.size() >= 4, 20000);
        m_controller->stop();
        const QString line = u"ffmpeg: http://127.0.0.1:1/video: Connection refused."_qs;
        QCOMPARE(recorder.statuses.mid(0, 4),
                 (QStringList{u"connecting"_qs, line + kRetry2, u"connecting"_qs, line + kRetry4}));
        QVERIFY(!recorder.statuses.join(u'\n').contains(u"s3cr3t"));
    }

    void silentExit()
    {
        m_scope->services.ffmpegCandidates = {standIn(u"silent"_qs, "#!/bin/sh\nexit 1\n")};
        m_controller->start(camera(u"rtsp://127.0.0.1:9/cam"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->status(),
                                  StreamStatus::failed(u"ffmpeg stopped (code 1)."_qs + kRetry2), 10000);
    }

    // A local file plays to its end: pictures at the budget, then ffmpeg's clean exit.
    void localFile()
    {
        const QString path = clip();
        QVERIFY(!path.isEmpty());
        Recorder recorder(*m_controller);
        m_controller->setMaxPixelSize(320);
        m_controller->start(camera(u"  "_qs + path + u"\n"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->status(),
                                  StreamStatus::failed(u"ffmpeg stopped (code 0)."_qs + kRetry2), 20000);
        QVERIFY(!recorder.sizes.isEmpty());
        QCOMPARE(recorder.sizes.last(), QSize(320, 240));
        QVERIFY(!m_controller->frame().isNull()); // the last picture stays during the countdown
    }

    void rtsp()
    {
        RtspServer server;
        if (!server.start())
            QSKIP(qPrintable(u"no RTSP server on this machine, so RTSP is not tested: "_qs + server.error()));
        Recorder recorder(*m_controller);
        m_controller->start(camera(server.url()));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.sizes.size() >= 3, 30000);
        QCOMPARE(recorder.sizes.last(), QSize(320, 240));
        QCOMPARE(recorder.statuses, (QStringList{u"connecting"_qs, u"live"_qs}));
    }

    // Stopping terminates the child and reaps it, and nothing more is shown. The stream stalls, so
    // only SIGTERM can end this ffmpeg within the test (no SIGKILL follows).
    void stopTerminates()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1),
                                       .ffmpegKillAfter = std::chrono::hours(1)};
        const QString path = u"/sequence?name=stop&steps=stall"_qs;
        Recorder recorder(*m_controller);
        m_controller->start(camera(m_server.urlText(path)));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(path), 1, 20000);
        const QList<ProcessList::Child> children = ffmpegChildren();
        QCOMPARE(children.size(), 1);
        m_controller->stop();
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 10000);
        QVERIFY(!ProcessList::exists(children.first().pid));
        QTRY_COMPARE(m_server.closed(path), 1);
        QCoreApplication::processEvents();
        QCOMPARE(recorder.statuses, (QStringList{u"connecting"_qs, u"idle"_qs}));
    }

    // A child that ignores SIGTERM is killed once ffmpegKillAfter has passed.
    void stubbornChild()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1),
                                       .ffmpegKillAfter = std::chrono::milliseconds(100)};
        const QString program =
            standIn(u"stubborn"_qs, "#!/bin/sh\ntrap '' TERM\necho ready > \"$0.ready\"\nexec sleep 600\n");
        m_scope->services.ffmpegCandidates = {program};
        m_controller->start(camera(u"rtsp://127.0.0.1:9/cam"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(program + u".ready"_qs), 10000);
        m_controller->stop();
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 10000);
        QCOMPARE(m_controller->status(), StreamStatus::idle());
    }

    // Start and stop cycles, stopped while ffmpeg starts and while it streams, leave no open file,
    // thread or child behind.
    void cyclesLeaveNothing()
    {
        const CameraSource source =
            camera(m_server.urlText(u"/stream?frames=red&count=0&fps=10&t=cycles"_qs));
        const auto cycle = [&](bool waitForLive) {
            m_controller->start(source);
            if (waitForLive)
                QTRY_COMPARE_WITH_TIMEOUT(m_controller->status(), StreamStatus::live(), 20000);
            m_controller->stop();
        };
        cycle(true); // whatever a first run sets up once
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 10000);
        const int files = ProcessList::openFiles();
        const int threads = ProcessList::threads();
        for (int i = 0; i < 6; ++i)
            cycle(i % 2 == 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(ProcessList::threads(), threads, 10000);
        QCOMPARE(ProcessList::openFiles(), files);
        QVERIFY(ffmpegChildren().isEmpty());
    }
};

QTEST_MAIN(TestFFmpeg)
#include "tst_ffmpeg.moc"
