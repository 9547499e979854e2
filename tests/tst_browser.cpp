// The browser hand-off: which cameras can be opened, which address goes to the desktop, and
// when the desktop beeps instead.

#include "HomeAssistantServer.h"
#include "RecordingDesktop.h"
#include "TestCameras.h"
#include "TestScope.h"

#include "Browser/Browser.h"
#include "Platform/UI/SystemDesktop.h"
#include "Stream/StreamController.h"

#include <QDesktopServices>
#include <QtTest>

namespace {

// Receives what the desktop would open.
class URLSink : public QObject {
    Q_OBJECT
public:
    // In order of arrival, which lets a test check both the count and the address.
    QList<QUrl> opened;
public slots:
    // setUrlHandler() is given the name "open" as text, so a rename or another parameter type
    // would break the hand-off at run time, not at compile time.
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

class TestBrowser : public QObject {
    Q_OBJECT

    std::unique_ptr<TestScope> m_scope;

    // `playing` is the controller whose stream may be reused, or null when nothing plays.
    void open(const CameraSource& source, StreamController* playing, Desktop& desktop)
    {
        Browser::open(source, playing, m_scope->keychain, m_scope->services, desktop);
    }

    // A Home Assistant camera of the server, with the given token stored (none when null).
    CameraSource homeAssistantCamera(const HomeAssistantServer& server,
                                     const QString& token = u"secret-token"_qs)
    {
        CameraSource source = cameraRecord(SourceKind::HomeAssistant, server.baseText(), u"Porch"_qs);
        source.entity = u"camera.porch"_qs;
        if (!token.isNull())
            m_scope->keychain.set(token, canonicalText(source.id));
        return source;
    }

private slots:
    void init()
    {
        // With an hour as the retry unit, no retry is due within a test, so the counts of requests
        // and sockets do not grow by themselves.
        m_scope = std::make_unique<TestScope>(Durations{.retryUnit = std::chrono::hours(1),
                                                        .playlistWait = std::chrono::seconds(10),
                                                        .playlistPoll = std::chrono::milliseconds(100),
                                                        .homeAssistantRetryUnit = std::chrono::hours(1)});
    }
    void cleanup()
    {
        // Work still running may use the services, so it has to end before the scope goes. If the
        // wait fails, QVERIFY returns at once and the scope stays until the next init() replaces
        // it.
        QVERIFY(m_scope->services.workers.waitForAll(std::chrono::seconds(20)));
        m_scope.reset();
    }

    void canOpen_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<bool>("can");
        QTest::newRow("mjpeg https") << int(SourceKind::MJPEG) << u"https://cam.example/video"_qs << QString()
                                     << true;
        QTest::newRow("spaces and upper case")
            << int(SourceKind::Snapshot) << u" \tHTTP://cam/snap.jpg"_qs << QString() << true;
        QTest::newRow("no-break space")
            << int(SourceKind::Player) << u"\u00a0http://cam/live.m3u8"_qs << QString() << true;
        QTest::newRow("ffmpeg rtsp") << int(SourceKind::FFmpeg) << u"rtsp://cam/stream"_qs << QString()
                                     << false;
        QTest::newRow("device") << int(SourceKind::Device) << u"http://cam"_qs << QString() << false;
        QTest::newRow("newline is not trimmed")
            << int(SourceKind::MJPEG) << u"\nhttp://cam"_qs << QString() << false;
        QTest::newRow("home assistant")
            << int(SourceKind::HomeAssistant) << u"http://ha.local:8123"_qs << u"camera.door"_qs << true;
        QTest::newRow("home assistant, empty entity")
            << int(SourceKind::HomeAssistant) << u"http://ha.local:8123"_qs << u""_qs << false;
        QTest::newRow("home assistant, unusable address")
            << int(SourceKind::HomeAssistant) << u"not an address"_qs << u"camera.door"_qs << false;
        QTest::newRow("home assistant, no entity")
            << int(SourceKind::HomeAssistant) << u"http://ha.local:8123"_qs << QString() << false;
    }

    void canOpen()
    {
        QFETCH(int, kind);
        QFETCH(QString, url);
        QFETCH(QString, entity);
        QFETCH(bool, can);
        CameraSource source = cameraRecord(SourceKind(kind), url);
        // Only a null column leaves the entity as cameraRecord() made it; an empty but non-null
        // text is still assigned, so an absent and an empty entity are separate cases.
        if (!entity.isNull())
            source.entity = entity;
        QCOMPARE(Browser::canOpen(source), can);
    }

    void opensTheTrimmedAddress()
    {
        URLSink sink;
        QDesktopServices::setUrlHandler(u"http"_qs, &sink, "open");
        QDesktopServices::setUrlHandler(u"https"_qs, &sink, "open");
        QDesktopServices::setUrlHandler(u"file"_qs, &sink, "open");
        auto unset = qScopeGuard([] {
            for (const char* scheme : {"http", "https", "file"})
                QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        });

        SystemDesktop desktop;
        CameraSource source =
            cameraRecord(SourceKind::MJPEG, u"  https://user:pw@cam.example:8443/video?x=1\t"_qs);
        open(source, nullptr, desktop);
        QVERIFY(sink.opened.isEmpty()); // returns at once
        QTRY_COMPARE(sink.opened.size(), 1);
        QCOMPARE(sink.opened[0], QUrl(u"https://user:pw@cam.example:8443/video?x=1"_qs));

        // Only web addresses reach the desktop.
        for (const QString& url : {u"file:///etc/passwd"_qs, u"rtsp://cam/x"_qs, u""_qs}) {
            source.url = url;
            open(source, nullptr, desktop);
        }
        source.kind = SourceKind::Device;
        open(source, nullptr, desktop);
        // Handed over in order: once a later turn has run, so have they.
        bool turned = false;
        QTimer::singleShot(0, &sink, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QCOMPARE(sink.opened.size(), 1);
    }

    // The beep says there is nothing to open; what the desktop makes of an address is its own
    // business.
    void beepsOnlyWithoutAnAddress_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("opened");
        QTest::newRow("web address") << int(SourceKind::MJPEG) << u" http://cam/v "_qs << false
                                     << u"http://cam/v"_qs;
        QTest::newRow("the desktop fails to open it")
            << int(SourceKind::Snapshot) << u"https://cam/s.jpg"_qs << true << u"https://cam/s.jpg"_qs;
        QTest::newRow("empty address") << int(SourceKind::MJPEG) << QString() << false << QString();
        QTest::newRow("does not parse")
            << int(SourceKind::MJPEG) << u"http://cam:port/"_qs << false << QString();
        QTest::newRow("local file") << int(SourceKind::Player) << u"file:///etc/passwd"_qs << false
                                    << QString();
        QTest::newRow("only starts with http")
            << int(SourceKind::MJPEG) << u"httpx://cam/v"_qs << false << QString();
        QTest::newRow("no host") << int(SourceKind::MJPEG) << u"http:/v"_qs << false << QString();
        QTest::newRow("rtsp") << int(SourceKind::FFmpeg) << u"rtsp://cam/x"_qs << false << QString();
        QTest::newRow("device") << int(SourceKind::Device) << u"http://cam/v"_qs << false << QString();
    }

    void beepsOnlyWithoutAnAddress()
    {
        QFETCH(int, kind);
        QFETCH(QString, url);
        QFETCH(bool, refuse);
        QFETCH(QString, opened);
        RecordingDesktop desktop;
        desktop.refuse = refuse;
        CameraSource source = cameraRecord(SourceKind(kind), url);
        open(source, nullptr, desktop);
        QTRY_COMPARE(desktop.opened.size() + desktop.beeps, 1);
        QCOMPARE(desktop.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        QCOMPARE(desktop.beeps, opened.isEmpty() ? 1 : 0);
        // Nothing more comes later.
        bool turned = false;
        // Lets the event loop turn once more, so that a second call already queued would be
        // counted below.
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QCOMPARE(desktop.opened.size() + desktop.beeps, 1);
    }
    // The stream on screen opens as it plays, without asking the server again.
    void homeAssistantReusesThePlayingStream()
    {
        HomeAssistantServer server;
        server.readyAfter = 0.2;
        server.entities = {{u"camera.porch"_qs}};
        QVERIFY(server.makeVideo(QColor(40, 90, 210)));
        QVERIFY(server.start());
        const CameraSource source = homeAssistantCamera(server);
        // Declared after the server, so it is destroyed before it, and before cleanup() drops the
        // scope whose services it uses.
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(source);
        // Allows 20 seconds instead of the macro's usual five, as the player has to be ready on a
        // real stream from the test server.
        QTRY_VERIFY_WITH_TIMEOUT(controller.playerReady(), 20000);
        // hlsURL() is dereferenced without a check, so this has to stay after the wait for the
        // player.
        const QUrl playing = *controller.hlsURL();
        // Both counts are taken once the stream plays, so that whatever starting it cost is not
        // charged to the open() below.
        const int asked = server.webSocketsOpened();
        const qsizetype requests = server.requests().size();

        RecordingDesktop desktop;
        open(source, &controller, desktop);
        QTRY_COMPARE(desktop.opened, QList<QUrl>{playing});
        QCOMPARE(server.webSocketsOpened(), asked);
        QCOMPARE(server.requests().size(), requests);

        // Another camera of the same server is not what the controller plays: it asks anew.
        CameraSource other = homeAssistantCamera(server);
        open(other, &controller, desktop);
        QTRY_COMPARE_WITH_TIMEOUT(desktop.opened.size(), 2, 10000);
        QVERIFY(desktop.opened[1] != playing);
        QVERIFY(desktop.opened[1].path().startsWith(u"/api/hls/"_qs));
        // Exactly one more socket: the new address is asked for once.
        QCOMPARE(server.webSocketsOpened(), asked + 1);
        controller.stop();
    }

    // Without a playing stream: a fresh HLS address; without HLS: the proxy with the entity's
    // access token, never the user's; without either, or without a token: a beep.
    void homeAssistantAddress_data()
    {
        QTest::addColumn<int>("stream");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<QString>("token"); // null: none stored
        QTest::addColumn<QString>(
            "expected"); // path and query on the server; "hls" for a stream; empty: beep
        const int ok = int(HomeAssistantServer::Stream::Ok);
        const int error = int(HomeAssistantServer::Stream::Error);
        QTest::newRow("fresh stream") << ok << u"camera.porch"_qs << u"secret-token"_qs << u"hls"_qs;
        QTest::newRow("proxy when HLS fails") << error << u"camera.porch"_qs << u"secret-token"_qs
                                              << u"/ha/api/camera_proxy_stream/camera.porch?token=acc355"_qs;
        QTest::newRow("unknown entity") << ok << u"camera.gone"_qs << u"secret-token"_qs << QString();
        QTest::newRow("wrong token") << ok << u"camera.porch"_qs << u"wrong"_qs << QString();
        QTest::newRow("no token") << ok << u"camera.porch"_qs << QString() << QString();
    }
    void homeAssistantAddress()
    {
        QFETCH(int, stream);
        QFETCH(QString, entity);
        QFETCH(QString, token);
        QFETCH(QString, expected);
        HomeAssistantServer server;
        server.prefix = u"/ha"_qs;
        server.entities = {
            {u"camera.porch"_qs, u"idle"_qs, u"acc355"_qs, HomeAssistantServer::Stream(stream)}};
        QVERIFY(server.start());
        CameraSource source = homeAssistantCamera(server, token);
        source.entity = entity;
        source.url += u"/?stale=query"_qs;

        RecordingDesktop desktop;
        open(source, nullptr, desktop);
        QTRY_COMPARE_WITH_TIMEOUT(desktop.opened.size() + desktop.beeps, 1, 10000);
        if (expected.isEmpty()) {
            QCOMPARE(desktop.beeps, 1);
            if (token.isNull())
                QCOMPARE(server.webSocketsOpened() + server.requests().size(), 0);
            return;
        }
        QCOMPARE(desktop.opened.size(), 1);
        const QUrl url = desktop.opened.first();
        if (expected == u"hls") {
            QCOMPARE(server.streams(), QStringList{u"camera.porch"_qs});
            QVERIFY2(url.toString().startsWith(server.url(u"/api/hls/"_qs).toString()),
                     qPrintable(url.toString()));
        } else {
            QCOMPARE(url, server.url(expected));
        }
        // The server never had to serve the playlist for this.
        QCOMPARE(server.requests(u"/api/hls/"_qs), 0);
    }
};

// Both classes with Q_OBJECT are declared in this source file, so the moc output has to be
// included after them or their slots and signals would not link.
QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
