// HLS and MP4 cameras through the real libmpv against a local server with media made by ffmpeg.

#include "ControllerFixture.h"
#include "MJPEGServer.h"
#include "MediaServer.h"
#include "StatusLog.h"

#include "Stream/Durations.h"
#include "Stream/PlayerEngine.h"
#include "Stream/PlayerTransport.h"
#include "Stream/StreamController.h"

#include <QtTest>

class TestPlayer : public ControllerFixture {
    Q_OBJECT

    MediaServer m_media;

    CameraSource camera(const QString& url)
    {
        CameraSource source;
        source.id = QUuid::createUuid();
        source.name = u"Player"_qs;
        source.kind = SourceKind::Player;
        source.url = url;
        return source;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_media.makeHLS(u"clip"_qs, {320, 180}, 3), "ffmpeg (with libx264) makes the HLS stream");
        QVERIFY(m_media.makeHLS(u"long"_qs, {320, 180}, 30, {}, 5));
        QVERIFY(m_media.makeMp4(u"clip"_qs, {320, 180}, 1));
    }

    void init()
    {
        // One "second" of the retry schedule is 20 ms here.
        setUp({.retryUnit = std::chrono::milliseconds(20)});
    }

    void cleanup()
    {
        tearDown();
        m_media.stop();
    }

    // The camera's token goes with every request, playlist and segments alike, even with a comma.
    void hlsCarriesTheTokenOnEveryRequest()
    {
        const QString token = u"s3cret,with=comma"_qs;
        QVERIFY(m_media.start(token));
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        const CameraSource source = camera(u"  "_qs + m_media.urlText(u"/clip.m3u8"_qs) + u" "_qs);
        m_scope->keychain.set(token, canonicalText(source.id));
        QSignalSpy aspect(&controller, &StreamController::aspectChanged);

        controller.start(source);
        QVERIFY(controller.videoOutput().player());
        QCOMPARE(controller.status(), StreamStatus::connecting());
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        QCOMPARE(controller.status(), StreamStatus::live());
        QVERIFY(controller.frame().isNull());

        QTRY_VERIFY_WITH_TIMEOUT(m_media.requests().size() >= 3, 10000);
        QStringList paths;
        for (const auto& request : m_media.requests()) {
            paths.append(request.path);
            QCOMPARE(request.authorization, u"Bearer "_qs + token);
        }
        QVERIFY2(paths.contains(u"/clip.m3u8"_qs) && paths.contains(u"/clip0.ts"_qs),
                 qPrintable(paths.join(u' ')));

        controller.stop();
        QVERIFY(!controller.videoOutput().player());
        QVERIFY(!controller.playerReady());
        QCOMPARE(controller.status(), StreamStatus::idle());
    }

    // An MP4 file gives its picture's ratio, and keeps its last picture, live, once it has ended.
    void mp4SetsTheAspectAndStaysLiveAtItsEnd()
    {
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        QSignalSpy ready(&controller, &StreamController::playerReadyChanged);
        controller.start(camera(m_media.urlText(u"/clip.mp4"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(QString::number(controller.aspect(), 'f', 4), u"1.7778"_qs, 5000);
        // The one-second file plays to its end: nothing changes.
        QTRY_VERIFY_WITH_TIMEOUT(m_media.requests().size() >= 1, 5000);
        QTest::qWait(2500); // the clip's own length: there is no event for "nothing happened"
        QVERIFY(controller.playerReady());
        QCOMPARE(controller.status(), StreamStatus::live());
        QCOMPARE(ready.count(), 1);
    }

    // Failures before readiness: the cause mpv logs, retried on the growing schedule; an address
    // without a scheme is final.
    void failuresAreRetriedWithAGrowingCountdown()
    {
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(m_media.urlText(u"/status/404"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(
            log.lines.contains(u"Address not found (HTTP 404). Retrying in 4 s\u2026"_qs), 20000);
        QVERIFY2(log.lines.indexOf(u"Address not found (HTTP 404). Retrying in 2 s\u2026"_qs) <
                     log.lines.indexOf(u"Address not found (HTTP 404). Retrying in 4 s\u2026"_qs),
                 qPrintable(log.lines.join(u" | ")));
        QVERIFY(!controller.playerReady());
        controller.stop();

        // Seen through the log: the countdown moves on within a second, which a slow (sanitizer)
        // build may not look at in time.
        StreamController unreachable(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog unreachableLog(unreachable);
        unreachable.start(camera(u"http://127.0.0.1:9/nothing.m3u8"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(
            unreachableLog.lines.contains(u"Connection refused. Retrying in 2 s\u2026"_qs), 15000);
        unreachable.stop();

        StreamController invalid(m_scope->settings(), m_scope->keychain, m_scope->services);
        invalid.start(camera(u"127.0.0.1/clip.m3u8"_qs));
        QCOMPARE(invalid.status(), StreamStatus::failed(u"The address is not valid."_qs));
        QVERIFY(invalid.failureIsFinal());
        QVERIFY(!invalid.videoOutput().player());
    }

    // libav logs for one player of the process only: with several at once (a grid), each still
    // shows its own cause, never another's.
    void playersSideBySideShowTheirOwnCause()
    {
        QVERIFY(m_media.start());
        StreamController missing(m_scope->settings(), m_scope->keychain, m_scope->services);
        StreamController broken(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog missingLog(missing);
        StatusLog brokenLog(broken);
        missing.start(camera(m_media.urlText(u"/status/404"_qs)));
        broken.start(camera(m_media.urlText(u"/status/500"_qs)));
        const auto firstFailure = [](const StatusLog& log) {
            return log.lines.size() > 1 ? log.lines[1] : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!firstFailure(missingLog).isEmpty() && !firstFailure(brokenLog).isEmpty(),
                                 15000);
        QCOMPARE(firstFailure(missingLog), u"Address not found (HTTP 404). Retrying in 2 s\u2026"_qs);
        QCOMPARE(firstFailure(brokenLog),
                 u"The server returned an error (HTTP 500). Retrying in 2 s\u2026"_qs);
    }

    // Readiness takes over from a picture stream of the same run (its owner closes the stream:
    // see the Home Assistant tests).
    void readinessTakesOverFromThePictureStream()
    {
        MJPEGServer mjpeg;
        QVERIFY(mjpeg.start());
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        CameraSource source = camera(mjpeg.urlText(u"/stream?count=0&fps=5"_qs));
        source.kind = SourceKind::MJPEG;
        controller.start(source);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.frame().isNull(), 10000);
        QCOMPARE(mjpeg.closed(u"/stream"_qs), 0);

        PlayerTransport player(m_media.url(u"/clip.m3u8"_qs), {}, m_scope->services,
                               controller.reporter(controller.generation()), {});
        player.start();
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        QVERIFY(controller.frame().isNull());
        QCOMPARE(controller.status(), StreamStatus::live());
        // Pictures still on their way are ignored while the player shows.
        controller.reporter(controller.generation()).deliver(QImage(8, 8, QImage::Format_RGB32));
        QVERIFY(controller.frame().isNull());
    }

    // With a hook, a failure is the hook's alone: no status, no retry. Before and after readiness.
    void theHookDecides()
    {
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        CameraSource source = camera(u"http://127.0.0.1:9/unused"_qs);
        source.kind = SourceKind::HomeAssistant; // a kind whose own start leaves the player to us
        controller.start(source);
        const StreamStatus before = controller.status();
        StatusLog log(controller);
        int calls = 0;
        auto player = std::make_unique<PlayerTransport>(
            m_media.url(u"/status/404"_qs), QMap<QString, QString>(), m_scope->services,
            controller.reporter(controller.generation()), PlayerTransport::Hooks{{}, [&] { ++calls; }});
        player->start();
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 15000);
        QCOMPARE(controller.status(), before);
        QVERIFY(log.lines.isEmpty());
        QVERIFY(!controller.videoOutput().player());

        // After readiness: a live stream that goes away calls the hook too.
        player = std::make_unique<PlayerTransport>(
            m_media.url(u"/live/long.m3u8?life=3"_qs), QMap<QString, QString>(), m_scope->services,
            controller.reporter(controller.generation()), PlayerTransport::Hooks{{}, [&] { ++calls; }});
        player->start();
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 30000);
        QVERIFY(!controller.playerReady());
        QVERIFY(!controller.videoOutput().player());
        QTest::qWait(100); // a retry would have started by now (20 ms units)
        QCOMPARE(log.lines, QStringList{u"live"_qs});
    }

    // Once ready, a live stream that ends is a failure with a countdown, then a retry.
    void aLiveStreamThatEndsFailsAndRetries()
    {
        QVERIFY(m_media.start());
        m_scope->services.durations.retryUnit = std::chrono::milliseconds(500);
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(m_media.urlText(u"/live/long.m3u8?life=3"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(controller.status().kind == StreamStatus::Kind::Failed, 30000);
        QVERIFY(!controller.playerReady());
        QVERIFY2(controller.status().message.endsWith(u" Retrying in 2 s\u2026"_qs),
                 qPrintable(controller.status().message));
        // The retry asks again (and, the stream being gone for good, fails again).
        const qsizetype asked = m_media.requests().size();
        QTRY_VERIFY_WITH_TIMEOUT(m_media.requests().size() > asked, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.last().endsWith(u" Retrying in 4 s\u2026"_qs), 15000);
    }

    // A restart silences the old player: its failure or readiness never shows.
    void aRestartSilencesTheOldPlayer()
    {
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        QSignalSpy ready(&controller, &StreamController::playerReadyChanged);
        controller.start(camera(m_media.urlText(u"/status/404"_qs)));
        controller.start(camera(m_media.urlText(u"/stall"_qs)));
        controller.start(camera(m_media.urlText(u"/clip.mp4"_qs)));
        controller.start(camera(m_media.urlText(u"/status/500"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(controller.status().kind == StreamStatus::Kind::Failed, 15000);
        QTest::qWait(300);
        for (const QString& line : log.lines)
            QVERIFY2(line == u"connecting" || line.startsWith(u"The server returned an error (HTTP 500)."),
                     qPrintable(line));
        QCOMPARE(ready.count(), 0);
    }

    // Letting go of a player whose server never answers does not wait for it.
    void destroyingNeverWaitsForTheNetwork()
    {
        QVERIFY(m_media.start());
        auto controller =
            std::make_unique<StreamController>(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller->start(camera(m_media.urlText(u"/stall"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(!m_media.requests().isEmpty(), 10000);
        QElapsedTimer clock;
        clock.start();
        controller.reset();
        QVERIFY2(clock.elapsed() < 2000, "the server stalls for a minute");
        QVERIFY(m_scope->services.workers.waitForAll(std::chrono::seconds(20)));
    }

    void causesFromMpvsLog_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("cause");
        QTest::newRow("404") << u"http: HTTP error 404 Not Found"_qs << u"Address not found (HTTP 404)."_qs;
        QTest::newRow("401") << u"HTTP error 401 Unauthorized"_qs
                             << u"Not authorized (HTTP 401). A token or username/password is needed."_qs;
        QTest::newRow("refused") << u"tcp: Connection to tcp://127.0.0.1:9 failed: Connection refused"_qs
                                 << u"Connection refused."_qs;
        QTest::newRow("no name")
            << u"tcp: Failed to resolve hostname cam.invalid: Name or service not known"_qs
            << u"The server's name could not be resolved."_qs;
        QTest::newRow("tls") << u"tls: The certificate is NOT trusted."_qs
                             << u"The server's certificate is not trusted."_qs;
        QTest::newRow("other") << u"Failed to recognize file format."_qs << QString();
    }

    void causesFromMpvsLog()
    {
        QFETCH(QString, line);
        QFETCH(QString, cause);
        QCOMPARE(PlayerEngine::causeFromLog(line).value_or(QString()), cause);
    }
};

QTEST_MAIN(TestPlayer)
#include "tst_player.moc"
