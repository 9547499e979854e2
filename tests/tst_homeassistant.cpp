#include "FakeHomeAssistant.h"
#include "TestScope.h"

#include "HomeAssistant/HomeAssistant.h"

#include <QJsonDocument>
#include <QJsonObject>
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
        QTest::newRow("bare") << u"http://homeassistant.local:8123"_qs << u"http://homeassistant.local:8123"_qs;
        QTest::newRow("spaces and slashes") << u" \thttp://homeassistant.local:8123// \u2003"_qs
                                            << u"http://homeassistant.local:8123"_qs;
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
        QTest::newRow("object instead of list") << 200 << QByteArray(R"({"message":"API running."})") << QString();
        QTest::newRow("list with a non-object") << 200 << QByteArray(R"([{"entity_id":"camera.a"},3])") << QString();
        QTest::newRow("empty list") << 200 << QByteArray("[]") << QString();
        QTest::newRow("html") << 200 << QByteArray("<html><body>Hello</body></html>")
                              << u"Home Assistant's answer is not valid JSON."_qs;
        QTest::newRow("forbidden") << 403 << QByteArray("403: Forbidden")
                                   << u"Not authorized (HTTP 403). A token or username/password is needed."_qs;
        QTest::newRow("not found") << 404 << QByteArray() << u"Address not found (HTTP 404)."_qs;
        QTest::newRow("bad gateway") << 502 << QByteArray()
                                     << u"The server is up but cannot reach the camera (HTTP 502). Its camera "
                                        u"service may have stopped."_qs;
        QTest::newRow("other") << 500 << QByteArray("[]") << u"The server returned an error (HTTP 500)."_qs;
        QTest::newRow("created is not 200") << 201 << QByteArray("[]") << u"The server returned an error (HTTP 201)."_qs;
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
        server.states = {FakeHomeAssistant::cameraState(u"camera.porch"_qs, u"Porch"_qs, u"unavailable"_qs, u"tok1"_qs),
                         QJsonObject{{u"entity_id"_qs, u"camera.bare"_qs}, {u"state"_qs, u"idle"_qs}}};
        server.answers.insert(u"/api/states/camera.html"_qs, {200, "text/html", "<!DOCTYPE html><html></html>"});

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
        server.answers.insert(u"/api/states"_qs, {302, "text/plain", QByteArray(), "Location: " + target + "\r\n"});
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
};

QTEST_GUILESS_MAIN(TestHomeAssistant)
#include "tst_homeassistant.moc"
