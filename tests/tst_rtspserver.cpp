#include "ProcessRun.h"
#include "RTSPServer.h"

#include <QtTest>

using namespace std::chrono_literals;

namespace {

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs an ffmpeg tool and waits (bounded) for it to end.
Run run(const QString& program, const QStringList& arguments)
{
    const ProcessRun finished = ProcessRun::of(program, arguments);
    return {finished.exitCode, QString::fromUtf8(finished.out).trimmed(),
            QString::fromUtf8(finished.err).trimmed()};
}

} // namespace

// The test RTSP server's modes, checked with ffmpeg's own tools: tests of the ffmpeg kind rely on
// them, and a mode that did nothing (a server still taking TCP, or taking anyone) would let
// those tests pass without testing anything.
class TestRTSPServer : public QObject {
    Q_OBJECT

    QString m_missing; // why the server or ffmpeg cannot run here, if they cannot

private slots:
    void initTestCase()
    {
        RTSPServer server;
        if (QStandardPaths::findExecutable(u"ffmpeg"_qs).isEmpty() ||
            QStandardPaths::findExecutable(u"ffprobe"_qs).isEmpty())
            m_missing = u"ffmpeg is not installed"_qs;
        else if (!server.start())
            m_missing = u"no RTSP server on this machine: "_qs + server.error();
    }

    // What ffprobe finds at the server's address, asking for one transport: the streams' codecs,
    // or the error that ends it.
    void modes_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("transport");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("plays");
        QTest::addColumn<QString>("expected"); // the codecs, one a line, or a part of the error

        const QString user = u"viewer"_qs;
        const QString password = u"p@ss:w/rd %"_qs;
        const QStringList digest = RTSPServer::credentials(user, password);
        const QStringList basic = RTSPServer::credentials(user, password, RTSPServer::Auth::Basic);
        const QString refused = u"461 Unsupported transport"_qs;
        const QString unauthorized = u"401 Unauthorized"_qs;
        const auto row = [](const char* name, const QStringList& options, const QString& transport,
                            const QString& user, const QString& password, bool plays,
                            const QString& expected) {
            QTest::newRow(name) << options << transport << user << password << plays << expected;
        };
        row("JPEG by default", {}, u"tcp"_qs, {}, {}, true, u"mjpeg"_qs);
        row("H.264", RTSPServer::h264(), u"udp"_qs, {}, {}, true, u"h264"_qs);
        row("with audio", RTSPServer::h264() + RTSPServer::audio(), u"tcp"_qs, {}, {}, true,
            u"h264\npcm_mulaw"_qs);
        row("UDP only refuses TCP", RTSPServer::udpOnly(), u"tcp"_qs, {}, {}, false, refused);
        row("UDP only plays UDP", RTSPServer::udpOnly(), u"udp"_qs, {}, {}, true, u"mjpeg"_qs);
        row("TCP only refuses UDP", RTSPServer::tcpOnly(), u"udp"_qs, {}, {}, false, refused);
        row("TCP only plays TCP", RTSPServer::tcpOnly(), u"tcp"_qs, {}, {}, true, u"mjpeg"_qs);
        row("Digest", digest, u"tcp"_qs, user, password, true, u"mjpeg"_qs);
        row("Digest, wrong password", digest, u"tcp"_qs, user, u"p@ss:w/rd"_qs, false, unauthorized);
        row("Digest, none", digest, u"tcp"_qs, {}, {}, false, unauthorized);
        row("Basic", basic, u"tcp"_qs, user, password, true, u"mjpeg"_qs);
        row("Basic, wrong user", basic, u"tcp"_qs, u"viewer2"_qs, password, false, unauthorized);
    }

    void modes()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, transport);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, plays);
        QFETCH(QString, expected);
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        RTSPServer server;
        QVERIFY2(server.start(options), qPrintable(server.error()));
        const QString url = user.isEmpty() ? server.url() : server.url(user, password);
        // The codecs come from the session description; reading one packet is enough.
        const Run probe = run(u"ffprobe"_qs, {u"-v"_qs, u"error"_qs, u"-rtsp_transport"_qs, transport,
                                              u"-probesize"_qs, u"32"_qs, u"-show_entries"_qs,
                                              u"stream=codec_name"_qs, u"-of"_qs, u"csv=p=0"_qs, url});
        if (plays) {
            QVERIFY2(probe.exitCode == 0, qPrintable(probe.err));
            QCOMPARE(probe.out, expected);
        } else {
            QVERIFY2(probe.exitCode > 0, qPrintable(probe.out));
            QVERIFY2(probe.err.contains(expected), qPrintable(probe.err));
        }
    }

    // Some time after PLAY the server sends nothing more and keeps the connection: ffmpeg
    // receives no more bytes and goes on waiting, as with a camera that lost power. Over TCP the
    // pictures come in the RTSP connection, over UDP beside it.
    void stall_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("TCP") << u"tcp"_qs;
        QTest::newRow("UDP") << u"udp"_qs;
    }

    void stall()
    {
        QFETCH(QString, transport);
        if (!m_missing.isEmpty())
            QSKIP(qPrintable(m_missing));
        RTSPServer server;
        QVERIFY2(server.start(RTSPServer::stallAfter(1500ms)), qPrintable(server.error()));
        QProcess ffmpeg;
        qint64 received = 0;
        connect(&ffmpeg, &QProcess::readyReadStandardOutput, this,
                [&] { received += ffmpeg.readAllStandardOutput().size(); });
        // Each JPEG as it comes, untouched, so that standard output shows what arrives.
        ffmpeg.start(u"ffmpeg"_qs, {u"-nostdin"_qs, u"-v"_qs, u"error"_qs, u"-probesize"_qs, u"32"_qs,
                                    u"-rtsp_transport"_qs, transport, u"-i"_qs, server.url(), u"-c:v"_qs,
                                    u"copy"_qs, u"-f"_qs, u"mjpeg"_qs, u"pipe:1"_qs});
        auto end = qScopeGuard([&] {
            ffmpeg.kill();
            ffmpeg.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(received > 0, 20000);

        // The pictures stop: a second without any, within ten.
        QElapsedTimer quiet;
        QDeadlineTimer deadline(10000);
        qint64 last = received;
        quiet.start();
        while (quiet.elapsed() < 1000 && !deadline.hasExpired()) {
            QTest::qWait(100);
            if (received != last) {
                last = received;
                quiet.restart();
            }
        }
        QVERIFY2(quiet.elapsed() >= 1000, "the server kept sending");
        // And nothing comes later either, while ffmpeg waits on the open connection (were it
        // closed, ffmpeg would end at once).
        QTest::qWait(2000);
        QCOMPARE(received, last);
        QCOMPARE(ffmpeg.state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestRTSPServer)
#include "tst_rtspserver.moc"
