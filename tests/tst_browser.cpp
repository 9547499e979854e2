// The browser hand-off: which cameras can be opened, which address goes to the desktop, and
// when the desktop beeps instead.

#include "RecordingDesktop.h"
#include "TestCameras.h"

#include "Browser/Browser.h"
#include "Platform/UI/SystemDesktop.h"

#include <QDesktopServices>
#include <QtTest>

namespace {

// Receives what the desktop would open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

} // namespace

class TestBrowser : public QObject {
    Q_OBJECT

private slots:
    void canOpen_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("entity");
        QTest::addColumn<bool>("can");
        QTest::newRow("mjpeg https") << int(SourceKind::Mjpeg) << u"https://cam.example/video"_qs << QString() << true;
        QTest::newRow("spaces and upper case") << int(SourceKind::Snapshot) << u" \tHTTP://cam/snap.jpg"_qs << QString() << true;
        QTest::newRow("no-break space") << int(SourceKind::Player) << u"\u00a0http://cam/live.m3u8"_qs << QString() << true;
        QTest::newRow("ffmpeg rtsp") << int(SourceKind::FFmpeg) << u"rtsp://cam/stream"_qs << QString() << false;
        QTest::newRow("device") << int(SourceKind::Device) << u"http://cam"_qs << QString() << false;
        QTest::newRow("newline is not trimmed") << int(SourceKind::Mjpeg) << u"\nhttp://cam"_qs << QString() << false;
        QTest::newRow("home assistant") << int(SourceKind::HomeAssistant) << u"http://ha.local:8123"_qs << u"camera.door"_qs << true;
        QTest::newRow("home assistant, empty entity") << int(SourceKind::HomeAssistant) << u"http://ha.local:8123"_qs << u""_qs << false;
        QTest::newRow("home assistant, unusable address") << int(SourceKind::HomeAssistant) << u"not an address"_qs << u"camera.door"_qs << false;
        QTest::newRow("home assistant, no entity") << int(SourceKind::HomeAssistant) << u"http://ha.local:8123"_qs << QString() << false;
    }

    void canOpen()
    {
        QFETCH(int, kind);
        QFETCH(QString, url);
        QFETCH(QString, entity);
        QFETCH(bool, can);
        CameraSource source = cameraRecord(SourceKind(kind), url);
        if (!entity.isNull())
            source.entity = entity;
        QCOMPARE(Browser::canOpen(source), can);
    }

    void opensTheTrimmedAddress()
    {
        UrlSink sink;
        QDesktopServices::setUrlHandler(u"http"_qs, &sink, "open");
        QDesktopServices::setUrlHandler(u"https"_qs, &sink, "open");
        QDesktopServices::setUrlHandler(u"file"_qs, &sink, "open");
        auto unset = qScopeGuard([] {
            for (const char* scheme : {"http", "https", "file"})
                QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        });

        SystemDesktop desktop;
        CameraSource source =
            cameraRecord(SourceKind::Mjpeg, u"  https://user:pw@cam.example:8443/video?x=1\t"_qs);
        Browser::open(source, nullptr, desktop);
        QVERIFY(sink.opened.isEmpty()); // returns at once
        QTRY_COMPARE(sink.opened.size(), 1);
        QCOMPARE(sink.opened[0], QUrl(u"https://user:pw@cam.example:8443/video?x=1"_qs));

        // Only web addresses reach the desktop.
        for (const QString& url : {u"file:///etc/passwd"_qs, u"rtsp://cam/x"_qs, u""_qs}) {
            source.url = url;
            Browser::open(source, nullptr, desktop);
        }
        source.kind = SourceKind::Device;
        Browser::open(source, nullptr, desktop);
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
        QTest::newRow("web address") << int(SourceKind::Mjpeg) << u" http://cam/v "_qs << false << u"http://cam/v"_qs;
        QTest::newRow("the desktop fails to open it") << int(SourceKind::Snapshot) << u"https://cam/s.jpg"_qs << true
                                                      << u"https://cam/s.jpg"_qs;
        QTest::newRow("empty address") << int(SourceKind::Mjpeg) << QString() << false << QString();
        QTest::newRow("does not parse") << int(SourceKind::Mjpeg) << u"http://cam:port/"_qs << false << QString();
        QTest::newRow("local file") << int(SourceKind::Player) << u"file:///etc/passwd"_qs << false << QString();
        QTest::newRow("only starts with http") << int(SourceKind::Mjpeg) << u"httpx://cam/v"_qs << false << QString();
        QTest::newRow("no host") << int(SourceKind::Mjpeg) << u"http:/v"_qs << false << QString();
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
        Browser::open(source, nullptr, desktop);
        QTRY_COMPARE(desktop.opened.size() + desktop.beeps, 1);
        QCOMPARE(desktop.opened, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
        QCOMPARE(desktop.beeps, opened.isEmpty() ? 1 : 0);
        // Nothing more comes later.
        bool turned = false;
        QTimer::singleShot(0, this, [&turned] { turned = true; });
        QTRY_VERIFY(turned);
        QCOMPARE(desktop.opened.size() + desktop.beeps, 1);
    }
};

QTEST_MAIN(TestBrowser)
#include "tst_browser.moc"
