// Importing cameras from a server: telling the four servers apart by their answers, reading their
// lists into cameras, what is already in the camera list, and the command's outcome. Against
// local servers that answer as Home Assistant, go2rtc, Frigate and Moonraker do.

#include "ImportFixtures.h"
#include "ImportServer.h"
#include "TestCameras.h"
#include "TestScope.h"

#include "Import/ImportCommand.h"
#include "Import/ImportPlan.h"
#include "Import/ServerAnswers.h"
#include "Import/ServerImport.h"
#include "Sources/SourceStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QtTest>

Q_DECLARE_METATYPE(ImportFailure::Kind)
Q_DECLARE_METATYPE(std::optional<ServerKind>)

namespace {

// JSON written with single quotes, which need no escaping here.
QByteArray quoted(const char* text) { return QByteArray(text).replace('\'', '"'); }

QJsonObject json(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test JSON: %s", qPrintable(error.errorString()));
    return document.object();
}

QJsonObject json(const char* text) { return json(QByteArray(text)); }

// What a server lists, or why not: run to its end (bounded).
ServerImport::Result find(const QString& address, std::optional<ServerKind> server = std::nullopt,
                          const QString& token = {}, const Durations& durations = {})
{
    QNetworkAccessManager network;
    ServerImport import(network, durations);
    std::optional<ServerImport::Result> result;
    import.start({address, server, token}, [&](ServerImport::Result r) { result = std::move(r);
});
if (!QTest::qWaitFor([&] { return result.has_value(); }, 40000))
    return ImportFailure{ImportFailure::Kind::BadAnswer, u"the import never ended"_qs};
return *result;
} // namespace

ServerCameras cameras(const ServerImport::Result& result)
{
    if (const auto* failure = std::get_if<ImportFailure>(&result))
        qWarning("import failed: %s", qPrintable(failure->message));
    return std::get_if<ServerCameras>(&result) ? std::get<ServerCameras>(result) : ServerCameras{};
}

QStringList describe(const QList<FoundCamera>& list)
{
    QStringList lines;
    for (const FoundCamera& camera : list)
        lines << QStringList{camera.name, SourceKinds::rawValue(camera.kind), camera.url,
                             camera.entity.value_or(QString())}
                     .join(u" | ");
    return lines;
}

} // namespace

class TestImport : public QObject {
    Q_OBJECT

private slots:
    // Home Assistant: its camera entities, by friendly name, on the server's address as given;
    // the token goes with Home Assistant's own requests only.
    void homeAssistant()
    {
        ImportServer server(json(kHomeAssistant));
        QVERIFY(server.start());
        const ServerCameras found =
            cameras(find(server.baseText() + u"/"_qs, std::nullopt, u"secret-token"_qs));
        QCOMPARE(found.server, ServerKind::HomeAssistant);
        QCOMPARE(
            describe(found.cameras),
            (QStringList{u"camera.garage | homeassistant | %1 | camera.garage"_qs.arg(server.baseText()),
                         u"Front door | homeassistant | %1 | camera.front_door"_qs.arg(server.baseText())}));
        QCOMPARE(found.skipped, QStringList{u"Sneaky: its entity id is not valid"_qs});
        QTRY_COMPARE(server.requests().size(), 5); // the four servers' paths, then the states
        for (const ImportServer::Request& request : server.requests()) {
            const bool own = request.path == u"/api/" || request.path == u"/api/states";
            QCOMPARE(request.authorization, own ? u"Bearer secret-token"_qs : QString());
        }

        // Asked for by name, only Home Assistant's paths are asked.
        QCOMPARE(
            cameras(find(server.baseText(), ServerKind::HomeAssistant, u"secret-token"_qs)).cameras.size(),
            2);
        QTRY_COMPARE(server.requests().size(), 7);
        QCOMPARE(server.requests()[5].path, u"/api/"_qs);
    }

    // go2rtc: each stream on the RTSP restream where port 8554 answers, else on HLS; the
    // producers' own addresses and passwords are never read into a camera; a user name and
    // password go into the cameras only when they were given for go2rtc.
    void go2rtc_data()
    {
        QTest::addColumn<bool>("rtsp");
        QTest::addColumn<bool>("password");
        QTest::newRow("RTSP restream") << true << false;
        QTest::newRow("HLS without it") << false << false;
        QTest::newRow("with a password") << true << true;
    }
    void go2rtc()
    {
        QFETCH(bool, rtsp);
        QFETCH(bool, password);
        QJsonObject config = json(kGo2rtc);
        config[u"rtsp"_qs] = rtsp;
        if (password) {
            config[u"user"_qs] = u"admin"_qs;
            config[u"password"_qs] = u"p@ss word"_qs;
        }
        ImportServer server(config, ImportServer::freshHost());
        if (!server.start())
            QSKIP("port 8554 of a fresh loopback address is taken");
        QUrl address(server.baseText());
        if (password) {
            address.setUserName(u"admin"_qs);
            address.setPassword(u"p@ss word"_qs);
        }
        const ServerCameras found = cameras(find(address.toString(QUrl::FullyEncoded)));
        QCOMPARE(found.server, ServerKind::Go2rtc);
        const QString credentials = password ? u"admin:p%40ss%20word@"_qs : QString();
        const QString port = server.baseText().section(u':', -1);
        if (rtsp)
            QCOMPARE(describe(found.cameras),
                     (QStringList{u"front door | ffmpeg | rtsp://%1%2:8554/front%20door | "_qs.arg(
                                      credentials, server.host()),
                                  u"garage | ffmpeg | rtsp://%1%2:8554/garage | "_qs.arg(credentials,
                                                                                         server.host())}));
        else
            QCOMPARE(
                describe(found.cameras),
                (QStringList{u"front door | player | http://%1:%2/api/stream.m3u8?src=front%20door | "_qs.arg(
                                 server.host(), port),
                             u"garage | player | http://%1:%2/api/stream.m3u8?src=garage | "_qs.arg(
                                 server.host(), port)}));
        for (const FoundCamera& camera : found.cameras)
            QVERIFY(!camera.url.contains(u"camera-secret") && !camera.url.contains(u"10.0.0.5"));
        if (password) {
            QTRY_VERIFY(!server.requests().isEmpty());
            for (const ImportServer::Request& request : server.requests())
                if (request.path == u"/api/streams")
                    QCOMPARE(request.authorization,
                             u"Basic "_qs + QString::fromLatin1("admin:p@ss word"_qba.toBase64()));
        }
    }

    // Frigate: each camera on its MJPEG feed; one turned off is left out with a line.
    void frigate()
    {
        ImportServer server(json(kFrigate));
        QVERIFY(server.start());
        const ServerCameras found = cameras(find(server.baseText()));
        QCOMPARE(found.server, ServerKind::Frigate);
        QCOMPARE(describe(found.cameras),
                 (QStringList{u"back_yard | mjpeg | %1/api/back_yard | "_qs.arg(server.baseText()),
                              u"driveway | mjpeg | %1/api/driveway | "_qs.arg(server.baseText())}));
        QCOMPARE(found.skipped, QStringList{u"old: it is turned off in Frigate"_qs});
    }

    // Moonraker: each webcam by its streamer, relative addresses on the printer (with the
    // printer's password, never to another host), and its flips and turn carried along.
    void moonraker()
    {
        ImportServer server(json(kMoonraker));
        QVERIFY(server.start());
        const QUrl plain(server.baseText());
        const QString printer = u"http://pi:rasp@%1:%2"_qs.arg(plain.host()).arg(plain.port());
        const ServerCameras found = cameras(find(printer + u"/"_qs));
        QCOMPARE(found.server, ServerKind::Moonraker);
        QCOMPARE(describe(found.cameras),
                 (QStringList{u"Nozzle | mjpeg | %1/webcam/?action=stream | "_qs.arg(printer),
                              u"Bed | mjpeg | http://10.1.2.3:8080/stream | "_qs,
                              u"Chamber | player | %1/hls/stream.m3u8 | "_qs.arg(printer),
                              u"IP rtsp | ffmpeg | rtsp://cam.local:554/live | "_qs,
                              u"IP http | player | http://cam.local/live.mp4 | "_qs,
                              u"WebRTC | snapshot | %1/webcam/?action=snapshot | "_qs.arg(printer)}));
        QCOMPARE(
            found.skipped,
            (QStringList{
                u"IP ftp: its address is not an http or https address"_qs,
                u"Bare WebRTC: Vistrel cannot show its stream (webrtc-go2rtc) and it has no snapshot address"_qs,
                u"Off: it is turned off on the printer"_qs, u"Script: its address is not valid"_qs,
                u"No address: it has no stream address"_qs}));
        QCOMPARE(found.cameras[0].mirror, true);
        QCOMPARE(found.cameras[0].flipVertical, true);
        QCOMPARE(found.cameras[0].rotation, 90);
        QCOMPARE(found.cameras[1].rotation, 0); // not a quarter turn
        QCOMPARE(found.cameras[1].mirror, false);
        QCOMPARE(found.cameras[3].rotation, 270);
    }

    // A webcam's address against the printer's: the printer's password goes only where the
    // printer is.
    void moonrakerAddresses_data()
    {
        QTest::addColumn<QString>("printer");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("address");
        const QString printer = u"http://pi:rasp@printer.local"_qs;
        QTest::newRow("absolute path") << printer << u"/webcam/?action=stream"_qs
                                       << u"http://pi:rasp@printer.local/webcam/?action=stream"_qs;
        QTest::newRow("relative path under a path")
            << u"http://printer.local/one"_qs << u"webcam/x"_qs << u"http://printer.local/one/webcam/x"_qs;
        QTest::newRow("the printer, spelt out")
            << printer << u"http://printer.local/cam2"_qs << u"http://pi:rasp@printer.local/cam2"_qs;
        QTest::newRow("another port")
            << printer << u"http://printer.local:8080/cam"_qs << u"http://printer.local:8080/cam"_qs;
        QTest::newRow("another host")
            << printer << u"http://other.local/cam"_qs << u"http://other.local/cam"_qs;
        QTest::newRow("another host, no scheme")
            << printer << u"//other.local/cam"_qs << u"http://other.local/cam"_qs;
        QTest::newRow("its own password")
            << printer << u"http://u:p@other.local/cam"_qs << u"http://u:p@other.local/cam"_qs;
    }
    void moonrakerAddresses()
    {
        QFETCH(QString, printer);
        QFETCH(QString, given);
        QFETCH(QString, address);
        const QByteArray webcams =
            QJsonDocument(
                QJsonObject{
                    {u"result"_qs,
                     QJsonObject{{u"webcams"_qs, QJsonArray{QJsonObject{{u"name"_qs, u"Cam"_qs},
                                                                        {u"service"_qs, u"mjpegstreamer"_qs},
                                                                        {u"stream_url"_qs, given}}}}}}})
                .toJson();
        const ServerCameras found = ServerAnswers::moonraker(*ServerImport::serverAddress(printer), webcams);
        QCOMPARE(found.cameras.size(), 1);
        QCOMPARE(found.cameras[0].url, address);
    }

    // Each way an import ends without cameras: a clear sentence, and the kind the settings window
    // acts on (a token field for Home Assistant).
    void failures_data()
    {
        QTest::addColumn<QByteArray>("config"); // empty: nothing listens
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<std::optional<ServerKind>>("from");
        QTest::addColumn<QString>("token");
        QTest::addColumn<ImportFailure::Kind>("kind");
        QTest::addColumn<QString>("message"); // a part of it
        using K = ImportFailure::Kind;
        const std::optional<ServerKind> any;
        const QByteArray ha = kHomeAssistant;
        QTest::newRow("nothing listens") << QByteArray() << QString() << any << QString() << K::Unreachable
                                         << u"The server could not be reached: Connection refused."_qs;
        QTest::newRow("token refused") << ha << QString() << any << u"wrong"_qs << K::TokenRefused
                                       << u"Home Assistant refused the token."_qs;
        QTest::newRow("token refused, asked by name")
            << ha << QString() << std::optional(ServerKind::HomeAssistant) << u"wrong"_qs << K::TokenRefused
            << u"refused the token"_qs;
        QTest::newRow("token sent elsewhere by a redirect")
            << quoted("{'server': 'homeassistant', 'token': 't', 'answers': {'/api/':"
                      " {'status': 302, 'headers': {'Location': 'http://127.0.0.2:9/api/'}}}}")
            << QString() << any << u"t"_qs << K::Unreachable
            << u"The address redirects to another server."_qs;
        QTest::newRow("no token") << ha << QString() << any << QString() << K::NeedsToken
                                  << u"long-lived access token"_qs;
        QTest::newRow("go2rtc wants a password")
            << quoted("{'server': 'go2rtc', 'user': 'admin', 'password': 'pw'}") << QString() << any
            << QString() << K::NeedsPassword << u"http://user:password@"_qs;
        QTest::newRow("go2rtc refuses the password")
            << quoted("{'server': 'go2rtc', 'user': 'admin', 'password': 'pw'}") << u"admin:nope"_qs << any
            << QString() << K::PasswordRefused << u"go2rtc refused"_qs;
        QTest::newRow("Moonraker wants an API key")
            << quoted("{'server': 'moonraker', 'api_key': 'k'}") << QString() << any << QString()
            << K::NeedsAPIKey << u"trusted clients"_qs;
        QTest::newRow("Frigate's login port") << quoted("{'server': 'frigate-login'}") << QString() << any
                                              << QString() << K::LoginPage << u"port 5000"_qs;
        QTest::newRow("none of the four") << quoted("{'server': 'plain'}") << QString() << any << QString()
                                          << K::NotAServer << u"none of Home Assistant, go2rtc, Frigate"_qs;
        QTest::newRow("not the one named")
            << quoted("{'server': 'frigate'}") << QString() << std::optional(ServerKind::Go2rtc) << QString()
            << K::NotAServer << u"does not answer as go2rtc does (HTTP 404 to /api/streams)"_qs;
        QTest::newRow("states that are not JSON")
            << quoted("{'server': 'homeassistant', 'token': 't',"
                      " 'answers': {'/api/states': {'body': '<html>oops</html>'}}}")
            << QString() << any << u"t"_qs << K::BadAnswer << u"could not be read"_qs;
        QTest::newRow("an endless answer")
            << quoted("{'server': 'go2rtc', 'answers': {'/api/streams':"
                      " {'body': '{\\u0022a\\u0022: null,                                       ', 'repeat': "
                      "400000}}}")
            << QString() << std::optional(ServerKind::Go2rtc) << QString() << K::BadAnswer << u"too large"_qs;
        QTest::newRow("a server that hangs")
            << quoted("{'server': 'go2rtc', 'answers': {'/api/streams': {'hang': true}}}") << QString()
            << std::optional(ServerKind::Go2rtc) << QString() << K::Unreachable
            << u"did not answer in time"_qs;
    }
    void failures()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, userInfo);
        QFETCH(std::optional<ServerKind>, from);
        QFETCH(QString, token);
        QFETCH(ImportFailure::Kind, kind);
        QFETCH(QString, message);
        QString address;
        std::unique_ptr<ImportServer> server;
        if (config.isEmpty()) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            address = u"http://127.0.0.1:%1"_qs.arg(closed.serverPort());
        } else {
            server = std::make_unique<ImportServer>(QJsonDocument::fromJson(config).object());
            QVERIFY(server->start());
            address = server->baseText();
        }
        if (!userInfo.isEmpty())
            address.replace(u"http://"_qs, u"http://"_qs + userInfo + u'@');
        const auto result =
            find(address, from, token, Durations{.importRequest = std::chrono::milliseconds(1500)});
        QVERIFY(std::holds_alternative<ImportFailure>(result));
        const ImportFailure failure = std::get<ImportFailure>(result);
        QVERIFY2(failure.message.contains(message), qPrintable(failure.message));
        QCOMPARE(failure.kind, kind);
    }

    void unusableAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("address"); // empty: none
        QTest::newRow("host and port") << u" server.local:1984/ "_qs << u"http://server.local:1984"_qs;
        QTest::newRow("https, path") << u"https://h/ha//"_qs << u"https://h/ha"_qs;
        QTest::newRow("query dropped") << u"http://h:1/?x=1#y"_qs << u"http://h:1"_qs;
        QTest::newRow("rtsp") << u"rtsp://h:8554/x"_qs << QString();
        QTest::newRow("no host") << u"http://"_qs << QString();
        QTest::newRow("line break") << u"http://h\n:1"_qs << QString();
        QTest::newRow("empty") << u"   "_qs << QString();
    }
    void unusableAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, address);
        const auto url = ServerImport::serverAddress(text);
        QCOMPARE(url ? url->toString() : QString(), address);
        if (address.isEmpty())
            QCOMPARE(std::get<ImportFailure>(find(text)).kind, ImportFailure::Kind::InvalidAddress);
    }

    // A hostile server: a huge list gives 200 cameras and a count of the rest; odd names come out
    // on one line, without direction marks, trimmed and bounded; garbage of every shape gives no
    // cameras, never a crash.
    void hostileAnswers()
    {
        ImportServer server(json(quoted("{'server': 'frigate', 'generate': 5000}")));
        QVERIFY(server.start());
        const ServerCameras found = cameras(find(server.baseText()));
        QCOMPARE(found.cameras.size(), ServerCameras::kMaxCameras);
        QCOMPARE(found.unlisted, 5000 - ServerCameras::kMaxCameras);

        const QUrl base(u"http://printer.local"_qs);
        const QString longName(300, u'x');
        const QByteArray webcams =
            QJsonDocument(
                QJsonObject{
                    {u"result"_qs,
                     QJsonObject{
                         {u"webcams"_qs,
                          QJsonArray{
                              QJsonObject{{u"name"_qs, u"  Front\n\tdoor \u202Egpj.exe  "_qs},
                                          {u"service"_qs, u"mjpegstreamer"_qs},
                                          {u"stream_url"_qs, u"/a"_qs}},
                              QJsonObject{{u"name"_qs, longName},
                                          {u"service"_qs, u"mjpegstreamer"_qs},
                                          {u"stream_url"_qs, u"/b"_qs}},
                              QJsonObject{{u"name"_qs, u"\u0001\u0002"_qs},
                                          {u"service"_qs, u"mjpegstreamer"_qs},
                                          {u"stream_url"_qs, u"/c"_qs}},
                              QJsonObject{
                                  {u"name"_qs, 42}, {u"service"_qs, QJsonArray{}}, {u"stream_url"_qs, true}},
                              QJsonObject{{u"name"_qs, u"Far"_qs},
                                          {u"service"_qs, u"mjpegstreamer"_qs},
                                          {u"stream_url"_qs, u"http://x/"_qs + QString(9000, u'a')}},
                          }}}}})
                .toJson();
        const ServerCameras odd = ServerAnswers::moonraker(base, webcams);
        QCOMPARE(odd.cameras.size(), 3);
        QCOMPARE(odd.cameras[0].name, u"Front door gpj.exe"_qs);
        QCOMPARE(odd.cameras[1].name, QString(ServerAnswers::kMaxNameLength, u'x'));
        QCOMPARE(odd.cameras[2].name, u"Webcam"_qs);
        QCOMPARE(odd.skipped,
                 (QStringList{
                     u"Webcam: Vistrel cannot show its stream (unknown) and it has no snapshot address"_qs,
                     u"Far: its address is too long"_qs}));
        // A pair of surrogates is never cut in half.
        const QString emoji = QString(ServerAnswers::kMaxNameLength - 1, u'a') + u"\U0001F4F7"_qs;
        QCOMPARE(ServerAnswers::cleanName(emoji, {}), QString(ServerAnswers::kMaxNameLength - 1, u'a'));

        const QList<QByteArray> garbage{"",
                                        "null",
                                        "[]",
                                        "\"text\"",
                                        "{\"result\": []}",
                                        "{\"cameras\": [1, 2]}",
                                        "{\"result\": {\"webcams\": {\"a\": 1}}}",
                                        QByteArray(100000, '['),
                                        "{\"cameras\": {\"\": 1, \"x\": []}}",
                                        "\xff\xfe{"};
        for (const QByteArray& body : garbage) {
            QVERIFY(ServerAnswers::moonraker(base, body).cameras.isEmpty());
            const auto states = ServerAnswers::homeAssistant(base.toString(), body);
            QVERIFY(!states || states->cameras.isEmpty());
            QVERIFY(ServerAnswers::frigate(base, body).cameras.size() <= 1);
            QVERIFY(ServerAnswers::go2rtc(base, body, std::nullopt).cameras.size() <= 2);
        }
    }

    // Already in the list: the same kind and address, trimmed and without a trailing slash; for
    // Home Assistant the same server and entity. Earlier ones of the same import count too.
    void presence_data()
    {
        QTest::addColumn<SourceKind>("kind");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("found");
        QTest::addColumn<bool>("present");
        QTest::newRow("same") << SourceKind::MJPEG << u"http://p/webcam/?action=stream"_qs
                              << u"http://p/webcam/?action=stream"_qs << true;
        QTest::newRow("trailing slash and blanks")
            << SourceKind::Player << u" http://h:1984/x/ "_qs << u"http://h:1984/x"_qs << true;
        QTest::newRow("other kind") << SourceKind::Snapshot << u"http://p/a"_qs << u"http://p/a"_qs << false;
        QTest::newRow("other address") << SourceKind::MJPEG << u"http://p/a"_qs << u"http://p/b"_qs << false;
        QTest::newRow("Home Assistant, slash")
            << SourceKind::HomeAssistant << u"http://ha:8123/"_qs << u"http://ha:8123"_qs << true;
    }
    void presence()
    {
        QFETCH(SourceKind, kind);
        QFETCH(QString, stored);
        QFETCH(QString, found);
        QFETCH(bool, present);
        CameraSource source = cameraRecord(kind, stored);
        if (kind == SourceKind::HomeAssistant)
            source.entity = u"camera.porch"_qs;
        FoundCamera camera{.name = u"Porch"_qs,
                           .kind = kind == SourceKind::Snapshot ? SourceKind::MJPEG : kind,
                           .url = found};
        if (kind == SourceKind::HomeAssistant)
            camera.entity = u"camera.porch"_qs;
        QCOMPARE(ImportPlan::present(camera, {source}), present);
        if (kind == SourceKind::HomeAssistant) {
            camera.entity = u"camera.garage"_qs;
            QVERIFY(!ImportPlan::present(camera, {source}));
        }
        // Twice in one import: the second is there already.
        FoundCamera other = camera;
        other.url = found + u"/other"_qs;
        QCOMPARE(ImportPlan::presence({camera, other, camera}, {}), (QList<bool>{false, false, true}));
    }

    // The records: names unique among the list's (case aside), bounded; the first four of the
    // multi-camera view filled up; the picture's mirror, rotation and vertical flip carried.
    void records()
    {
        QList<CameraSource> stored{cameraRecord(SourceKind::MJPEG, u"http://a/"_qs, u"Porch"_qs, true),
                                   cameraRecord(SourceKind::MJPEG, u"http://b/"_qs, u"porch 2"_qs, true),
                                   cameraRecord(SourceKind::MJPEG, u"http://c/"_qs, u"Yard"_qs, false)};
        const QString longName(ServerAnswers::kMaxNameLength, u'y');
        const QList<CameraSource> made = ImportPlan::records(
            {{.name = u"PORCH"_qs, .url = u"http://d"_qs, .mirror = true},
             {.name = u"Porch"_qs, .url = u"http://e"_qs, .rotation = 270, .flipVertical = true},
             {.name = longName, .url = u"http://f"_qs},
             {.name = longName, .url = u"http://g"_qs}},
            stored);
        QStringList names;
        QList<std::optional<bool>> grid;
        for (const CameraSource& record : made) {
            names << record.name;
            grid << record.inGrid;
            QVERIFY(!record.id.isNull());
        }
        QCOMPARE(names, (QStringList{u"PORCH 3"_qs, u"Porch 4"_qs, longName,
                                     QString(ServerAnswers::kMaxNameLength - 2, u'y') + u" 2"_qs}));
        QCOMPARE(grid, (QList<std::optional<bool>>{true, true, false, false}));
        QCOMPARE(made[0].mirror, true);
        QCOMPARE(made[1].mirror, false);
        QCOMPARE(made[0].rotation, 0);
        QCOMPARE(made[0].flipVertical, false);
        QCOMPARE(made[1].rotation, 270);
        QCOMPARE(made[1].flipVertical, true);
    }

    // The command: one line per camera, the new ones at the end of the list with Home Assistant's
    // token each; a second run finds them present; a dry run and a failure change nothing; a
    // locked keychain takes no token and is named.
    void command()
    {
        ImportServer server(json(kHomeAssistant));
        QVERIFY(server.start());
        TestScope scope;
        SourceStore store(scope.settings(), scope.keychain);
        const QList<CameraSource> before = store.sources();
        const auto run = [&](bool dryRun, const QString& token) {
            ImportCommand command(store, scope.keychain, scope.services.network, scope.services.durations);
            std::optional<ImportCommand::Outcome> outcome;
            command.run({{server.baseText(), std::nullopt, token}, dryRun},
                        [&](ImportCommand::Outcome o) { outcome = std::move(o); });
            return QTest::qWaitFor([&] { return outcome.has_value(); }, 20000) ? *outcome
                                                                               : ImportCommand::Outcome{-1};
        };
        const QString base = server.baseText();

        ImportCommand::Outcome outcome = run(true, u"secret-token"_qs);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.out,
                 (QStringList{u"would add\tcamera.garage\thomeassistant\t%1 camera.garage"_qs.arg(base),
                              u"would add\tFront door\thomeassistant\t%1 camera.front_door"_qs.arg(base),
                              u"skipped\tSneaky: its entity id is not valid"_qs}));
        QCOMPARE(store.sources(), before);

        outcome = run(false, u"wrong"_qs);
        QCOMPARE(outcome.exitCode, 1);
        QCOMPARE(outcome.err, QStringList{u"vistrel --import: Home Assistant refused the token."_qs});
        QCOMPARE(store.sources(), before);

        outcome = run(false, u"secret-token"_qs);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(outcome.out.first(), u"added\tcamera.garage\thomeassistant\t%1 camera.garage"_qs.arg(base));
        QCOMPARE(outcome.err, QStringList{u"vistrel --import: Home Assistant lists 3 cameras."_qs});
        QCOMPARE(store.sources().size(), before.size() + 2);
        QCOMPARE(store.sources().mid(0, before.size()), before);
        for (const CameraSource& added : store.sources().mid(before.size())) {
            QCOMPARE(added.kind, SourceKind::HomeAssistant);
            QCOMPARE(scope.keychain.get(canonicalText(added.id)), std::optional(u"secret-token"_qs));
        }
        const Settings file(scope.path());
        QCOMPARE(SourceStore::decode(file.value(SettingsKey::sources).toByteArray())->size(),
                 before.size() + 2);

        outcome = run(false, u"secret-token"_qs);
        QCOMPARE(
            outcome.out.mid(0, 2),
            (QStringList{u"already present\tcamera.garage\thomeassistant\t%1 camera.garage"_qs.arg(base),
                         u"already present\tFront door\thomeassistant\t%1 camera.front_door"_qs.arg(base)}));
        QCOMPARE(store.sources().size(), before.size() + 2);

        // Locked: the cameras come, their token does not, and the keyring is not written.
        store.setSources(before);
        scope.backend->setLocked(true);
        const int writes = scope.backend->adds + scope.backend->updates;
        outcome = run(false, u"secret-token"_qs);
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(store.sources().size(), before.size() + 2);
        QCOMPARE(scope.backend->adds + scope.backend->updates, writes);
        QVERIFY2(outcome.err.last().contains(
                     u"the keychain is locked, so the cameras were added without their token"),
                 qPrintable(outcome.err.join(u'\n')));
    }

    // What crosses the single-instance channel reads back the same; anything else is refused.
    void channelForms()
    {
        const ImportCommand::Request request{{u"http://h:1984"_qs, ServerKind::Go2rtc, u"t\nx"_qs}, true};
        const auto back = ImportCommand::Request::decode(request.encode());
        QVERIFY(back);
        QCOMPARE(back->server.address, request.server.address);
        QCOMPARE(back->server.server, request.server.server);
        QCOMPARE(back->server.token, request.server.token);
        QCOMPARE(back->dryRun, true);
        const ImportCommand::Outcome outcome{1, {u"a\tb"_qs}, {u"c"_qs}};
        const auto answer = ImportCommand::Outcome::decode(outcome.encode());
        QVERIFY(answer);
        QCOMPARE(answer->exitCode, 1);
        QCOMPARE(answer->out, outcome.out);
        QCOMPARE(answer->err, outcome.err);
        for (const char* junk :
             {"", "[]", "{\"address\": 1, \"token\": \"\", \"dryRun\": false}",
              "{\"address\": \"a\", \"token\": \"\", \"dryRun\": false, \"from\": \"nas\"}"})
            QVERIFY(!ImportCommand::Request::decode(junk));
        QVERIFY(!ImportCommand::Outcome::decode("{\"exit\": 0, \"out\": [1], \"err\": []}"));
    }
};

QTEST_GUILESS_MAIN(TestImport)
#include "tst_import.moc"
