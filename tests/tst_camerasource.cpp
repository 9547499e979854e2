#include "TestCameras.h"
#include "TestScope.h"

#include "Sources/CameraDevices.h"
#include "Sources/CameraSource.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// Always the same camera record for the same kind and address: the same id, too.
CameraSource camera(SourceKind kind, const QString& url)
{
    CameraSource source = cameraRecord(kind, url, QStringLiteral("Porch"));
    source.id = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
    source.interval = 2;
    return source;
}

} // namespace

class TestCameraSource : public QObject {
    Q_OBJECT

    std::unique_ptr<TestScope> m_scope;

private slots:
    void init() { m_scope = std::make_unique<TestScope>(); }

    void kinds()
    {
        QCOMPARE(SourceKinds::allCases().size(), 6);
        QStringList raw;
        for (SourceKind kind : SourceKinds::allCases()) {
            raw.append(SourceKinds::rawValue(kind));
            QCOMPARE(SourceKinds::fromRawValue(SourceKinds::rawValue(kind)), kind);
            QVERIFY(!SourceKinds::help(kind).isEmpty());
        }
        QCOMPARE(raw, QStringList({u"device"_qs, u"mjpeg"_qs, u"snapshot"_qs, u"player"_qs,
                                   u"homeassistant"_qs, u"ffmpeg"_qs}));
        QCOMPARE(SourceKinds::fromRawValue(u"Device"_qs), std::nullopt);
        QCOMPARE(SourceKinds::fromRawValue(QString()), std::nullopt);
        QCOMPARE(SourceKinds::label(SourceKind::Device), u"Camera on this computer"_qs);
        QCOMPARE(SourceKinds::symbol(SourceKind::FFmpeg), u"antenna.radiowaves.left.and.right"_qs);
        QCOMPARE(SourceKinds::help(SourceKind::Device),
                 u"Built-in or USB camera. \"Default\" uses the camera the system picks."_qs);
        QCOMPARE(SourceKinds::help(SourceKind::MJPEG).count(u'\n'), 3);
        QVERIFY(SourceKinds::help(SourceKind::Snapshot)
                    .endsWith(u"/api/camera_proxy/camera.living_room (needs a token)"));
    }

    // Each kind's row in the kind table is whole: its raw value reads back, directly and from a
    // stored camera; it has what every view draws; and each rule it names has the field it reads.
    void kindFacts_data()
    {
        QTest::addColumn<SourceKind>("kind");
        for (SourceKind kind : SourceKinds::allCases())
            QTest::newRow(qPrintable(SourceKinds::rawValue(kind))) << kind;
    }

    void kindFacts()
    {
        QFETCH(SourceKind, kind);
        const KindFacts& facts = SourceKinds::facts(kind);
        QCOMPARE(SourceKinds::fromRawValue(facts.rawValue), kind);
        const QJsonObject stored = camera(kind, u"http://cam.local/"_qs).toJson();
        QCOMPARE(stored.value(u"kind").toString(), facts.rawValue);
        const auto read =
            CameraSource::fromJson(QJsonDocument::fromJson(QJsonDocument(stored).toJson()).object());
        QVERIFY(read);
        QCOMPARE(read->kind, kind);

        QVERIFY(!facts.label.isEmpty());
        QVERIFY(!facts.symbol.isEmpty());
        QVERIFY(facts.color.isValid());
        QVERIFY(!facts.help.isEmpty());
        QVERIFY(!facts.newName.isEmpty());
        QVERIFY(facts.fields != KindFields());

        const bool address = facts.fields.testFlag(KindField::Address);
        QCOMPARE(!facts.addressPrompt.isEmpty(), address);
        QCOMPARE(!facts.addressHint.isEmpty(), address);
        QCOMPARE(!facts.tokenPrompt.isEmpty(), facts.fields.testFlag(KindField::Token));
        if (facts.subtitle == SubtitleRule::Host || facts.browser == BrowserHandOff::Address)
            QVERIFY(address);
        if (facts.subtitle == SubtitleRule::Entity || facts.browser == BrowserHandOff::HomeAssistant)
            QVERIFY(address && facts.fields.testFlag(KindField::Entity));
        if (facts.subtitle == SubtitleRule::DeviceName)
            QVERIFY(facts.fields.testFlag(KindField::Device));
    }

    void jsonRoundTrip_data()
    {
        QTest::addColumn<CameraSource>("source");
        CameraSource plain = camera(SourceKind::MJPEG, u"http://printer.local/webcam/?action=stream"_qs);
        QTest::newRow("absent optionals") << plain;
        CameraSource ha = camera(SourceKind::HomeAssistant, u"http://ha.local:8123"_qs);
        ha.entity = u"camera.porch"_qs;
        ha.inGrid = false;
        ha.mirror = true;
        ha.interval = 0.5;
        QTest::newRow("present optionals, inGrid false") << ha;
        CameraSource odd = camera(SourceKind::Snapshot, u"  \u00e9\u00e8 \"quoted\"\n"_qs);
        odd.name = QString();
        odd.inGrid = true;
        QTest::newRow("odd text kept verbatim") << odd;
        CameraSource turned = camera(SourceKind::FFmpeg, u"rtsp://cam.local/stream1"_qs);
        turned.rotation = 270;
        turned.flipVertical = true;
        QTest::newRow("turned and flipped") << turned;
    }

    void jsonRoundTrip()
    {
        QFETCH(CameraSource, source);
        const QJsonObject object = source.toJson();
        QCOMPARE(object.value(u"id").toString(), canonicalText(source.id));
        QVERIFY(object.value(u"id").toString() == object.value(u"id").toString().toUpper());
        QCOMPARE(object.contains(u"entity"), source.entity.has_value());
        QCOMPARE(object.contains(u"inGrid"), source.inGrid.has_value());
        const auto back = CameraSource::fromJson(object);
        QVERIFY(back);
        QCOMPARE(*back, source);
        QCOMPARE(back->inGrid, source.inGrid);
    }

    void jsonReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("valid");
        const QByteArray base =
            R"("name":"A","kind":"mjpeg","url":"u","deviceID":"","mirror":false,"interval":2)";
        const QByteArray id = R"("id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b",)";
        QTest::newRow("lower-case id") << "{" + id + base + "}" << true;
        QTest::newRow("extra key ignored") << "{" + id + base + R"(,"zoom":3})" << true;
        QTest::newRow("null entity is absent") << "{" + id + base + R"(,"entity":null})" << true;
        QTest::newRow("integer interval") << "{" + id + base + "}" << true;
        QTest::newRow("missing id") << "{" + base + "}" << false;
        QTest::newRow("braced id") << R"({"id":"{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}",)" + base + "}"
                                   << false;
        QTest::newRow("short id") << R"({"id":"6f1c2a3b-4d5e-4f60-8a7b",)" + base + "}" << false;
        QTest::newRow("unknown kind")
            << "{" + id + QByteArray(base).replace("\"mjpeg\"", "\"webrtc\"") + "}" << false;
        QTest::newRow("mirror as string")
            << "{" + id + QByteArray(base).replace("false", "\"false\"") + "}" << false;
        QTest::newRow("interval as string")
            << "{" + id + QByteArray(base).replace(":2", ":\"2\"") + "}" << false;
        QTest::newRow("missing interval")
            << "{" + id + QByteArray(base).replace(",\"interval\":2", "") + "}" << false;
        QTest::newRow("entity number") << "{" + id + base + R"(,"entity":5})" << false;
        QTest::newRow("inGrid string") << "{" + id + base + R"(,"inGrid":"yes"})" << false;
        QTest::newRow("null name") << "{" + id + QByteArray(base).replace("\"A\"", "null") + "}" << false;
    }

    void jsonReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, valid);
        const QJsonDocument document = QJsonDocument::fromJson(json);
        QVERIFY2(document.isObject(), json.constData());
        const auto source = CameraSource::fromJson(document.object());
        QCOMPARE(source.has_value(), valid);
        if (valid)
            QCOMPARE(source->entity, std::nullopt);
    }

    // The turn came later than the other fields: a file without it, or with a value no quarter
    // turn, loads its cameras all the same.
    void turnReading_data()
    {
        QTest::addColumn<QByteArray>("keys");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("flipVertical");
        QTest::newRow("older file: none") << QByteArray() << 0 << false;
        QTest::newRow("quarter turns") << QByteArray(R"(,"rotation":90,"flipVertical":true)") << 90 << true;
        QTest::newRow("half turn") << QByteArray(R"(,"rotation":180)") << 180 << false;
        QTest::newRow("written as a float") << QByteArray(R"(,"rotation":270.0)") << 270 << false;
        QTest::newRow("45 degrees") << QByteArray(R"(,"rotation":45,"flipVertical":true)") << 0 << true;
        QTest::newRow("a full turn") << QByteArray(R"(,"rotation":360)") << 0 << false;
        QTest::newRow("negative") << QByteArray(R"(,"rotation":-90)") << 0 << false;
        QTest::newRow("fraction") << QByteArray(R"(,"rotation":90.5)") << 0 << false;
        QTest::newRow("huge") << QByteArray(R"(,"rotation":1e300)") << 0 << false;
        QTest::newRow("text") << QByteArray(R"(,"rotation":"90","flipVertical":"true")") << 0 << false;
        QTest::newRow("null") << QByteArray(R"(,"rotation":null,"flipVertical":null)") << 0 << false;
        QTest::newRow("flip as a number") << QByteArray(R"(,"rotation":90,"flipVertical":1)") << 90 << false;
        QTest::newRow("object") << QByteArray(R"(,"rotation":{"deg":90})") << 0 << false;
    }

    void turnReading()
    {
        QFETCH(QByteArray, keys);
        QFETCH(int, rotation);
        QFETCH(bool, flipVertical);
        const QByteArray json =
            R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","name":"A","kind":"mjpeg","url":"u","deviceID":"",)"
            R"("mirror":true,"interval":2)" +
            keys + "}";
        const auto source = CameraSource::fromJson(QJsonDocument::fromJson(json).object());
        QVERIFY(source);
        QCOMPARE(source->rotation, rotation);
        QCOMPARE(source->flipVertical, flipVertical);
        QVERIFY(source->mirror);
        // Written back as read: a value that read as none is stored as none.
        const QJsonObject written = source->toJson();
        QCOMPARE(written.value(u"rotation").toInt(-1), rotation);
        QCOMPARE(written.value(u"flipVertical").toBool(!flipVertical), flipVertical);
    }

    void sameButTurn()
    {
        const CameraSource base = camera(SourceKind::MJPEG, u"http://a"_qs);
        CameraSource turned = base;
        turned.rotation = 90;
        turned.flipVertical = true;
        QVERIFY(!(turned == base));
        QVERIFY(turned.sameButTurn(base) && base.sameButTurn(turned));
        turned.mirror = true;
        QVERIFY(!turned.sameButTurn(base));
    }

    void equalityCoversEveryField()
    {
        const CameraSource base = camera(SourceKind::MJPEG, u"http://a"_qs);
        QList<std::function<void(CameraSource&)>> edits{
            [](CameraSource& s) { s.id = QUuid::createUuid(); },
            [](CameraSource& s) { s.name += u'x'; },
            [](CameraSource& s) { s.kind = SourceKind::Snapshot; },
            [](CameraSource& s) { s.url += u'/'; },
            [](CameraSource& s) { s.deviceID = u"x"_qs; },
            [](CameraSource& s) { s.entity = QString(); },
            [](CameraSource& s) { s.inGrid = false; },
            [](CameraSource& s) { s.mirror = !s.mirror; },
            [](CameraSource& s) { s.interval = 2.5; },
            [](CameraSource& s) { s.rotation = 180; },
            [](CameraSource& s) { s.flipVertical = true; },
        };
        for (const auto& edit : edits) {
            CameraSource changed = base;
            edit(changed);
            QVERIFY(!(changed == base));
        }
        QVERIFY(camera(SourceKind::MJPEG, u"http://a"_qs) == base);
    }

    void headers_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("authorization");
        QTest::newRow("no credentials") << u"http://cam.local/video"_qs << QString() << QString();
        QTest::newRow("basic") << u"http://user:pass@cam.local/video"_qs << QString()
                               << u"Basic dXNlcjpwYXNz"_qs;
        QTest::newRow("token wins") << u"http://user:pass@cam.local/video"_qs << u"abc"_qs
                                    << u"Bearer abc"_qs;
        QTest::newRow("user without password") << u"http://user@cam.local/video"_qs << QString() << QString();
        // "a@b" : "p:w" → YUBiOnA6dw==
        QTest::newRow("percent-encoded at sign")
            << u"http://a%40b:p%3Aw@cam.local/"_qs << QString() << u"Basic YUBiOnA6dw=="_qs;
        QTest::newRow("unparsable address") << u"http://us er:pa ss@[bad/"_qs << QString() << QString();
        QTest::newRow("token only") << u"rtsp://cam.local/stream1"_qs << u"t0k"_qs << u"Bearer t0k"_qs;
    }

    void headers()
    {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(QString, authorization);
        const CameraSource source = camera(SourceKind::MJPEG, url);
        if (!token.isEmpty())
            m_scope->keychain.set(token, canonicalText(source.id));
        const auto fields = source.headers(m_scope->keychain);
        if (authorization.isEmpty()) {
            QVERIFY(fields.isEmpty());
        } else {
            QCOMPARE(fields.size(), 1);
            QCOMPARE(fields.value(u"Authorization"_qs), authorization);
        }
    }

    void request_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected"); // empty: no request
        QTest::newRow("plain") << u"http://cam.local:8080/video"_qs << u"http://cam.local:8080/video"_qs;
        QTest::newRow("spaces and tabs trimmed")
            << u" \t http://cam.local/video\u00a0 "_qs << u"http://cam.local/video"_qs;
        QTest::newRow("no scheme") << u"cam.local/video"_qs << QString();
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("only spaces") << u"    "_qs << QString();
        QTest::newRow("line break not trimmed") << u"http://cam.local/video\n"_qs << QString();
    }

    void request()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const auto request =
            camera(SourceKind::MJPEG, url).request(m_scope->keychain, Durations().requestTimeout);
        if (expected.isEmpty()) {
            QVERIFY(!request);
            return;
        }
        QVERIFY(request);
        QCOMPARE(request->url().toString(), expected);
        QCOMPARE(request->transferTimeout(), 60000);
        QCOMPARE(request->attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(),
                 int(QNetworkRequest::AlwaysNetwork));
    }

    void requestCarriesHeaders()
    {
        CameraSource source = camera(SourceKind::Snapshot, u"http://cam.local/shot.jpg"_qs);
        m_scope->keychain.set(u"secret"_qs, canonicalText(source.id));
        const auto request = source.request(m_scope->keychain, Durations().requestTimeout);
        QVERIFY(request);
        QCOMPARE(request->rawHeader("Authorization"), QByteArray("Bearer secret"));
    }

    void subtitle_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("entity"); // "-" for absent
        QTest::addColumn<QString>("deviceID");
        QTest::addColumn<QString>("expected");
        const int mjpeg = int(SourceKind::MJPEG), ha = int(SourceKind::HomeAssistant),
                  dev = int(SourceKind::Device);
        QTest::newRow("host") << mjpeg << u"http://printer.local/webcam/"_qs << u"-"_qs << QString()
                              << u"printer.local"_qs;
        QTest::newRow("host and port")
            << mjpeg << u"http://u:p@10.0.0.5:8080/video"_qs << u"-"_qs << QString() << u"10.0.0.5:8080"_qs;
        QTest::newRow("no host") << mjpeg << u"not an address"_qs << u"-"_qs << QString()
                                 << u"MJPEG stream (HTTP)"_qs;
        QTest::newRow("ffmpeg empty")
            << int(SourceKind::FFmpeg) << QString() << u"-"_qs << QString() << u"RTSP / other (ffmpeg)"_qs;
        QTest::newRow("ha no entity")
            << ha << u"http://ha:8123"_qs << u"-"_qs << QString() << u"Home Assistant"_qs;
        QTest::newRow("ha entity") << ha << QString() << u"camera.porch_camera.x"_qs << QString()
                                   << u"porch_x"_qs;
        QTest::newRow("default device") << dev << QString() << u"-"_qs << QString() << u"Default camera"_qs;
        QTest::newRow("attached device") << dev << QString() << u"-"_qs << u"usb-1"_qs << u"USB Camera"_qs;
        QTest::newRow("detached device") << dev << QString() << u"-"_qs << u"usb-9"_qs << u"Not connected"_qs;
    }

    void subtitle()
    {
        QFETCH(int, kind);
        QFETCH(QString, url);
        QFETCH(QString, entity);
        QFETCH(QString, deviceID);
        QFETCH(QString, expected);
        const CaptureDeviceSystem devices{[] {
                                              return QList<CaptureDevice>{{u"usb-1"_qs, u"USB Camera"_qs}};
                                          },
                                          [] { return std::optional<CaptureDevice>(); }};
        CameraSource source = camera(SourceKind(kind), url);
        if (entity != u"-")
            source.entity = entity;
        source.deviceID = deviceID;
        QCOMPARE(source.subtitle(devices), expected);
    }
};

QTEST_GUILESS_MAIN(TestCameraSource)
#include "tst_camerasource.moc"
