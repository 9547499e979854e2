#include "ControllerFixture.h"
#include "MJPEGServer.h"
#include "ProcessList.h"
#include "RTSPServer.h"
#include "StatusLog.h"
#include "TestCameras.h"

#include "Stream/FFmpegProcess.h"
#include "Stream/LastLine.h"
#include "Stream/StreamController.h"

#include <QtTest>

#include <unistd.h>

namespace {

// The ffmpeg children of this process (stand-ins included: their name ends in "ffmpeg").
QList<ProcessList::Child> ffmpegChildren()
{
    QList<ProcessList::Child> result;
    for (const ProcessList::Child& child : ProcessList::childrenOf(::getpid()))
        if (child.program.endsWith(u"ffmpeg"))
            result.append(child);
    return result;
}

// Whether a UDP socket of this machine is bound to the port.
bool udpPortOpen(int port)
{
    QFile table(u"/proc/net/udp"_qs);
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + ' ';
    return table.readAll().contains(local);
}

const QString kRetry2 = u" Retrying in 2 s\u2026"_qs;
const QString kRetry4 = u" Retrying in 4 s\u2026"_qs;

} // namespace

class TestFFmpeg : public ControllerFixture {
    Q_OBJECT

    MJPEGServer m_server;
    QTemporaryDir m_dir;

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
        setUp({.retryUnit = std::chrono::hours(1)});
    }

    void cleanup()
    {
        tearDown();
        QVERIFY(ffmpegChildren().isEmpty()); // reaped: not even a zombie is left
    }

    void arguments_data()
    {
        QTest::addColumn<QString>("address");  // as ffmpeg gets it
        QTest::addColumn<QString>("userInfo"); // of the camera's own address
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<int>("budget");         // 0: none
        QTest::addColumn<QStringList>("middle"); // between the fixed head and "-i"
        QTest::addColumn<QString>("filter");

        const QString w1280 = u"scale='min(1280,iw)':-2,fps=15"_qs;
        const QString w960 = u"scale='min(960,iw)':-2,fps=15"_qs;
        const QStringList rtsp{u"-protocol_whitelist"_qs, u"rtp,tcp,udp"_qs, u"-rtsp_flags"_qs,
                               u"prefer_tcp"_qs};
        const QStringList http{u"-protocol_whitelist"_qs, u"http,tcp"_qs, u"-max_redirects"_qs, u"0"_qs};
        const QStringList https{u"-protocol_whitelist"_qs, u"https,tls,tcp"_qs,
                                u"-max_redirects"_qs,      u"0"_qs,
                                u"-tls_verify"_qs,         u"1"_qs};
        const QStringList formats{u"-format_whitelist"_qs,
                                  u"mpjpeg,mjpeg,jpeg_pipe,h264,hevc,mpegts,matroska,flv,mov,avi"_qs};
        QTest::newRow("rtsp") << u"rtsp://192.0.2.7:554/stream1"_qs << QString() << QString() << QString()
                              << 0 << rtsp << w1280;
        QTest::newRow("RTSP in capitals")
            << u"RTSP://192.0.2.7:554/stream1"_qs << QString() << QString() << QString() << 0
            << QStringList{u"-protocol_whitelist"_qs, u"rtp,tcp,udp"_qs} << w1280;
        QTest::newRow("rtsps") << u"rtsps://192.0.2.7:322/stream1"_qs << QString() << QString() << QString()
                               << 960
                               << QStringList{u"-protocol_whitelist"_qs, u"rtp,tcp,tls,udp"_qs,
                                              u"-rtsp_flags"_qs, u"prefer_tcp"_qs}
                               << w960;
        QTest::newRow("rtsp with a token")
            << u"rtsp://192.0.2.7/stream1"_qs << QString() << u"t0k"_qs << QString() << 0 << rtsp << w1280;
        QTest::newRow("http with a token")
            << u"http://192.0.2.7/video"_qs << QString() << u"t0k"_qs << QString() << 960
            << http + QStringList{u"-headers"_qs, u"Authorization: Bearer t0k\r\n"_qs} + formats << w960;
        QTest::newRow("https with address credentials")
            << u"https://192.0.2.7/video"_qs << u"user:p%40ss@"_qs << QString() << QString() << 0
            << https + QStringList{u"-headers"_qs, u"Authorization: Basic dXNlcjpwQHNz\r\n"_qs} + formats
            << w1280;
        QTest::newRow("https with certificates of its own")
            << u"https://192.0.2.7/video"_qs << QString() << QString() << u"/etc/vistrel-test/ca.pem"_qs << 0
            << https + QStringList{u"-ca_file"_qs, u"/etc/vistrel-test/ca.pem"_qs} << w1280;
        QTest::newRow("http without credentials")
            << u"http://192.0.2.7/video"_qs << QString() << QString() << QString() << 0 << http << w1280;
        QTest::newRow("file") << u"/srv/clips/door.mp4"_qs << QString() << u"t0k"_qs << QString() << 0
                              << QStringList{u"-protocol_whitelist"_qs, u"file"_qs} << w1280;
        QTest::newRow("other scheme")
            << u"rtmp://192.0.2.7/live/door"_qs << QString() << QString() << QString() << 0
            << QStringList{u"-protocol_whitelist"_qs, u"rtmp,tcp"_qs} << w1280;
    }

    void arguments()
    {
        QFETCH(QString, address);
        QFETCH(QString, userInfo);
        QFETCH(QString, token);
        QFETCH(QString, caFile);
        QFETCH(int, budget);
        QFETCH(QStringList, middle);
        QFETCH(QString, filter);
        QString own = address;
        own.insert(address.indexOf(u"://") + 3, userInfo);
        CameraSource source = camera(own);
        if (!token.isEmpty())
            m_scope->keychain.set(token, canonicalText(source.id));
        // RTSP (written in lower case) probes one packet and keeps it, and names the picture's stream.
        const bool rtsp = address.startsWith(u"rtsp");
        const QStringList probing =
            rtsp ? QStringList{u"-probesize"_qs, u"32"_qs} : QStringList{u"-fflags"_qs, u"nobuffer"_qs};
        const QStringList picture = rtsp ? QStringList{u"-map"_qs, u"0:v:0"_qs} : QStringList();
        const QStringList expected =
            QStringList{u"-hide_banner"_qs, u"-loglevel"_qs, u"error"_qs, u"-nostdin"_qs} + probing +
            QStringList{u"-flags"_qs, u"low_delay"_qs} + middle + QStringList{u"-i"_qs, address} + picture +
            QStringList{u"-an"_qs,   u"-vf"_qs,  filter,  u"-f"_qs,
                        u"mjpeg"_qs, u"-q:v"_qs, u"5"_qs, u"pipe:1"_qs};
        const QMap<QString, QString> headers =
            address.startsWith(u"http") ? source.headers(m_scope->keychain) : QMap<QString, QString>();
        QCOMPARE(FFmpegProcess::arguments({address, headers, caFile},
                                          budget > 0 ? std::optional<int>(budget) : std::nullopt),
                 expected);
    }

    // How an ended ffmpeg reads: a cause it names on its last line or the line before, else its
    // last line, else its exit code.
    void failureText_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retry");
        const QString untrusted = u"The camera's certificate is not trusted."_qs;
        QTest::newRow("GnuTLS certificate")
            << u"https://127.0.0.1:8443/video: Input/output error"_qs
            << u"[tls @ 0x55d0c8e0a040] Peer certificate failed verification"_qs << untrusted << true;
        QTest::newRow("OpenSSL certificate")
            << u"https://127.0.0.1:8443/video: Input/output error"_qs
            << u"[tls @ 0x55d0c8e0a040] error:0A000086:SSL routines::certificate verify failed"_qs
            << untrusted << true;
        QTest::newRow("playlist refused")
            << u"http://127.0.0.1:8080/index.m3u8: Invalid argument"_qs
            << u"[hls @ 0x55d0c8e0a040] Format not on whitelist 'mpjpeg,mjpeg'"_qs
            << u"This address is a playlist, and with a token or password it plays only as an HLS / video "
               u"URL "
               u"camera."_qs
            << false;
        QTest::newRow("another format refused")
            << u"http://127.0.0.1:8080/x: Invalid argument"_qs
            << u"[sdp @ 0x55d0c8e0a040] Format not on whitelist 'mpjpeg,mjpeg'"_qs
            << u"ffmpeg: http://127.0.0.1:8080/x: Invalid argument."_qs << true;
        QTest::newRow("last line, redacted")
            << u"http://u:secret@127.0.0.1:1/v: Connection refused"_qs << QString()
            << u"ffmpeg: http://127.0.0.1:1/v: Connection refused."_qs << true;
        QTest::newRow("nothing said") << QString() << QString() << u"ffmpeg stopped (code 1)."_qs << true;
    }

    void failureText()
    {
        QFETCH(QString, last);
        QFETCH(QString, before);
        QFETCH(QString, message);
        QFETCH(bool, retry);
        const FFmpegProcess::Failure failure = FFmpegProcess::failure(last, before, 1);
        QCOMPARE(failure.message, message);
        QCOMPARE(failure.retry, retry);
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

    // The line before the last is kept too; ffmpeg's notices that are no failure count as unsaid.
    void lastLineBeforeAndNotices()
    {
        LastLine last(&FFmpegProcess::passingNotice);
        last.update("[tls @ 0x1] Peer certificate failed verification\nhttps://h/v: Input/output error\n");
        QCOMPARE(last.previous(), u"[tls @ 0x1] Peer certificate failed verification"_qs);
        QCOMPARE(last.text(), u"https://h/v: Input/output error"_qs);
        last.update("[rtsp @ 0x2] method SETUP failed: 461 Unsupported transport\n");
        QCOMPARE(last.text(), u"https://h/v: Input/output error"_qs);
        last.update("unfinished");
        QCOMPARE(last.text(), u"unfinished"_qs);
        QCOMPARE(last.previous(), u"https://h/v: Input/output error"_qs);

        LastLine fallback(&FFmpegProcess::passingNotice);
        fallback.update("[rtsp @ 0x2] method SETUP failed: 461 Unsupported transport\n");
        fallback.finish();
        QCOMPARE(fallback.text(), QString()); // then the exit code speaks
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
        QTest::newRow("token with a tab")
            << ffmpeg << m_server.urlText(u"/stream?frames=red"_qs) << u"t0k\tmore"_qs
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
        StatusLog log(*m_controller);
        m_controller->setMaxPixelSize(640);
        m_controller->start(source);
        QTRY_VERIFY_WITH_TIMEOUT(log.sizes.size() >= 3, 20000);
        QCOMPARE(log.sizes.first(), QSize(640, 360));
        QCOMPARE(log.lines, (QStringList{u"connecting"_qs, u"live"_qs}));
        // Once to learn where the address leads, once by ffmpeg; the token both times.
        QCOMPARE(m_server.authorizations(path), (QStringList{u"Bearer t0k"_qs, u"Bearer t0k"_qs}));
    }

    // https: ffmpeg checks the certificate, and so does the look at where the address leads. An
    // untrusted one is named; with the certificate trusted on both sides, the camera plays.
    void certificates()
    {
        MJPEGServer server;
        QVERIFY(server.useTLS());
        QVERIFY(server.start());
        const QString path = u"/stream?frames=blue&count=0&fps=10&t=tls"_qs;
        const CameraSource source = camera(server.urlText(path));
        m_scope->keychain.set(u"t0k"_qs, canonicalText(source.id));
        const StreamStatus untrusted =
            StreamStatus::failed(u"The camera's certificate is not trusted."_qs + kRetry2);

        m_controller->start(source);
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->status(), untrusted, 20000);
        QCOMPARE(server.requests(), 0);

        const auto restore = server.trustCertificate();
        m_scope->services.network.clearConnectionCache(); // it keeps the refused connection's settings
        // Trusted where Vistrel asks, not by ffmpeg: ffmpeg refuses it itself.
        StatusLog refused(*m_controller);
        m_controller->start(source);
        QTRY_COMPARE_WITH_TIMEOUT(refused.lines.size(), 2, 20000);
        QCOMPARE(refused.lines.last(), untrusted.message);
        QCOMPARE(server.requests(path), 1);
        QVERIFY(ffmpegChildren().isEmpty());

        QFile ca(m_dir.filePath(u"ca.pem"_qs));
        QVERIFY(ca.open(QIODevice::WriteOnly) && ca.write(server.certificate()) > 0);
        ca.close();
        m_scope->services.ffmpegCaFile = ca.fileName();
        StatusLog log(*m_controller);
        m_controller->start(source);
        QTRY_VERIFY_WITH_TIMEOUT(log.sizes.size() >= 2, 20000);
        QCOMPARE(m_controller->status(), StreamStatus::live());
        QCOMPARE(server.authorizations(path).mid(1), (QStringList{u"Bearer t0k"_qs, u"Bearer t0k"_qs}));
    }

    // Redirects are followed before ffmpeg starts, under the request policy; ffmpeg follows none.
    // The token goes only to its own origin, and https never goes on to http.
    void redirects()
    {
        const auto redirect = [](const QString& to) {
            return u"/redirect?to="_qs + QString::fromLatin1(QUrl::toPercentEncoding(to));
        };
        const auto withToken = [this](const QString& address) {
            const CameraSource source = camera(address);
            m_scope->keychain.set(u"t0k"_qs, canonicalText(source.id));
            return source;
        };
        const auto playsFrom = [this](MJPEGServer& server, const QString& target) {
            QTRY_COMPARE_WITH_TIMEOUT(m_controller->status(), StreamStatus::live(), 20000);
            QCOMPARE(server.requests(target), 2); // where it leads, then ffmpeg
        };

        const QString home = u"/stream?frames=red&count=0&fps=10&t=home"_qs;
        m_controller->start(withToken(m_server.urlText(redirect(home))));
        playsFrom(m_server, home);
        QCOMPARE(m_server.authorizations(home), (QStringList{u"Bearer t0k"_qs, u"Bearer t0k"_qs}));

        MJPEGServer other; // another port: another origin
        QVERIFY(other.start());
        const QString away = u"/stream?frames=red&count=0&fps=10&t=away"_qs;
        m_controller->start(withToken(m_server.urlText(redirect(other.urlText(away)))));
        playsFrom(other, away);
        QCOMPARE(other.authorizations(away), (QStringList{QString(), QString()}));

        MJPEGServer secure;
        QVERIFY(secure.useTLS());
        QVERIFY(secure.start());
        const auto restore = secure.trustCertificate();
        const QString down = u"/stream?frames=red&count=0&fps=10&t=down"_qs;
        m_controller->start(withToken(secure.urlText(redirect(m_server.urlText(down)))));
        QTRY_COMPARE_WITH_TIMEOUT(
            m_controller->status(),
            StreamStatus::failed(u"The address redirects from https to an unencrypted address."_qs + kRetry2),
            20000);
        QCOMPARE(m_server.requests(down), 0);
        QTRY_VERIFY(ffmpegChildren().isEmpty()); // the run before, reaped
    }

    // With credentials ffmpeg reads no format that asks for more addresses: the segments of a
    // playlist, wherever they are, never get the token. The failure says which kind plays it.
    void playlistWithCredentials()
    {
        MJPEGServer other;
        QVERIFY(other.start());
        const QString segment = other.urlText(u"/jpeg?frame=red&t=segment"_qs);
        const CameraSource source = camera(
            m_server.urlText(u"/playlist?to="_qs + QString::fromLatin1(QUrl::toPercentEncoding(segment))));
        m_scope->keychain.set(u"t0k"_qs, canonicalText(source.id));
        m_controller->start(source);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_controller->status(),
            StreamStatus::failed(u"This address is a playlist, and with a token or password it "
                                 u"plays only as an HLS / video URL camera."_qs),
            20000);
        QVERIFY(m_controller->failureIsFinal());
        QCOMPARE(other.requests(), 0);
    }

    // A server that sends an endless playlist makes ffmpeg allocate without end: the child's data
    // limit ends it, and the camera counts down to its retry.
    void endlessPlaylistIsBounded()
    {
        m_scope->services.ffmpegDataBytes = qint64(160) << 20;
        m_controller->start(camera(m_server.urlText(u"/endless-playlist?t=bounded"_qs)));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->status().kind, StreamStatus::Kind::Failed, 60000);
        QVERIFY2(m_controller->status().message.endsWith(kRetry2),
                 qPrintable(m_controller->status().message));
        QVERIFY(!m_controller->failureIsFinal());
    }

    // An answer that describes a stream on UDP ports cannot make ffmpeg open them: an http address
    // opens only http over TCP.
    void sdpAnswerOpensNoPort()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1),
                                       .ffmpegIdleTimeout = std::chrono::hours(1)};
        const QString address = m_server.urlText(u"/sdp?t=sdp"_qs);
        m_controller->start(camera(address));
        bool listened = false; // on the SDP file's port, 45678
        QTRY_VERIFY_WITH_TIMEOUT(
            (listened |= udpPortOpen(45678), m_controller->status().kind == StreamStatus::Kind::Failed),
            20000);
        QVERIFY(!listened);
        QCOMPARE(m_controller->status().message,
                 u"ffmpeg: "_qs + address + u": Invalid data found when processing input."_qs + kRetry2);
    }

    // A camera that keeps its connection but sends nothing more (one that lost its power or its
    // network) fails after the idle time, and its ffmpeg is ended.
    void silentCameraFails()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1),
                                       .ffmpegIdleTimeout = std::chrono::milliseconds(3000)};
        StatusLog log(*m_controller);
        m_controller->start(
            camera(m_server.urlText(u"/stream?frames=red&count=60&fps=10&end=stall&t=silent"_qs)));
        QTRY_COMPARE_WITH_TIMEOUT(
            m_controller->status(),
            StreamStatus::failed(u"The camera sent nothing for 3 seconds."_qs + kRetry2), 30000);
        QCOMPARE(log.lines.mid(0, 2), (QStringList{u"connecting"_qs, u"live"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(ffmpegChildren().isEmpty(), 10000);
    }

    // A failing address shows ffmpeg's last error line, without the address's credentials, and
    // counts down 2, then 4 seconds.
    void errorLineWithCountdown()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(20)};
        StatusLog log(*m_controller);
        m_controller->start(camera(u"http://user:s3cr3t@127.0.0.1:1/video"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.size() >= 4, 20000);
        m_controller->stop();
        const QString line = u"ffmpeg: http://127.0.0.1:1/video: Connection refused."_qs;
        QCOMPARE(log.lines.mid(0, 4),
                 (QStringList{u"connecting"_qs, line + kRetry2, u"connecting"_qs, line + kRetry4}));
        QVERIFY(!log.lines.join(u'\n').contains(u"s3cr3t"));
    }

    // What real ffmpeg says of common causes comes with a plain hint, kept through the retries;
    // the first picture of a later run ends it.
    void failureHintFromFFmpeg()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(20)};
        StatusLog log(*m_controller);
        m_controller->start(camera(u"http://127.0.0.1:1/video"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(log.failures().size() >= 2, 20000);
        QCOMPARE(m_controller->hint(), std::optional(StreamHint::refused()));
        m_controller->start(camera(m_server.urlText(u"/status?code=404"_qs)));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->hint(), std::optional(StreamHint::notFound()), 20000);
        QTRY_VERIFY(
            m_controller->status().message.startsWith(u"ffmpeg: "_qs)); // the failure follows its hint

        // A hint of an earlier run goes with the first picture.
        m_controller->start(camera(m_server.urlText(u"/stream?frames=red&count=0&fps=10"_qs)));
        m_controller->reporter(m_controller->generation()).setHint(StreamHint::refused());
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->status(), StreamStatus::live(), 20000);
        QTRY_COMPARE(m_controller->hint(), std::optional<StreamHint>());
        m_controller->stop();
    }

    // The causes ffmpeg names, in its words for http, https and rtsp.
    void failureHint_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("before");
        QTest::addColumn<std::optional<StreamHint>>("hint");
        QTest::newRow("refused")
            << u"rtsp://127.0.0.1:1/cam: Connection refused"_qs
            << u"[tcp @ 0x1] Connection to tcp://127.0.0.1:1?timeout=0 failed: Connection refused"_qs
            << std::optional(StreamHint::refused());
        QTest::newRow("http 404") << u"http://h/x: Server returned 404 Not Found"_qs << QString()
                                  << std::optional(StreamHint::notFound());
        QTest::newRow("rtsp 404") << u"rtsp://h/nothere: Server returned 404 Not Found"_qs
                                  << u"[rtsp @ 0x1] method DESCRIBE failed: 404 Not Found"_qs
                                  << std::optional(StreamHint::notFound());
        QTest::newRow("401") << u"rtsp://h/cam: Server returned 401 Unauthorized (authorization failed)"_qs
                             << u"[rtsp @ 0x1] method DESCRIBE failed: 401 Unauthorized"_qs
                             << std::optional(StreamHint::unauthorised());
        QTest::newRow("403") << u"http://h/x: Server returned 403 Forbidden (access denied)"_qs << QString()
                             << std::optional(StreamHint::unauthorised());
        QTest::newRow("timed out") << u"rtsp://10.0.0.9/cam: Connection timed out"_qs << QString()
                                   << std::optional(StreamHint::timedOut());
        QTest::newRow("unknown host")
            << u"http://nosuchhost.invalid/x: Input/output error"_qs
            << u"[tcp @ 0x1] Failed to resolve hostname nosuchhost.invalid: Name or service not known"_qs
            << std::optional(StreamHint::unknownHost());
        QTest::newRow("web page") << u"http://h/html: Invalid data found when processing input"_qs
                                  << QString() << std::optional<StreamHint>();
        QTest::newRow("server error") << u"http://h/x: Server returned 5XX Server Error reply"_qs << QString()
                                      << std::optional<StreamHint>();
        QTest::newRow("certificate: its own text")
            << u"https://h/v: Input/output error"_qs << u"[tls @ 0x1] Peer certificate failed verification"_qs
            << std::optional<StreamHint>();
        QTest::newRow("nothing said") << QString() << QString() << std::optional<StreamHint>();
    }

    void failureHint()
    {
        QFETCH(QString, last);
        QFETCH(QString, before);
        QFETCH(std::optional<StreamHint>, hint);
        QCOMPARE(FFmpegProcess::failure(last, before, 1).hint, hint);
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
        StatusLog log(*m_controller);
        m_controller->setMaxPixelSize(320);
        m_controller->start(camera(u"  "_qs + path + u"\n"_qs));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->status(),
                                  StreamStatus::failed(u"ffmpeg stopped (code 0)."_qs + kRetry2), 20000);
        QVERIFY(!log.sizes.isEmpty());
        QCOMPARE(log.sizes.last(), QSize(320, 240));
        QVERIFY(!m_controller->frame().isNull()); // the last picture stays during the countdown
    }

    // Real RTSP servers of every kind play: TCP first, UDP where the server refuses TCP (its
    // "461" notice is no failure), H.264 or JPEG, with the address's credentials.
    void rtsp_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("credentials");
        QTest::newRow("RTP JPEG") << QStringList() << false;
        QTest::newRow("UDP only") << RTSPServer::udpOnly() << false;
        QTest::newRow("TCP only") << RTSPServer::tcpOnly() << false;
        QTest::newRow("H.264, UDP only") << RTSPServer::h264() + RTSPServer::udpOnly() << false;
        QTest::newRow("password") << RTSPServer::credentials(u"admin"_qs, u"pa ss/wd"_qs) << true;
    }

    void rtsp()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, credentials);
        RTSPServer server;
        if (!server.start(options))
            QSKIP(qPrintable(u"no RTSP server on this machine, so RTSP is not tested: "_qs + server.error()));
        StatusLog log(*m_controller);
        m_controller->start(camera(credentials ? server.url(u"admin"_qs, u"pa ss/wd"_qs) : server.url()));
        QTRY_VERIFY_WITH_TIMEOUT(log.sizes.size() >= 3, 30000);
        QCOMPARE(log.sizes.last(), QSize(320, 240));
        QCOMPARE(log.lines, (QStringList{u"connecting"_qs, u"live"_qs}));
    }

    // An RTSP camera that stops sending and answering, its connection still open (a camera that
    // lost its power or its network), fails after the idle time instead of staying live.
    void rtspCameraGoesSilent()
    {
        RTSPServer server;
        if (!server.start(RTSPServer::stallAfter(std::chrono::milliseconds(8000))))
            QSKIP(qPrintable(u"no RTSP server on this machine, so RTSP is not tested: "_qs + server.error()));
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1),
                                       .ffmpegIdleTimeout = std::chrono::milliseconds(4000)};
        StatusLog recorder(*m_controller);
        m_controller->start(camera(server.url()));
        QTRY_COMPARE_WITH_TIMEOUT(
            m_controller->status(),
            StreamStatus::failed(u"The camera sent nothing for 4 seconds."_qs + kRetry2), 30000);
        QCOMPARE(recorder.lines.mid(0, 2), (QStringList{u"connecting"_qs, u"live"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(ffmpegChildren().isEmpty(), 10000);
    }

    // Stopping terminates the child and reaps it, and nothing more is shown. The stream stalls, so
    // only SIGTERM can end this ffmpeg within the test (no SIGKILL follows).
    void stopTerminates()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1),
                                       .ffmpegKillAfter = std::chrono::hours(1)};
        const QString path = u"/sequence?name=stop&steps=stall"_qs;
        StatusLog log(*m_controller);
        m_controller->start(camera(m_server.urlText(path)));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(path), 2, 20000); // the address's head, then ffmpeg
        QTRY_COMPARE(ffmpegChildren().size(), 1);
        const QList<ProcessList::Child> children = ffmpegChildren();
        QCOMPARE(children.size(), 1);
        m_controller->stop();
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 10000);
        QVERIFY(!ProcessList::exists(children.first().pid));
        QTRY_COMPARE(m_server.closed(path), 2);
        QCoreApplication::processEvents();
        QCOMPARE(log.lines, (QStringList{u"connecting"_qs, u"idle"_qs}));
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
