// Home Assistant cameras in the stream controller, against a Home Assistant server on 127.0.0.1
// and the real libmpv: the proxy picture at once, the HLS player taking over, the fall-backs and
// the schedule of new tries.

#include "ControllerFixture.h"
#include "HomeAssistantServer.h"
#include "StatusLog.h"
#include "TestCameras.h"

#include "Stream/PlayerProcess.h"
#include "Stream/StreamController.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>

namespace {

const QColor kVideo(40, 90, 210);

bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// When each WebSocket connection to the server opened, in ms since the log began.
struct OpenTimes : QObject {
    explicit OpenTimes(HomeAssistantServer& server)
    {
        clock.start();
        QObject::connect(&server, &HomeAssistantServer::event, this, [this](const QString& line) {
            if (line == u"ws open")
                times.append(clock.elapsed());
        });
    }
    QElapsedTimer clock;
    QList<qint64> times;
};

} // namespace

class TestHomeAssistantStream : public ControllerFixture {
    Q_OBJECT

    // A Home Assistant camera of the server, its token stored.
    CameraSource camera(const HomeAssistantServer& server, const QString& token = u"secret-token"_qs)
    {
        CameraSource source =
            cameraRecord(SourceKind::HomeAssistant, server.baseText() + u"/"_qs, u"Porch"_qs);
        source.entity = u"camera.porch"_qs;
        m_scope->keychain.set(token, canonicalText(source.id));
        return source;
    }

private slots:
    void init()
    {
        // Short waits: one controller retry "second" is 50 ms, one Home Assistant pause unit 300 ms.
        setUp({.retryUnit = std::chrono::milliseconds(50),
               .playlistWait = std::chrono::milliseconds(600),
               .playlistPoll = std::chrono::milliseconds(100),
               .homeAssistantRetryUnit = std::chrono::milliseconds(300)});
    }

    void cleanup() { tearDown(); }

    // What is missing is said in the order the editor asks for it, and nothing is retried.
    void missingSettings_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing") << QString() << QString() << QString()
                                 << u"The Home Assistant address is not valid."_qs;
        QTest::newRow("no scheme") << u"ha.local:8123"_qs << u"camera.porch"_qs << u"t"_qs
                                   << u"The Home Assistant address is not valid."_qs;
        QTest::newRow("no entity") << u"http://127.0.0.1:9"_qs << QString() << QString()
                                   << u"Pick a camera in Settings."_qs;
        QTest::newRow("empty entity")
            << u"http://127.0.0.1:9"_qs << u""_qs << u"t"_qs << u"Pick a camera in Settings."_qs;
        QTest::newRow("no token") << u"http://127.0.0.1:9"_qs << u"camera.porch"_qs << QString()
                                  << u"A Home Assistant token is needed."_qs;
        QTest::newRow("empty token") << u"http://127.0.0.1:9"_qs << u"camera.porch"_qs << u""_qs
                                     << u"A Home Assistant token is needed."_qs;
    }
    void missingSettings()
    {
        QFETCH(QString, url);
        QFETCH(QString, entity);
        QFETCH(QString, token);
        QFETCH(QString, message);
        CameraSource source = cameraRecord(SourceKind::HomeAssistant, url);
        if (!entity.isNull())
            source.entity = entity;
        if (!token.isNull())
            m_scope->keychain.set(token, canonicalText(source.id));
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(source);
        QCOMPARE(controller.status(), StreamStatus::failed(message));
        QVERIFY(controller.failureIsFinal());
        QVERIFY(!controller.retryDue());
    }

    // The proxy's picture first; once the playlist is served the player takes over and the proxy
    // connection closes. With a prefix, REST and proxy go under it, the WebSocket to the host.
    void proxyFirstThenThePlayer_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("server at the root") << QString();
        QTest::newRow("server under a path") << u"/ha"_qs;
    }
    void proxyFirstThenThePlayer()
    {
        QFETCH(QString, prefix);
        m_scope->services.durations.playlistWait = std::chrono::seconds(10);
        HomeAssistantServer server;
        server.prefix = prefix;
        server.readyAfter = 1.0;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.makeVideo(kVideo));
        QVERIFY(server.start());

        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        QSignalSpy hls(&controller, &StreamController::hlsURLChanged);
        controller.start(camera(server));
        QCOMPARE(controller.status(), StreamStatus::connecting());

        QTRY_VERIFY_WITH_TIMEOUT(!controller.frame().isNull(), 10000);
        QVERIFY(near(controller.frame().pixelColor(10, 10), server.proxyColour));
        QCOMPARE(controller.status(), StreamStatus::live());
        QVERIFY(!controller.playerReady());

        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 20000);
        QCOMPARE(controller.status(), StreamStatus::live());
        QVERIFY(controller.frame().isNull());
        const QString proxyPath = prefix + u"/api/camera_proxy_stream/camera.porch"_qs;
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(proxyPath), 1, 5000);
        QCOMPARE(server.requests(proxyPath), 1);

        QCOMPARE(hls.count(), 1);
        const QString url = controller.hlsURL().value_or(QUrl()).toString();
        QVERIFY2(url.startsWith(server.url(u"/api/hls/"_qs).toString()) &&
                     url.endsWith(u"/master_playlist.m3u8"),
                 qPrintable(url));
        QCOMPARE(server.closeCodes(), QStringList{u"1001"_qs});

        // The token goes as a Bearer token to the proxy and the state, never to the stream.
        for (const HomeAssistantServer::Request& request : server.requests()) {
            if (request.path.startsWith(u"/api/hls/"))
                QVERIFY2(request.authorization.isEmpty(), qPrintable(request.path));
            else
                QVERIFY2(request.path.startsWith(prefix + u"/api/"_qs) &&
                             request.authorization == u"Bearer secret-token",
                         qPrintable(request.path));
            QVERIFY(!request.path.endsWith(u"/api/websocket"));
        }
        QCOMPARE(server.requests(prefix + u"/api/states/camera.porch"_qs), 1);

        controller.stop();
        QVERIFY(!controller.videoOutput().player());
        QCOMPARE(controller.hlsURL(), std::nullopt);
        QCOMPARE(controller.status(), StreamStatus::idle());
    }

    // The picture to save is the proxy's while the proxy shows and the player's once it shows,
    // each at its own size and turned as shown.
    void thePictureSavedIsTheOneShown()
    {
        m_scope->services.durations.playlistWait = std::chrono::seconds(10);
        HomeAssistantServer server;
        server.readyAfter = 1.0;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.makeVideo(kVideo, {256, 144}));
        QVERIFY(server.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        CameraSource source = camera(server);
        source.rotation = 90;
        controller.start(source);
        const auto take = [&controller] {
            std::optional<QImage> taken;
            controller.requestPicture([&taken](const QImage& picture) { taken = picture; });
            [&] { QTRY_VERIFY_WITH_TIMEOUT(taken, 10000); }();
            return taken.value_or(QImage());
        };
        QTRY_VERIFY_WITH_TIMEOUT(controller.hasPicture(), 10000);
        QVERIFY(!controller.playerReady());
        const QImage proxy = take();
        QCOMPARE(proxy.size(), QSize(180, 320));
        QVERIFY(near(proxy.pixelColor(90, 160), server.proxyColour));

        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 20000);
        QVERIFY(controller.hasPicture());
        const QImage video = take();
        QCOMPARE(video.size(), QSize(144, 256));
        QVERIFY2(near(video.pixelColor(72, 128), kVideo), qPrintable(video.pixelColor(72, 128).name()));
    }

    // When HLS cannot be had the proxy stays, and HLS is asked again after 1, 2, 3 and 4 pause
    // units, then never again in this run.
    void noStreamStaysOnTheProxy_data()
    {
        QTest::addColumn<int>("stream");
        QTest::addColumn<int>("playlistMs"); // what one attempt spends waiting for the playlist
        QTest::newRow("stream error") << int(HomeAssistantServer::Stream::Error) << 0;
        QTest::newRow("no url") << int(HomeAssistantServer::Stream::NoURL) << 0;
        QTest::newRow("playlist never served") << int(HomeAssistantServer::Stream::Never) << 600;
        QTest::newRow("playlist on another port") << int(HomeAssistantServer::Stream::Elsewhere) << 0;
    }
    void noStreamStaysOnTheProxy()
    {
        QFETCH(int, stream);
        QFETCH(int, playlistMs);
        HomeAssistantServer server;
        server.entities = {{u"camera.porch"_qs, u"idle"_qs, u"0123abcd"_qs,
                            HomeAssistantServer::Stream(stream), u"Camera is off"_qs}};
        QVERIFY(server.start());
        OpenTimes opened(server);

        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(server));
        QTRY_VERIFY_WITH_TIMEOUT(!controller.frame().isNull(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(opened.times.size(), 5, 20000);
        const qint64 unit = 300;
        for (int k = 1; k < 5; ++k) {
            const qint64 gap = opened.times[k] - opened.times[k - 1];
            QVERIFY2(gap >= k * unit + playlistMs - 30 && gap < k * unit + playlistMs + 1500,
                     qPrintable(u"attempt %1 came %2 ms after the one before"_qs.arg(k).arg(gap)));
        }
        // No sixth attempt; the proxy picture stays, live, all along.
        QTest::qWait(int(5 * unit + playlistMs));
        QCOMPARE(opened.times.size(), 5);
        QCOMPARE(log.lines, (QStringList{u"connecting"_qs, u"live"_qs}));
        QVERIFY(!controller.videoOutput().player());
        QCOMPARE(controller.hlsURL(), std::nullopt);
        QCOMPARE(server.closed(u"/api/camera_proxy_stream/"_qs), 0);
        QCOMPARE(server.closeCodes(), QStringList(5, u"1001"_qs));
        // A playlist never had (not even one on another server's port) is never asked for.
        if (playlistMs == 0)
            QCOMPARE(server.requests(u"/api/hls/"_qs), 0);
    }

    // Closing the popover during a pause drops the attempt due; starting again begins at once.
    void stopDuringAPauseCancelsTheAttempt()
    {
        HomeAssistantServer server;
        server.entities = {
            {u"camera.porch"_qs, u"idle"_qs, u"0123abcd"_qs, HomeAssistantServer::Stream::Error}};
        QVERIFY(server.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        const CameraSource source = camera(server);
        controller.start(source);
        QTRY_COMPARE_WITH_TIMEOUT(server.closeCodes().size(), 1, 10000);
        controller.stop();
        QTest::qWait(600); // two pause units: the first retry would have come by now
        QCOMPARE(server.webSocketsOpened(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(u"/api/camera_proxy_stream/"_qs), 1, 5000);

        QElapsedTimer clock;
        clock.start();
        controller.start(source);
        QTRY_COMPARE_WITH_TIMEOUT(server.webSocketsOpened(), 2, 10000);
        QVERIFY2(clock.elapsed() < 250, qPrintable(QString::number(clock.elapsed())));
    }

    // An offline entity: the proxy goes, the run fails with the countdown and starts again.
    void offlineEntity_data()
    {
        QTest::addColumn<QString>("state");
        QTest::newRow("unavailable") << u"unavailable"_qs;
        QTest::newRow("unknown") << u"unknown"_qs;
    }
    void offlineEntity()
    {
        QFETCH(QString, state);
        HomeAssistantServer server;
        server.entities = {{u"camera.porch"_qs, state}};
        QVERIFY(server.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(server));
        const QString offline =
            u"Home Assistant reports this camera as offline ("_qs + state + u"). Retrying in 2 s\u2026"_qs;
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains(offline), 10000);
        QVERIFY(!controller.failureIsFinal());
        // The countdown's end starts a new run, which asks again and finds the camera still offline.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests(u"/api/states/camera.porch"_qs) >= 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains(u"Home Assistant reports this camera as offline ("_qs +
                                                    state + u"). Retrying in 4 s\u2026"_qs),
                                 10000);
        controller.stop();
        QCOMPARE(server.webSocketsOpened(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(u"/api/camera_proxy_stream/"_qs),
                                  server.requests(u"/api/camera_proxy_stream/"_qs), 5000);
    }

    // A switched-off camera: the proxy refuses (503) and the state says "unavailable". Whichever
    // comes first, each attempt is one failure, shown with the offline text, so the countdown
    // grows 2, 4, 8 s over three attempts.
    void switchedOffCameraCountsOnce()
    {
        HomeAssistantServer server;
        server.proxyStatus = 503;
        server.entities = {{u"camera.porch"_qs, u"unavailable"_qs}};
        QVERIFY(server.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(server));
        const auto offline = [](int seconds) {
            return StreamController::retryingText(
                u"Home Assistant reports this camera as offline (unavailable)."_qs, seconds);
        };
        QTRY_VERIFY_WITH_TIMEOUT(log.lines.contains(offline(8)), 10000);
        controller.stop();

        // Each attempt: "connecting", then its failures, the last of them the offline text; any
        // other text shown on the way (the proxy's 503) carries the same countdown.
        QCOMPARE(log.lines.first(), u"connecting"_qs);
        QList<QStringList> attempts;
        for (const QString& line : std::as_const(log.lines)) {
            if (line == u"connecting")
                attempts.append(QStringList());
            else if (line != u"idle")
                attempts.last().append(line);
        }
        QVERIFY2(attempts.size() == 3, qPrintable(log.lines.join(u" | ")));
        const int seconds[] = {2, 4, 8};
        for (qsizetype k = 0; k < attempts.size(); ++k) {
            QVERIFY2(!attempts[k].isEmpty() && attempts[k].last() == offline(seconds[k]),
                     qPrintable(log.lines.join(u" | ")));
            const QString countdown = u" Retrying in %1 s\u2026"_qs.arg(seconds[k]);
            for (const QString& line : std::as_const(attempts[k]))
                QVERIFY2(line.endsWith(countdown), qPrintable(log.lines.join(u" | ")));
        }
    }

    // A wrong token: the proxy's own failure shows; the rejected WebSocket stays silent.
    void wrongToken()
    {
        HomeAssistantServer server;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(server, u"wrong"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(!log.lines.filter(u"Not authorized (HTTP 401)."_qs).isEmpty(), 10000);
        QVERIFY2(log.lines.filter(u"Home Assistant"_qs).isEmpty(), qPrintable(log.lines.join(u" | ")));
        controller.stop();
        QVERIFY(server.streams().isEmpty());
    }

    // A player that fails after it took over brings the proxy back and asks for HLS once more.
    void playerFailureBringsTheProxyBack()
    {
        HomeAssistantServer server;
        server.readyAfter = 0.3;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.makeVideo(kVideo));
        QVERIFY(server.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(camera(server));
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(u"/api/camera_proxy_stream/"_qs), 1, 5000);
        const auto first = controller.hlsURL();
        QVERIFY(first);

        // The player's child is killed (a crash in a decoder looks the same to Vistrel).
        const pid_t child = controller.videoOutput().player()->pid();
        QVERIFY(child > 0);
        QCOMPARE(::kill(child, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.playerReady(), 5000);
        QCOMPARE(controller.hlsURL(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(server.requests(u"/api/camera_proxy_stream/"_qs), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.frame().isNull(), 10000);
        QCOMPARE(controller.status(), StreamStatus::live());

        // The next attempt, one pause unit later, plays a new stream.
        QTRY_COMPARE_WITH_TIMEOUT(server.streams().size(), 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 20000);
        QVERIFY(controller.hlsURL() && controller.hlsURL() != first);
        QTRY_COMPARE_WITH_TIMEOUT(server.closed(u"/api/camera_proxy_stream/"_qs), 2, 5000);
    }

    // A camera that gives no MJPEG: the proxy fails with its countdown, and once the player shows
    // the stream, the countdown no longer restarts the run under it.
    void playerOutlivesTheProxyCountdown()
    {
        m_scope->services.durations.retryUnit = std::chrono::milliseconds(1000);
        m_scope->services.durations.playlistWait = std::chrono::seconds(10);
        HomeAssistantServer server;
        server.proxyStatus = 502;
        server.readyAfter = 0.3;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.makeVideo(kVideo));
        QVERIFY(server.start());
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(server));
        QTRY_VERIFY_WITH_TIMEOUT(!log.lines.filter(u"(HTTP 502)"_qs).isEmpty(), 10000);
        QVERIFY(controller.retryDue());
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 20000);
        QCOMPARE(controller.status(), StreamStatus::live());
        QVERIFY(!controller.retryDue());
        // Well past the countdown (2 s) the run is the same: one proxy request, one stream.
        QTest::qWait(2500);
        QVERIFY(controller.playerReady());
        QCOMPARE(server.requests(u"/api/camera_proxy_stream/"_qs), 1);
        QCOMPARE(server.streams().size(), 1);
    }

    // A player that fails before it is ready leaves the running proxy alone.
    void playerFailingBeforeReadyKeepsTheProxy()
    {
        HomeAssistantServer server; // the playlist is served, but there is no video behind it
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.start());
        OpenTimes opened(server);
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(server));
        QTRY_COMPARE_WITH_TIMEOUT(opened.times.size(), 2, 20000);
        QCOMPARE(server.requests(u"/api/camera_proxy_stream/"_qs), 1);
        QCOMPARE(server.closed(u"/api/camera_proxy_stream/"_qs), 0);
        QVERIFY(!controller.playerReady());
        QCOMPARE(log.lines, (QStringList{u"connecting"_qs, u"live"_qs}));
        controller.stop();
    }
};

QTEST_MAIN(TestHomeAssistantStream)
#include "tst_homeassistantstream.moc"
