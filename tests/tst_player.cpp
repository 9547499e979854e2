// HLS and MP4 cameras through the real libmpv, in player children of the built vistrel, against
// a local server with media made by ffmpeg: well-behaved, hostile and broken.

#include "ControllerFixture.h"
#include "MJPEGServer.h"
#include "MediaServer.h"
#include "StatusLog.h"

#include "ProcessList.h"
#include "Stream/Durations.h"

#include "Stream/HLSPlaylist.h"
#include "Stream/PlayerEngine.h"
#include "Stream/PlayerProcess.h"
#include "Stream/PlayerRelay.h"
#include "Stream/PlayerTransport.h"
#include "Stream/StreamController.h"

#include <QNetworkReply>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Player children of this test that have not been reaped (or are still running).
int players()
{
    int count = 0;
    for (const ProcessList::Child& child : ProcessList::childrenOf(::getpid()))
        count += child.program.endsWith(u"vistrel");
    return count;
}

} // namespace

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
            // Made by Vistrel's relay, never by libav itself.
            QVERIFY2(!request.userAgent.startsWith(u"Lavf"), qPrintable(request.userAgent));
        }
        QVERIFY2(paths.contains(u"/clip.m3u8"_qs) && paths.contains(u"/clip0.ts"_qs),
                 qPrintable(paths.join(u' ')));

        controller.stop();
        QVERIFY(!controller.videoOutput().player());
        QVERIFY(!controller.playerReady());
        QCOMPARE(controller.status(), StreamStatus::idle());
        // The child ends with its camera.
        QTRY_COMPARE_WITH_TIMEOUT(players(), 0, 10000);
    }

    // Runs leave nothing behind: no child, no descriptor (channel, pictures' memory, relay).
    void runsLeaveNothingBehind()
    {
        QVERIFY(m_media.start());
        const int files = ProcessList::openFiles();
        for (int run = 0; run < 3; ++run) {
            StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
            controller.start(camera(m_media.urlText(u"/live/long.m3u8"_qs)));
            QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 10000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(players(), 0);
        // The network session's idle connections to the camera are its own to keep.
        m_scope->services.network.clearConnectionCache();
        QTRY_COMPARE_WITH_TIMEOUT(ProcessList::openFiles(), files, 5000);
    }

    // The token goes only to the camera's own origin: neither to segments a playlist names on
    // another one, nor where a redirect leads elsewhere. Every request still passes the relay.
    void theTokenStaysWithItsOrigin_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("segments elsewhere") << u"/other/clip.m3u8"_qs;
        QTest::newRow("redirect elsewhere") << u"/redirect?to=http://localhost:%1/clip.m3u8"_qs;
    }

    void theTokenStaysWithItsOrigin()
    {
        QFETCH(QString, path);
        const QString token = u"t0ken"_qs;
        QVERIFY(m_media.start(token));
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        const CameraSource source = camera(m_media.urlText(path.arg(m_media.url({}).port())));
        m_scope->keychain.set(token, canonicalText(source.id));
        controller.start(source);
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        const auto elsewhere = [this] {
            QList<MediaServer::Request> found;
            for (const auto& request : m_media.requests())
                if (request.host.startsWith(u"localhost"))
                    found.append(request);
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(elsewhere().size() >= 2, 10000);
        for (const auto& request : m_media.requests()) {
            QCOMPARE(request.authorization,
                     request.host.startsWith(u"localhost") ? QString() : u"Bearer "_qs + token);
            QVERIFY2(!request.userAgent.startsWith(u"Lavf"), qPrintable(request.path));
        }
    }

    // A player camera plays http and https addresses only: local files and mpv's own schemes are
    // no cameras.
    void onlyWebAddressesPlay_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("no scheme") << u"127.0.0.1/clip.m3u8"_qs;
        QTest::newRow("file") << u"file:///etc/passwd"_qs;
        QTest::newRow("edl") << u"edl://%0%/etc/passwd"_qs;
        QTest::newRow("rtsp") << u"rtsp://127.0.0.1/stream"_qs;
    }

    void onlyWebAddressesPlay()
    {
        QFETCH(QString, url);
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(camera(url));
        QCOMPARE(controller.status(), StreamStatus::failed(u"The address is not valid."_qs));
        QVERIFY(controller.failureIsFinal());
        QVERIFY(!controller.videoOutput().player());
        QCOMPARE(players(), 0);
    }

    // Hostile and broken servers end in a failure with its countdown, in the request policy's
    // time: nothing hangs, grows or listens.
    void hostileServersFail_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("trickled head") << u"/trickle"_qs << u"The request timed out."_qs;
        QTest::newRow("endless playlist") << u"/endless.m3u8"_qs << u"The answer is too large."_qs;
        QTest::newRow("SDP answer") << u"/sdp"_qs << u"The video could not be opened."_qs;
        QTest::newRow("nothing at all") << u"/stall"_qs << u"The request timed out."_qs;
    }

    void hostileServersFail()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        m_scope->services.durations.responseHeadTimeout = std::chrono::seconds(2);
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(m_media.urlText(path)));
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.size() > 1, 20000);
        QCOMPARE(log.lines[1], message + u" Retrying in 2 s\u2026"_qs);
        QVERIFY(!controller.playerReady());
        // An SDP file would have had libav listen for RTP on its port (5004: 138C).
        QFile udp(u"/proc/net/udp"_qs);
        QVERIFY(udp.open(QIODevice::ReadOnly));
        QVERIFY(!udp.readAll().contains(":138C "));
    }

    // A web server that stops answering mid-stream is noticed: the player fails with its
    // countdown instead of showing its last picture as live.
    void aServerThatFallsSilentIsNoticed()
    {
        m_scope->services.durations.mjpegIdleTimeout = std::chrono::seconds(2);
        m_scope->services.durations.playerSilence = std::chrono::seconds(2);
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(m_media.urlText(u"/live/long.m3u8?silent=3"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains(u"live"_qs), 15000);
        const qsizetype live = log.lines.indexOf(u"live"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.size() > live + 1, 15000);
        const QString message = log.lines[live + 1];
        QVERIFY2(message == u"The request timed out. Retrying in 2 s\u2026"_qs ||
                     message == u"The camera sent nothing for 2 seconds. Retrying in 2 s\u2026"_qs,
                 qPrintable(message));
    }

    // A player child that dies (a crash in a decoder, a kill) is a failure of the player: the
    // camera counts down and plays again.
    void aKilledPlayerFailsAndRetries()
    {
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(m_media.urlText(u"/live/long.m3u8"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        const pid_t child = controller.videoOutput().player()->pid();
        QCOMPARE(::kill(child, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.size() > 3, 5000);
        QCOMPARE(log.lines.mid(0, 4),
                 (QStringList{u"connecting"_qs, u"live"_qs,
                              u"The video player stopped unexpectedly. Retrying in 2 s\u2026"_qs,
                              u"connecting"_qs}));
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        QVERIFY(controller.videoOutput().player()->pid() != child);
        QVERIFY(!ProcessList::exists(child));
    }

    // The picture at the video's own size, asked of the child over its channel: the current one
    // from a child that plays; nothing, once for everyone asking, from one that does not answer
    // in time or goes away meanwhile; never anything after the player stopped.
    void aPictureIsAskedOfTheChild()
    {
        m_scope->services.durations.playerPicture = std::chrono::seconds(1);
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(camera(m_media.urlText(u"/live/long.m3u8"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        QList<QImage> answers;
        const auto ask = [&answers](PlayerProcess* player) {
            player->takePicture({}, [&answers](const QImage& picture) { answers.append(picture); });
        };
        PlayerProcess* player = controller.videoOutput().player();
        // Nobody shows it (no size asked for): still the video's own size.
        QVERIFY(player->drawSize().isEmpty());
        ask(player);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 5000);
        QCOMPARE(answers[0].size(), QSize(320, 180));

        // A child that cannot answer (stopped): nothing once its time is up; its late answer is
        // let go, and the next question has its own.
        QCOMPARE(::kill(player->pid(), SIGSTOP), 0);
        ask(player);
        ask(player);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 5000);
        QVERIFY(answers[1].isNull() && answers[2].isNull());
        QCOMPARE(::kill(player->pid(), SIGCONT), 0);
        ask(player);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 4, 5000);
        QCOMPARE(answers[3].size(), QSize(320, 180));

        // A child that goes away while asked: nothing, with its failure (the player is stopped
        // right after, so no time-out could answer).
        QCOMPARE(::kill(player->pid(), SIGSTOP), 0);
        ask(player);
        QCOMPARE(::kill(player->pid(), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 5, 5000);
        QVERIFY(answers[4].isNull());
        QVERIFY(!controller.hasPicture());

        // Asked, then stopped: never answered.
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 15000);
        ask(controller.videoOutput().player());
        controller.stop();
        QTRY_COMPARE_WITH_TIMEOUT(players(), 0, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(answers.size(), 5);
    }

    // A child that grows beyond its memory limit is ended: a failure with its countdown.
    void aPlayerBeyondItsMemoryLimitFails()
    {
        m_scope->services.playerResidentBytes = 4 << 20; // less than libmpv alone takes
        QVERIFY(m_media.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(m_media.urlText(u"/live/long.m3u8"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.size() > 1, 15000);
        QCOMPARE(log.lines[1], PlayerProcess::memoryText() + u" Retrying in 2 s\u2026"_qs);
    }

    // A player child learns its address over its channel, never from its command line or its
    // environment (which other users may read); it never gets the probe's token. It ends with
    // Vistrel however Vistrel ends: here the probe, killed.
    void thePlayerEndsWithVistrel()
    {
        QVERIFY(m_media.start(u"pr0be-t0ken"_qs));
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"VISTREL_TOKEN"_qs, u"pr0be-t0ken"_qs);
        probe.setProcessEnvironment(environment);
        probe.start(qEnvironmentVariable("VISTREL_BINARY"),
                    {u"--probe"_qs, u"--kind"_qs, u"player"_qs, u"--url"_qs,
                     m_media.urlText(u"/live/long.m3u8"_qs), u"--frames"_qs, u"1000"_qs});
        QVERIFY(probe.waitForStarted(5000));
        QByteArray output;
        QTRY_VERIFY_WITH_TIMEOUT((output += probe.readAllStandardOutput()).contains("player ready"), 20000);
        const auto children = ProcessList::childrenOf(pid_t(probe.processId()));
        QCOMPARE(children.size(), 1);
        const auto read = [&](const char* name) {
            QFile file(u"/proc/%1/%2"_qs.arg(children.first().pid).arg(QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        };
        // The running executable, whatever is installed by now.
        QCOMPARE(read("cmdline"), "/proc/self/exe\0--player\0"_qba);
        QVERIFY(!read("environ").contains("pr0be-t0ken"));
        QVERIFY(m_media.requests().first().authorization.endsWith(u"pr0be-t0ken"_qs));
        ::kill(pid_t(probe.processId()), SIGKILL);
        QVERIFY(probe.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessList::exists(children.first().pid), 5000);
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

    // Failures before readiness: the cause mpv logs (or the relay met), retried on the growing
    // schedule.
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

    // A relay answers only what carries its secret: another local program gets no playlist, no
    // segment and so never the camera's credentials; what it relays has every address rewritten.
    void theRelayLendsNothingWithoutItsSecret()
    {
        QVERIFY(m_media.start(u"s3cret"_qs));
        PlayerRelay relay(m_scope->services.network, m_media.url(u"/clip.m3u8"_qs),
                          {{u"Authorization"_qs, u"Bearer s3cret"_qs}},
                          {std::chrono::seconds(5), std::chrono::seconds(5)});
        QVERIFY(relay.listen());
        const QByteArray entry = relay.entry();
        const auto get = [this](const QByteArray& address) {
            std::unique_ptr<QNetworkReply> reply(
                m_scope->services.network.get(QNetworkRequest(QUrl::fromEncoded(address))));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            [&] { QVERIFY(finished.wait(10000)); }();
            return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                  reply->readAll());
        };

        const QByteArray secret = entry.split('/')[3];
        QByteArray guessed = entry;
        guessed.replace(secret, QByteArray(secret.size(), '0'));
        QCOMPARE(get(guessed).first, 404);
        QCOMPARE(get(entry.left(entry.indexOf(secret)) + "clip.m3u8").first, 404);
        QVERIFY(m_media.requests().isEmpty());

        const auto [status, playlist] = get(entry);
        QCOMPARE(status, 200);
        QCOMPARE(m_media.requests().size(), 1);
        QCOMPARE(m_media.requests().first().authorization, u"Bearer s3cret"_qs);
        for (const QByteArray& line : playlist.split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith('#') ||
                         line.startsWith(entry.left(entry.indexOf(secret) + secret.size())),
                     line.constData());
        QVERIFY(playlist.contains("/clip0.ts"));

        // A query the player adds goes on with the address's own.
        const QByteArray target = entry.mid(entry.indexOf(secret) - 1);
        QCOMPARE(relay.address(target + "?_HLS_msn=4"), m_media.url(u"/clip.m3u8?_HLS_msn=4"_qs));
        QCOMPARE(
            relay.address(relay.relayed(m_media.url(u"/a?x=1"_qs)).mid(entry.indexOf(secret) - 1) + "?y=2"),
            m_media.url(u"/a?x=1&y=2"_qs));
    }

    void playlistsAreRewritten_data()
    {
        QTest::addColumn<QByteArray>("playlist");
        QTest::addColumn<QByteArray>("rewritten");
        QTest::newRow("segments near and far")
            << QByteArray("#EXTM3U\r\n#EXTINF:1,\r\nseg0.ts\r\n /abs/seg1.ts \nhttp://other:81/seg2.ts\n")
            << QByteArray("#EXTM3U\n#EXTINF:1,\n<https://cam/live/seg0.ts>\n<https://cam/abs/seg1.ts>\n"
                          "<http://other:81/seg2.ts>\n\n");
        QTest::newRow("addresses in tags")
            << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",IV=0x1\n#EXT-X-MAP:URI=\"init.mp4\"\n"
                          "#EXT-X-FOO:XURI=\"kept\"\n#EXT-X-BAR:URI=\"unclosed\n")
            << QByteArray("#EXT-X-KEY:METHOD=AES-128,URI=\"<https://cam/live/k.bin>\",IV=0x1\n"
                          "#EXT-X-MAP:URI=\"<https://cam/live/init.mp4>\"\n#EXT-X-FOO:XURI=\"kept\"\n"
                          "#EXT-X-BAR:URI=\"unclosed\n\n");
    }

    void playlistsAreRewritten()
    {
        QFETCH(QByteArray, playlist);
        QFETCH(QByteArray, rewritten);
        const QByteArray out =
            HLSPlaylist::rewrite(playlist, QUrl(u"https://cam/live/index.m3u8"_qs),
                                 [](const QUrl& url) { return '<' + url.toEncoded() + '>'; });
        QCOMPARE(out, rewritten);
        QVERIFY(HLSPlaylist::looksLikePlaylist("\xEF\xBB\xBF #EXTM3U\n"));
        QVERIFY(!HLSPlaylist::looksLikePlaylist(QByteArray("\x00\x00\x00\x18"
                                                           "ftypmp42",
                                                           12)));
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
