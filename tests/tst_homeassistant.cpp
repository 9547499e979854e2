#include "FakeHomeAssistant.h"
#include "HomeAssistantServer.h"
#include "TestScope.h"

#include "HomeAssistant/HLSNegotiation.h"
#include "HomeAssistant/HomeAssistant.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QtTest>

using namespace HomeAssistant;

namespace {

template <typename T>
QString failureText(const Result<T>& result)
{
    return std::holds_alternative<Failure>(result) ? std::get<Failure>(result).errorDescription : QString();
}

} // namespace

class TestHomeAssistant : public QObject {
    Q_OBJECT

    std::unique_ptr<TestScope> m_scope;

    std::optional<Result<QList<Camera>>> listCameras(const QUrl& base, const QString& token)
    {
        std::optional<Result<QList<Camera>>> result;
        QObject context;
        HomeAssistant::cameras(m_scope->services.homeAssistant(), base, token, &context,
                               [&](Result<QList<Camera>> r) { result = std::move(r); });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000); }();
        return result;
    }
    std::optional<Result<QUrl>> negotiate(const QUrl& base, const QString& token, const QString& entity)
    {
        std::optional<Result<QUrl>> result;
        QObject context;
        HomeAssistant::hlsURL(m_scope->services.homeAssistant(), base, token, entity, &context,
                              [&](Result<QUrl> r) { result = std::move(r); });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000); }();
        return result;
    }
    // Whether the playlist was served, and how long the answer took.
    std::pair<std::optional<bool>, qint64> waitFor(const QUrl& url, std::chrono::milliseconds timeout,
                                                   std::chrono::milliseconds pause)
    {
        std::optional<bool> served;
        QObject context;
        QElapsedTimer clock;
        clock.start();
        HomeAssistant::waitForPlaylist(m_scope->services.homeAssistant(), url, timeout, pause, &context,
                                       [&](bool s) { served = s; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(served.has_value(), 30000); }();
        return {served, clock.elapsed()};
    }
    std::optional<Result<EntityState>> readEntity(const QUrl& base, const QString& token, const QString& id)
    {
        std::optional<Result<EntityState>> result;
        QObject context;
        HomeAssistant::entity(m_scope->services.homeAssistant(), base, token, id, &context,
                              [&](Result<EntityState> r) { result = std::move(r); });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000); }();
        return result;
    }

private slots:
    void init() { m_scope = std::make_unique<TestScope>(); }
    void cleanup() { m_scope.reset(); }

    void baseURL_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("bare") << u"http://homeassistant.local:8123"_qs
                              << u"http://homeassistant.local:8123"_qs;
        QTest::newRow("spaces and slashes")
            << u" \thttp://homeassistant.local:8123// \u2003"_qs << u"http://homeassistant.local:8123"_qs;
        QTest::newRow("path prefix kept") << u"https://example.org/ha/"_qs << u"https://example.org/ha"_qs;
        QTest::newRow("no scheme") << u"homeassistant.local:8123"_qs << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blank") << u"   "_qs << QString();
        QTest::newRow("only slashes") << u"///"_qs << QString();
        QTest::newRow("scheme without host") << u"http://"_qs << QString();
        QTest::newRow("line break kept") << u"http://homeassistant.local:8123\n"_qs << QString();
    }
    void baseURL()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const auto url = HomeAssistant::baseURL(text);
        if (expected.isEmpty())
            QCOMPARE(url, std::nullopt);
        else
            QCOMPARE(url.value_or(QUrl()).toString(), expected);
    }

    void camerasSortedUnderPrefix()
    {
        FakeHomeAssistant server;
        server.setPrefix(u"/ha"_qs);
        server.states = {
            FakeHomeAssistant::otherState(u"light.kitchen"_qs, u"Kitchen"_qs, u"on"_qs),
            FakeHomeAssistant::cameraState(u"camera.yard_b"_qs, u"Yard"_qs),
            FakeHomeAssistant::otherState(u"sensor.temperature"_qs, u"Attic temperature"_qs, u"21.5"_qs),
            FakeHomeAssistant::cameraState(u"camera.porch"_qs, u"porch"_qs),
            FakeHomeAssistant::cameraState(u"camera.zz_unnamed"_qs, QString()),
            FakeHomeAssistant::cameraState(u"camera.yard_a"_qs, u"yard"_qs),
            FakeHomeAssistant::cameraState(u"camera.garage"_qs, u"Garage 10"_qs),
            FakeHomeAssistant::cameraState(u"camera.garage2"_qs, u"Garage 9"_qs),
            QJsonObject{{u"entity_id"_qs, 7}}, // not text: skipped
        };
        const auto base = HomeAssistant::baseURL(server.base().toString() + u"/"_qs);
        QVERIFY(base);
        const auto result = listCameras(*base, u"secret-token"_qs);
        QVERIFY2(std::holds_alternative<QList<Camera>>(*result), qPrintable(failureText(*result)));
        const QList<Camera> expected{
            {u"camera.zz_unnamed"_qs, u"camera.zz_unnamed"_qs},
            {u"camera.garage2"_qs, u"Garage 9"_qs},
            {u"camera.garage"_qs, u"Garage 10"_qs},
            {u"camera.porch"_qs, u"porch"_qs},
            {u"camera.yard_b"_qs, u"Yard"_qs}, // equal names keep the server's order
            {u"camera.yard_a"_qs, u"yard"_qs},
        };
        QCOMPARE(std::get<QList<Camera>>(*result), expected);
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests.first().path, u"/ha/api/states"_qs);
        QCOMPARE(server.requests.first().authorization, QByteArray("Bearer secret-token"));
    }

    void camerasAnswerShapes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("failure"); // empty: an empty list
        QTest::newRow("object instead of list")
            << 200 << QByteArray(R"({"message":"API running."})") << QString();
        QTest::newRow("list with a non-object")
            << 200 << QByteArray(R"([{"entity_id":"camera.a"},3])") << QString();
        QTest::newRow("empty list") << 200 << QByteArray("[]") << QString();
        QTest::newRow("html") << 200 << QByteArray("<html><body>Hello</body></html>")
                              << u"Home Assistant's answer is not valid JSON."_qs;
        QTest::newRow("forbidden")
            << 403 << QByteArray("403: Forbidden")
            << u"Not authorized (HTTP 403). A token or username/password is needed."_qs;
        QTest::newRow("not found") << 404 << QByteArray() << u"Address not found (HTTP 404)."_qs;
        QTest::newRow("bad gateway")
            << 502 << QByteArray()
            << u"The server is up but cannot reach the camera (HTTP 502). Its camera "
               u"service may have stopped."_qs;
        QTest::newRow("other") << 500 << QByteArray("[]") << u"The server returned an error (HTTP 500)."_qs;
        QTest::newRow("created is not 200")
            << 201 << QByteArray("[]") << u"The server returned an error (HTTP 201)."_qs;
    }
    void camerasAnswerShapes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, failure);
        FakeHomeAssistant server;
        server.answers.insert(u"/api/states"_qs, {status, "application/json", body});
        const auto result = listCameras(server.base(), u"secret-token"_qs);
        QCOMPARE(failureText(*result), failure);
        if (failure.isEmpty())
            QVERIFY(std::get<QList<Camera>>(*result).isEmpty());
    }

    void unauthorized()
    {
        FakeHomeAssistant server;
        server.states = {FakeHomeAssistant::cameraState(u"camera.porch"_qs, u"Porch"_qs)};
        const auto list = listCameras(server.base(), u"wrong"_qs);
        QCOMPARE(failureText(*list),
                 u"Not authorized (HTTP 401). A token or username/password is needed."_qs);
        // The same plain-text answer to an entity request is not JSON.
        const auto entity = readEntity(server.base(), u"wrong"_qs, u"camera.porch"_qs);
        QCOMPARE(failureText(*entity), u"Home Assistant's answer is not valid JSON."_qs);
        // The token is sent as given, untrimmed; one that would break the header line is not sent.
        listCameras(server.base(), u" secret-token"_qs);
        QCOMPARE(server.requests.last().authorization, QByteArray("Bearer  secret-token"));
        const qsizetype sent = server.requests.size();
        QCOMPARE(failureText(*listCameras(server.base(), u"secret-token\r\nX-Injected: 1"_qs)),
                 u"The token contains characters that cannot be sent."_qs);
        QCOMPARE(failureText(*readEntity(server.base(), u"a\nb"_qs, u"camera.porch"_qs)),
                 u"The token contains characters that cannot be sent."_qs);
        QCOMPARE(server.requests.size(), sent);
    }

    void entityStates()
    {
        FakeHomeAssistant server;
        server.setPrefix(u"/base/path"_qs);
        server.states = {
            FakeHomeAssistant::cameraState(u"camera.porch"_qs, u"Porch"_qs, u"unavailable"_qs, u"tok1"_qs),
            QJsonObject{{u"entity_id"_qs, u"camera.bare"_qs}, {u"state"_qs, u"idle"_qs}}};
        server.answers.insert(u"/api/states/camera.html"_qs,
                              {200, "text/html", "<!DOCTYPE html><html></html>"});

        auto result = readEntity(server.base(), u"secret-token"_qs, u"camera.porch"_qs);
        QCOMPARE(std::get<EntityState>(*result), (EntityState{u"unavailable"_qs, u"tok1"_qs}));
        QCOMPARE(server.requests.last().path, u"/base/path/api/states/camera.porch"_qs);

        result = readEntity(server.base(), u"secret-token"_qs, u"camera.bare"_qs);
        QCOMPARE(std::get<EntityState>(*result), (EntityState{u"idle"_qs, std::nullopt}));

        // 404 with a JSON message: the status is not looked at, the members are missing.
        result = readEntity(server.base(), u"secret-token"_qs, u"camera.gone"_qs);
        QCOMPARE(std::get<EntityState>(*result), EntityState{});

        result = readEntity(server.base(), u"secret-token"_qs, u"camera.html"_qs);
        QCOMPARE(failureText(*result), u"Home Assistant's answer is not valid JSON."_qs);

        // Odd entity text stays inside the path.
        result = readEntity(server.base(), u"secret-token"_qs, u"camera.x?y#z"_qs);
        QVERIFY(server.requests.last().path.startsWith(u"/base/path/api/states/camera.x%3Fy%23z"_qs));
    }

    void unreachableServer()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QUrl base(u"http://user:hunter2@127.0.0.1:%1"_qs.arg(closed.serverPort()));
        closed.close();
        const auto result = listCameras(base, u"t"_qs);
        const QString text = failureText(*result);
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.contains(u"hunter2"_qs), qPrintable(text));
    }

    void tokenStaysWithItsServer()
    {
        FakeHomeAssistant elsewhere;
        FakeHomeAssistant server;
        const QByteArray target = elsewhere.base().toString().toUtf8() + "/api/states";
        server.answers.insert(u"/api/states"_qs,
                              {302, "text/plain", QByteArray(), "Location: " + target + "\r\n"});
        const auto result = listCameras(server.base(), u"secret-token"_qs);
        QCOMPARE(failureText(*result), u"The address redirects to another server."_qs);
        QVERIFY(elsewhere.requests.isEmpty());
    }

    // A request ends after its time in all, however slowly the answer trickles in.
    void tricklingAnswerTimesOut()
    {
        m_scope->services.durations.requestTimeout = std::chrono::milliseconds(500);
        FakeHomeAssistant server;
        server.states = {FakeHomeAssistant::cameraState(u"camera.porch"_qs, u"Porch"_qs)};
        server.trickleMs = 50;
        const auto result = listCameras(server.base(), u"secret-token"_qs);
        QCOMPARE(failureText(*result), u"Home Assistant did not answer in time."_qs);
    }

    void silentServerTimesOut()
    {
        m_scope->services.durations.homeAssistantIdle = std::chrono::milliseconds(200);
        FakeHomeAssistant server;
        server.silent = true;
        const auto result = listCameras(server.base(), u"secret-token"_qs);
        QCOMPARE(failureText(*result), u"Home Assistant did not answer in time."_qs);
    }

    void destroyedContextCancelsSilently()
    {
        FakeHomeAssistant server;
        server.silent = true;
        bool called = false;
        auto context = std::make_unique<QObject>();
        HomeAssistant::cameras(m_scope->services.homeAssistant(), server.base(), u"secret-token"_qs,
                               context.get(), [&](Result<QList<Camera>>) { called = true; });
        QSignalSpy received(&server, &FakeHomeAssistant::requestReceived);
        QVERIFY(received.wait(5000));
        context.reset();
        // Let the aborted reply finish and be deleted; nothing may reach the callback.
        QTest::qWait(0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!called);
    }
    void websocketAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected"); // empty: none
        QTest::newRow("https") << u"https://ha.example:8443"_qs << u"wss://ha.example:8443/api/websocket"_qs;
        QTest::newRow("http") << u"http://ha.local:8123"_qs << u"ws://ha.local:8123/api/websocket"_qs;
        QTest::newRow("path prefix replaced")
            << u"http://ha.local/base/path"_qs << u"ws://ha.local/api/websocket"_qs;
        QTest::newRow("query stays, user information never goes")
            << u"http://me:pw@ha.local:8123?x=1"_qs << u"ws://ha.local:8123/api/websocket?x=1"_qs;
        QTest::newRow("upper-case scheme") << u"HTTPS://ha.local"_qs << u"wss://ha.local/api/websocket"_qs;
        QTest::newRow("no host") << u"file:///etc"_qs << QString();
    }
    void websocketAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        const auto url = HLSNegotiation::websocketURL(QUrl(base));
        QCOMPARE(url ? url->toString() : QString(), expected);
    }

    // The playlist address is used only on the server's own origin (scheme, host and port): the
    // player and the browser would otherwise take the stream's token elsewhere.
    void playlistAddress_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected"); // empty: none
        const QString local = u"http://me:pw@ha.local:8123/ha?q=1"_qs;
        const QString secure = u"https://ha.example"_qs;
        QTest::newRow("server-relative, on the base's host without its prefix")
            << local << u"/api/hls/abc/master_playlist.m3u8"_qs
            << u"http://ha.local:8123/api/hls/abc/master_playlist.m3u8"_qs;
        QTest::newRow("absolute, on the server") << local << u"http://ha.local:8123/api/hls/abc/x.m3u8"_qs
                                                 << u"http://ha.local:8123/api/hls/abc/x.m3u8"_qs;
        QTest::newRow("absolute, in capitals")
            << local << u"HTTP://HA.LOCAL:8123/x.m3u8"_qs << u"http://ha.local:8123/x.m3u8"_qs;
        QTest::newRow("another host") << local << u"http://cdn.example:8123/x.m3u8"_qs << QString();
        QTest::newRow("another port") << local << u"http://ha.local:8124/x.m3u8"_qs << QString();
        QTest::newRow("the default port of http") << local << u"http://ha.local/x.m3u8"_qs << QString();
        QTest::newRow("https from an http server")
            << local << u"https://ha.local:8123/x.m3u8"_qs << QString();
        QTest::newRow("scheme-relative, another host") << local << u"//cdn.example/x.m3u8"_qs << QString();
        QTest::newRow("http from an https server") << secure << u"http://ha.example/x.m3u8"_qs << QString();
        QTest::newRow("http on the port of https")
            << secure << u"http://ha.example:443/x.m3u8"_qs << QString();
        QTest::newRow("the default port written out")
            << secure << u"https://ha.example:443/x.m3u8"_qs << u"https://ha.example:443/x.m3u8"_qs;
        QTest::newRow("empty") << local << QString() << QString();
        QTest::newRow("not a web address") << local << u"file:///etc/passwd"_qs << QString();
        QTest::newRow("does not parse") << local << u"http://h:port/x"_qs << QString();
    }
    void playlistAddress()
    {
        QFETCH(QString, base);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const auto playlist = HLSNegotiation::playlistURL(QUrl(base), url);
        QCOMPARE(playlist ? playlist->toString() : QString(), expected);
    }

    // The whole exchange with a server: what is sent, what comes back, and the close on every
    // way out.
    void negotiation_data()
    {
        QTest::addColumn<int>("stream");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("batch");
        QTest::addColumn<bool>("garbage");
        QTest::addColumn<QString>("failure"); // empty: a playlist address
        QTest::addColumn<int>("messages");    // the client sent
        const int ok = int(HomeAssistantServer::Stream::Ok);
        const QString token = u"secret-token"_qs;
        QTest::newRow("stream") << ok << token << false << false << QString() << 2;
        QTest::newRow("messages in arrays") << ok << token << true << false << QString() << 2;
        QTest::newRow("wrong token") << ok << u"wrong"_qs << false << false
                                     << u"Home Assistant rejected the token."_qs << 1;
        QTest::newRow("server error, verbatim")
            << int(HomeAssistantServer::Stream::Error) << token << false << false
            << u"camera.porch does not support play stream service"_qs << 2;
        QTest::newRow("server error in an array")
            << int(HomeAssistantServer::Stream::Error) << token << true << false
            << u"camera.porch does not support play stream service"_qs << 2;
        QTest::newRow("success without a url")
            << int(HomeAssistantServer::Stream::NoURL) << token << false << false
            << u"Home Assistant did not provide a live stream for this camera."_qs << 2;
        QTest::newRow("playlist on another port")
            << int(HomeAssistantServer::Stream::Elsewhere) << token << false << false
            << u"Home Assistant did not provide a live stream for this camera."_qs << 2;
        QTest::newRow("greeting is not JSON")
            << ok << token << false << true << u"Home Assistant's answer is not valid JSON."_qs << 0;
    }
    void negotiation()
    {
        QFETCH(int, stream);
        QFETCH(QString, token);
        QFETCH(bool, batch);
        QFETCH(bool, garbage);
        QFETCH(QString, failure);
        QFETCH(int, messages);
        HomeAssistantServer server;
        server.prefix = u"/ha"_qs;
        server.batch = batch;
        server.garbageGreeting = garbage;
        server.entities = {{u"camera.porch"_qs, u"idle"_qs, u"0123abcd"_qs,
                            HomeAssistantServer::Stream(stream),
                            u"camera.porch does not support play stream service"_qs}};
        QVERIFY(server.start());

        const auto result = negotiate(*HomeAssistant::baseURL(server.baseText()), token, u"camera.porch"_qs);
        QCOMPARE(failureText(*result), failure);
        if (failure.isEmpty()) {
            // Relative to the server, not to the base's prefix.
            const QString url = std::get<QUrl>(*result).toString();
            static const QRegularExpression playlist(
                u"^http://127\\.0\\.0\\.1:\\d+/api/hls/[0-9a-f]{64}/master_playlist\\.m3u8$"_qs);
            QVERIFY2(playlist.match(url).hasMatch(), qPrintable(url));
        }
        QTRY_COMPARE(server.closeCodes(), QStringList{u"1001"_qs});
        QCOMPARE(server.webSocketsOpened(), 1);
        QCOMPARE(server.webSocketMessages().size(), messages);
        if (messages >= 1)
            QCOMPARE(QJsonDocument::fromJson(server.webSocketMessages()[0].toUtf8()).object(),
                     (QJsonObject{{u"type"_qs, u"auth"_qs}, {u"access_token"_qs, token}}));
        if (messages >= 2)
            QCOMPARE(QJsonDocument::fromJson(server.webSocketMessages()[1].toUtf8()).object(),
                     (QJsonObject{{u"id"_qs, 1},
                                  {u"type"_qs, u"camera/stream"_qs},
                                  {u"entity_id"_qs, u"camera.porch"_qs},
                                  {u"format"_qs, u"hls"_qs}}));
        // Nothing but the WebSocket was asked, and nothing under the prefix.
        QVERIFY(server.requests().isEmpty());
    }

    void negotiationWithoutServer()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QUrl base(u"http://user:hunter2@127.0.0.1:%1"_qs.arg(closed.serverPort()));
        closed.close();
        const QString text = failureText(*negotiate(base, u"t"_qs, u"camera.porch"_qs));
        QVERIFY(!text.isEmpty());
        QVERIFY2(!text.contains(u"hunter2"_qs), qPrintable(text));

        // A server that never speaks: the idle time ends it.
        m_scope->services.durations.homeAssistantIdle = std::chrono::milliseconds(300);
        QTcpServer mute;
        QVERIFY(mute.listen(QHostAddress::LocalHost, 0));
        QCOMPARE(failureText(*negotiate(QUrl(u"http://127.0.0.1:%1"_qs.arg(mute.serverPort())), u"t"_qs,
                                        u"camera.porch"_qs)),
                 u"Home Assistant did not answer in time."_qs);
    }

    // Destroying the context ends the exchange without an answer, and still says goodbye.
    void negotiationCancelled()
    {
        HomeAssistantServer server;
        server.answerDelay = 1;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.start());
        bool called = false;
        auto context = std::make_unique<QObject>();
        HomeAssistant::hlsURL(m_scope->services.homeAssistant(), server.url(QString()), u"secret-token"_qs,
                              u"camera.porch"_qs, context.get(), [&](Result<QUrl>) { called = true; });
        QTRY_COMPARE(server.webSocketMessages().size(), 2); // waiting for the answer
        context.reset();
        QTRY_COMPARE_WITH_TIMEOUT(server.closeCodes(), QStringList{u"1001"_qs}, 10000);
        QVERIFY(!called);
    }

    // The playlist answers after it long-polled, gzipped whether asked or not; or first 404 twice.
    void playlistServed_data()
    {
        QTest::addColumn<double>("readyAfter");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<int>("minimumMs");
        QTest::newRow("long poll, gzip") << 0.6 << 0 << 550;
        QTest::newRow("404 twice, then 200") << 0.0 << 2 << 2 * 300;
    }
    void playlistServed()
    {
        QFETCH(double, readyAfter);
        QFETCH(int, refusals);
        QFETCH(int, minimumMs);
        HomeAssistantServer server;
        server.readyAfter = readyAfter;
        server.refusals = refusals;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.start());
        const auto url = negotiate(server.url(QString()), u"secret-token"_qs, u"camera.porch"_qs);
        QVERIFY(std::holds_alternative<QUrl>(*url));

        const auto [served, elapsed] =
            waitFor(std::get<QUrl>(*url), std::chrono::seconds(20), std::chrono::milliseconds(300));
        QCOMPARE(served, true);
        QVERIFY2(elapsed >= minimumMs && elapsed < 10000, qPrintable(QString::number(elapsed)));
        QCOMPARE(server.requests(u"/api/hls/"_qs), refusals + 1);
        // A plain GET: no token goes with it.
        QVERIFY(server.requests().last().authorization.isEmpty());
    }

    void playlistNeverServed()
    {
        HomeAssistantServer server;
        server.entities = {
            {u"camera.porch"_qs, u"idle"_qs, u"0123abcd"_qs, HomeAssistantServer::Stream::Never}};
        QVERIFY(server.start());
        const auto url = negotiate(server.url(QString()), u"secret-token"_qs, u"camera.porch"_qs);
        QVERIFY(std::holds_alternative<QUrl>(*url));
        const auto [served, elapsed] =
            waitFor(std::get<QUrl>(*url), std::chrono::milliseconds(1500), std::chrono::milliseconds(200));
        QCOMPARE(served, false);
        QVERIFY2(elapsed >= 1450 && elapsed < 3000, qPrintable(QString::number(elapsed)));
        QVERIFY(server.requests(u"/api/hls/"_qs) >= 3);

        // Nothing listening: false as well, within the time.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QUrl gone(u"http://127.0.0.1:%1/api/hls/x/master_playlist.m3u8"_qs.arg(closed.serverPort()));
        closed.close();
        QCOMPARE(waitFor(gone, std::chrono::milliseconds(500), std::chrono::milliseconds(100)).first, false);
    }

    // Destroying the context ends the wait at once, in the middle of a request.
    void playlistWaitCancelled()
    {
        HomeAssistantServer server; // 404 after a tenth of a second, every time
        server.entities = {
            {u"camera.porch"_qs, u"idle"_qs, u"0123abcd"_qs, HomeAssistantServer::Stream::Never}};
        QVERIFY(server.start());
        const auto url = negotiate(server.url(QString()), u"secret-token"_qs, u"camera.porch"_qs);
        QVERIFY(std::holds_alternative<QUrl>(*url));
        bool called = false;
        auto context = std::make_unique<QObject>();
        HomeAssistant::waitForPlaylist(m_scope->services.homeAssistant(), std::get<QUrl>(*url),
                                       std::chrono::seconds(30), std::chrono::milliseconds(50), context.get(),
                                       [&](bool) { called = true; });
        QTRY_COMPARE(server.requests(u"/api/hls/"_qs), 1);
        context.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Long after the request would have been answered and asked again several times, nothing came.
        QTest::qWait(600);
        QVERIFY(!called);
        QCOMPARE(server.requests(u"/api/hls/"_qs), 1);
    }
    // The session may go first (the application quitting in the middle of a hand-off): what
    // waited on it goes quietly afterwards.
    void sessionGoneFirst()
    {
        HomeAssistantServer server;
        server.readyAfter = 8;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.start());
        const auto url = negotiate(server.url(QString()), u"secret-token"_qs, u"camera.porch"_qs);
        QVERIFY(std::holds_alternative<QUrl>(*url));
        auto session = std::make_unique<QNetworkAccessManager>();
        const Connection connection{*session, std::chrono::seconds(10), std::chrono::seconds(60)};
        auto context = std::make_unique<QObject>();
        bool called = false;
        HomeAssistant::waitForPlaylist(connection, std::get<QUrl>(*url), std::chrono::seconds(30),
                                       std::chrono::milliseconds(50), context.get(),
                                       [&](bool) { called = true; });
        QTRY_COMPARE(server.requests(u"/api/hls/"_qs), 1);
        session.reset();
        context.reset();
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(TestHomeAssistant)
#include "tst_homeassistant.moc"
