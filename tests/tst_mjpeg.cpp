#include "ControllerFixture.h"
#include "MJPEGServer.h"
#include "StatusLog.h"
#include "TestCameras.h"

#include "Net/HTTPStream.h"
#include "Net/RequestFailure.h"
#include "Stream/MJPEGConnection.h"
#include "Stream/StreamController.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

namespace {

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
}

const QString kRetry2 = u" Retrying in 2 s\u2026"_qs;

} // namespace

class TestMJPEG : public ControllerFixture {
    Q_OBJECT

    MJPEGServer m_server;

    static CameraSource camera(const QString& url) { return cameraRecord(SourceKind::MJPEG, url); }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        // No restart happens within a test unless it shortens the unit itself.
        setUp({.retryUnit = std::chrono::hours(1)});
    }

    void cleanup() { tearDown(); }

    // Error statuses are reported once; 5xx count down, the rest wait for the user.
    void errorStatuses_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("retry");
        QTest::newRow("401") << 401 << false;
        QTest::newRow("403") << 403 << false;
        QTest::newRow("404") << 404 << false;
        QTest::newRow("410") << 410 << false;
        QTest::newRow("500") << 500 << true;
        QTest::newRow("503") << 503 << true;
    }

    void errorStatuses()
    {
        QFETCH(int, code);
        QFETCH(bool, retry);
        const QString path =
            u"/status?code=%1&t=%2"_qs.arg(code).arg(QUuid::createUuid().toString(QUuid::Id128));
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(path)));
        QTRY_COMPARE(log.failures().size(), 1);
        QCOMPARE(log.failures().first(), httpMessage(code) + (retry ? kRetry2 : QString()));
        QCOMPARE(m_controller->failureIsFinal(), !retry);
        QTRY_COMPARE(m_server.closed(path), 1);
        QCOMPARE(log.failures().size(), 1); // the cancellation that followed was silent
        QCOMPARE(m_server.requests(path), 1);
        QVERIFY(log.frames.isEmpty());
    }

    // One JPEG, then the body ends: the picture, then "The stream closed." with a 2 s countdown;
    // the picture resets the schedule, so every round counts down 2 s again.
    void singlePictureThenEnd()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(5)};
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(u"/jpeg?frame=green"_qs)));
        QTRY_VERIFY(log.failures().size() >= 3);
        m_controller->stop();
        QCOMPARE(log.lines.mid(0, 4), QStringList({u"connecting"_qs, u"live"_qs,
                                                   u"The stream closed."_qs + kRetry2, u"connecting"_qs}));
        for (const QString& failure : log.failures())
            QCOMPARE(failure, u"The stream closed."_qs + kRetry2);
        QVERIFY(log.frames.size() >= 3);
        QVERIFY(near(log.frames.first().pixelColor(5, 5), Qt::green));
    }

    // A body without any picture shows none and, ending again and again, counts down longer.
    void nonImageBodies_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("html page") << u"/html"_qs;
        QTest::newRow("empty body") << u"/empty"_qs;
    }

    void nonImageBodies()
    {
        QFETCH(QString, path);
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(2)};
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(path)));
        QTRY_VERIFY(log.failures().size() >= 3);
        m_controller->stop();
        QCOMPARE(log.failures().mid(0, 3), QStringList({u"The stream closed. Retrying in 2 s\u2026"_qs,
                                                        u"The stream closed. Retrying in 4 s\u2026"_qs,
                                                        u"The stream closed. Retrying in 8 s\u2026"_qs}));
        QVERIFY(log.frames.isEmpty());
        QVERIFY(!log.lines.contains(u"live"_qs));
    }

    // What the answer says of an address that is no stream: a web page, or single pictures (a
    // snapshot address, with its length or without), given with "The stream closed." and kept
    // through the retries; an error, or a stream of bare pictures that ends, says nothing more.
    void answerSaysWhyItIsNoStream_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<StreamHint>>("hint");
        QTest::newRow("web page") << u"/html"_qs << std::optional(StreamHint::webPage());
        QTest::newRow("one picture") << u"/jpeg?frame=green"_qs
                                     << std::optional(StreamHint::singlePictures());
        QTest::newRow("one picture, HTTP/1.0 without length")
            << u"/jpeg?frame=green&nolength=1&lowertype=1"_qs << std::optional(StreamHint::singlePictures());
        QTest::newRow("error status") << u"/status?code=503"_qs << std::optional<StreamHint>();
        QTest::newRow("bare pictures that end")
            << u"/stream?frames=red,green&count=4&fps=20&style=bare"_qs << std::optional<StreamHint>();
    }
    void answerSaysWhyItIsNoStream()
    {
        QFETCH(QString, path);
        QFETCH(std::optional<StreamHint>, hint);
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(5)};
        StatusLog log(*m_controller);
        m_controller->start(camera(m_server.urlText(path)));
        QTRY_VERIFY(log.failures().size() >= 2); // a retry's run has answered too
        QCOMPARE(m_controller->hint(), hint);
        QVERIFY(log.failures().first().startsWith(hint ? u"The stream closed."_qs : QString()));
        m_controller->stop();
        QCOMPARE(m_controller->hint(), std::optional<StreamHint>());
    }

    // An address that answers with a web page and then with a stream: the hint goes once the
    // stream's pictures come; one click on another kind is a fresh start, without it too.
    void hintGoesWithAStream()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(5)};
        const QString name = QUuid::createUuid().toString(QUuid::Id128);
        QList<std::optional<StreamHint>> hints;
        connect(m_controller.get(), &StreamController::hintChanged, this,
                [&] { hints.append(m_controller->hint()); });
        m_controller->start(
            camera(m_server.urlText(u"/sequence?name=%1&steps=html,stream&frames=blue&fps=10"_qs.arg(name))));
        QTRY_COMPARE(m_controller->status(), StreamStatus::live());
        QTRY_COMPARE(hints, (QList<std::optional<StreamHint>>{StreamHint::webPage(), std::nullopt}));
        disconnect(m_controller.get(), &StreamController::hintChanged, this, nullptr);

        m_controller->start(camera(m_server.urlText(u"/html"_qs)));
        QTRY_COMPARE(m_controller->hint(), std::optional(StreamHint::webPage()));
        m_controller->start(cameraRecord(SourceKind::Snapshot, m_server.urlText(u"/html"_qs)));
        QCOMPARE(m_controller->hint(), std::optional<StreamHint>());
        m_controller->stop();
    }

    // Content types as servers write them.
    void hintForContentType_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<std::optional<StreamHint>>("hint");
        const auto page = std::optional(StreamHint::webPage());
        const auto single = std::optional(StreamHint::singlePictures());
        const std::optional<StreamHint> none;
        QTest::newRow("html") << QByteArray("text/html") << page;
        QTest::newRow("html with charset") << QByteArray("Text/HTML; charset=utf-8") << page;
        QTest::newRow("xhtml") << QByteArray(" application/xhtml+xml ") << page;
        QTest::newRow("jpeg") << QByteArray("image/jpeg") << single;
        QTest::newRow("png") << QByteArray("IMAGE/PNG;q=1") << single;
        QTest::newRow("multipart") << QByteArray("multipart/x-mixed-replace;boundary=b") << none;
        QTest::newRow("plain text") << QByteArray("text/plain") << none;
        QTest::newRow("none") << QByteArray() << none;
        QTest::newRow("only a semicolon") << QByteArray(";") << none;
    }
    void hintForContentType()
    {
        QFETCH(QByteArray, type);
        QFETCH(std::optional<StreamHint>, hint);
        QCOMPARE(MJPEGConnection::hintFor(type), hint);
    }

    void addresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("failure"); // empty: the picture arrives
        const QString jpeg = m_server.urlText(u"/jpeg?frame=red"_qs);
        QTest::newRow("surrounding spaces") << u"  \t"_qs + jpeg + u" \u00a0"_qs << QString();
        QTest::newRow("no scheme") << jpeg.mid(7) << u"The address is not valid."_qs;
        QTest::newRow("host and port read as a scheme")
            << u"localhost:%1/jpeg"_qs.arg(m_server.port()) << u"The address is not valid."_qs;
        QTest::newRow("empty") << QString() << u"The address is not valid."_qs;
        QTest::newRow("only spaces") << u"   "_qs << u"The address is not valid."_qs;
        QTest::newRow("line break inside") << u"http://127.0.0.1/\nx"_qs << u"The address is not valid."_qs;
    }

    void addresses()
    {
        QFETCH(QString, url);
        QFETCH(QString, failure);
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(url));
        if (failure.isEmpty()) {
            QTRY_VERIFY(!log.frames.isEmpty());
            QVERIFY(near(log.frames.first().pixelColor(1, 1), Qt::red));
        } else {
            QTRY_COMPARE(log.failures(), QStringList{failure});
            QVERIFY(m_controller->failureIsFinal());
        }
    }

    // Credentials reach the server (the token wins over the address's), and no secret of the
    // address ever shows in a message.
    void credentials()
    {
        // user:secret
        const QString basic = u"/stream?frames=red&count=1&end=stall&auth=Basic%20dXNlcjpzZWNyZXQ="_qs;
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        CameraSource source = camera(u"http://user:secret@127.0.0.1:%1%2"_qs.arg(m_server.port()).arg(basic));
        m_controller->start(source);
        QTRY_VERIFY(!log.frames.isEmpty());

        // Redirected on the same server, the address's credentials go along.
        source.id = QUuid::createUuid();
        const QString target =
            m_server.urlText(u"/stream?frames=blue&count=1&end=stall&auth=Basic%20dXNlcjpzZWNyZXQ="_qs);
        source.url = u"http://user:secret@127.0.0.1:%1/redirect?to=%2"_qs.arg(m_server.port())
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(target)));
        m_controller->start(source);
        QTRY_COMPARE(log.frames.size(), 2);
        QCOMPARE(log.frames.last().size(), QSize(1280, 720));

        source.id = QUuid::createUuid();
        source.url =
            u"http://user:secret@127.0.0.1:%1/stream?frames=green&count=1&end=stall&auth=Bearer%20tok"_qs.arg(
                m_server.port());
        m_scope->keychain.set(u"tok"_qs, canonicalText(source.id));
        m_controller->start(source);
        QTRY_COMPARE(log.frames.size(), 3);
        QVERIFY(near(log.frames.last().pixelColor(1, 1), Qt::green));

        // A refused connection: nothing listens on port 1.
        source.url = u"http://user:hunter2@127.0.0.1:1/video?token=abc123"_qs;
        m_controller->start(source);
        QTRY_COMPARE(log.failures().size(), 1);
        const QString failure = log.failures().first();
        QVERIFY2(failure.endsWith(kRetry2), qPrintable(failure));
        QVERIFY(!failure.contains(u"hunter2") && !failure.contains(u"abc123") &&
                !failure.contains(u"Unknown error"));
        QCOMPARE(failure, u"Connection refused."_qs + kRetry2);
    }

    // The quirks of real camera servers; frames alternate red and green, so the last picture
    // shown before the stream stalls must be green (red where every green frame is cut short).
    void serverQuirks_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QColor>("last");
        QTest::addColumn<QSize>("size");
        const QSize vga(640, 480);
        const QString base = u"/stream?frames=red,green&count=4&fps=40&end=stall&style="_qs;
        QTest::newRow("ustreamer: HTTP/1.0, no length") << base + u"ustreamer"_qs << QColor(Qt::green) << vga;
        QTest::newRow("go2rtc: chunked") << base + u"go2rtc"_qs << QColor(Qt::green) << vga;
        QTest::newRow("home assistant: boundary starting with --")
            << base + u"ha"_qs << QColor(Qt::green) << vga;
        QTest::newRow("no boundary before the first part") << base + u"esp32"_qs << QColor(Qt::green) << vga;
        QTest::newRow("LF-only lines") << base + u"lf"_qs << QColor(Qt::green) << vga;
        QTest::newRow("no Content-Length") << base + u"nolength"_qs << QColor(Qt::green) << vga;
        QTest::newRow("wrong Content-Length") << base + u"wronglength"_qs << QColor(Qt::green) << vga;
        QTest::newRow("padding after frames") << base + u"padding"_qs << QColor(Qt::green) << vga;
        QTest::newRow("quoted boundary") << base + u"quoted"_qs << QColor(Qt::green) << vga;
        QTest::newRow("doubled boundary lines") << base + u"doubled"_qs << QColor(Qt::green) << vga;
        QTest::newRow("lower-case headers") << base + u"lowercase"_qs << QColor(Qt::green) << vga;
        QTest::newRow("bare JPEG concatenation") << base + u"bare"_qs << QColor(Qt::green) << vga;
        QTest::newRow("EXIF thumbnails") << base + u"go2rtc&exif=thumb"_qs << QColor(Qt::green) << vga;
        QTest::newRow("every second frame truncated")
            << base + u"ustreamer&truncate=2"_qs << QColor(Qt::red) << vga;
    }

    void serverQuirks()
    {
        QFETCH(QString, query);
        QFETCH(QColor, last);
        QFETCH(QSize, size);
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(query)));
        QTRY_COMPARE(m_server.requests(query), 1);
        QTRY_VERIFY(!log.frames.isEmpty());
        QTRY_VERIFY(near(log.frames.last().pixelColor(10, 10), last));
        QCOMPARE(log.frames.last().size(), size);
        for (const QImage& frame : log.frames) {
            QVERIFY(!near(frame.pixelColor(10, 10), Qt::yellow)); // never the EXIF thumbnail
            QCOMPARE(frame.size(), size);
        }
        QCOMPARE(m_controller->status(), StreamStatus::live());
        QVERIFY(log.failures().isEmpty());
    }

    // Redirects are followed within limits; a token goes only to the server it was given for.
    void redirects_data()
    {
        QTest::addColumn<QString>("target"); // where /redirect points; PORT is the server's port
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("failure"); // empty: the picture arrives
        const QString guarded = u"/jpeg?frame=green&auth=Bearer%20tok"_qs;
        QTest::newRow("same server, relative, token kept") << guarded << 302 << QString();
        QTest::newRow("same server, absolute, 307")
            << u"http://127.0.0.1:PORT"_qs + guarded << 307 << QString();
        QTest::newRow("another server gets no token")
            << u"http://localhost:PORT"_qs + guarded << 301 << httpMessage(401);
        QTest::newRow("endless") << u"/loop"_qs << 302
                                 << u"The address redirects too many times."_qs + kRetry2;
        QTest::newRow("to another scheme")
            << u"ftp://127.0.0.1/x.jpg"_qs << 308 << u"The camera's answer is not valid HTTP."_qs + kRetry2;
    }

    void redirects()
    {
        QFETCH(QString, target);
        QFETCH(int, code);
        QFETCH(QString, failure);
        CameraSource source =
            camera(m_server.urlText(u"/redirect?code=%1&to="_qs.arg(code) +
                                    QString::fromLatin1(QUrl::toPercentEncoding(QString(target).replace(
                                        u"PORT"_qs, QString::number(m_server.port()))))));
        m_scope->keychain.set(u"tok"_qs, canonicalText(source.id));
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(source);
        if (failure.isEmpty()) {
            QTRY_VERIFY(!log.frames.isEmpty());
            QVERIFY(near(log.frames.first().pixelColor(1, 1), Qt::green));
        } else {
            QTRY_COMPARE(log.failures(), QStringList{failure});
            QVERIFY(log.frames.isEmpty());
        }
    }

    // Answers that are not HTTP, or whose chunked framing is broken, fail with a retry.
    void brokenAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("not HTTP") << u"/not-http"_qs;
        QTest::newRow("bad chunk size") << u"/bad-chunk"_qs;
    }

    void brokenAnswers()
    {
        QFETCH(QString, path);
        StatusLog log(*m_controller);
        m_controller->start(camera(m_server.urlText(path)));
        QTRY_COMPARE(log.failures(), QStringList{u"The camera's answer is not valid HTTP."_qs + kRetry2});
        QTRY_COMPARE(m_server.closed(path), 1);
    }

    // A token that would break the header lines is never sent.
    void unsendableToken()
    {
        CameraSource source = camera(m_server.urlText(u"/jpeg?frame=red&t=token"_qs));
        m_scope->keychain.set(u"tok\r\nX-Injected: 1"_qs, canonicalText(source.id));
        StatusLog log(*m_controller);
        m_controller->start(source);
        QTRY_COMPARE(log.failures(), QStringList{u"The token contains characters that cannot be sent."_qs});
        QVERIFY(m_controller->failureIsFinal());
        QCOMPARE(m_server.requests(u"/jpeg?frame=red&t=token"_qs), 0);
    }

    // The response reader gives the same body and end, however the bytes are cut into reads.
    void responseReader_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("state");
        const int body = int(HTTPResponseReader::State::Body);
        const int complete = int(HTTPResponseReader::State::Complete);
        const int broken = int(HTTPResponseReader::State::Broken);
        const int stopped = int(HTTPResponseReader::State::Stopped);
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("length, bytes after it")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA") << QByteArray("hello")
            << complete;
        QTest::newRow("chunked, extension, trailer")
            << chunked + "5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n"
            << QByteArray("hello world") << complete;
        QTest::newRow("chunked, LF-only framing") << chunked + "5\nhello\nA\n0123456789\n"
                                                  << QByteArray("hello0123456789") << body;
        QTest::newRow("LF-only head, ends with the connection")
            << QByteArray("HTTP/1.0 200 OK\nContent-Type: x\n\nabc") << QByteArray("abc") << body;
        QTest::newRow("interim answer first")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            << QByteArray("ok") << complete;
        QTest::newRow("no content") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << QByteArray()
                                    << complete;
        QTest::newRow("error status") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nabc")
                                      << QByteArray() << stopped;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n\r\n") << QByteArray() << broken;
        QTest::newRow("bad chunk size") << chunked + "zz\r\nhello" << QByteArray() << broken;
        QTest::newRow("chunk size too large") << chunked + "1000000000000000\r\nx" << QByteArray() << broken;
        QTest::newRow("chunk without its line end") << chunked + "2\r\nokX" << QByteArray("ok") << broken;
        QTest::newRow("endless head")
            << "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(70000, 'a') << QByteArray() << broken;
        QTest::newRow("head over the limit, whole")
            << "HTTP/1.1 200 OK\r\nX-Long: " + QByteArray(70000, 'a') + "\r\n\r\nbody" << QByteArray()
            << broken;
        QTest::newRow("head at the limit")
            << "HTTP/1.1 200 OK\r\nX: " + QByteArray(65536 - 23, 'a') + "\r\n\r\nbody" << QByteArray("body")
            << body;
        const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
        QTest::newRow("five interim answers")
            << interim.repeated(5) + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" << QByteArray("ok")
            << complete;
        QTest::newRow("six interim answers")
            << interim.repeated(6) + "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok" << QByteArray()
            << broken;
    }

    void responseReader()
    {
        QFETCH(QByteArray, response);
        QFETCH(QByteArray, body);
        QFETCH(int, state);
        // Whole, in two pieces at every cut, and byte by byte.
        QList<QList<QByteArray>> readings{{response}};
        for (qsizetype cut = 1; cut < response.size() && cut < 400; ++cut)
            readings.append({response.left(cut), response.mid(cut)});
        QList<QByteArray> bytes;
        for (char c : response)
            bytes.append(QByteArray(1, c));
        readings.append(bytes);
        for (const QList<QByteArray>& pieces : readings) {
            QByteArray got;
            HTTPResponseReader reader([](const HTTPResponseReader::Head& head) { return head.status < 300; },
                                      [&got](std::span<const QByteArrayView> body) {
                                          for (const QByteArrayView span : body)
                                              got.append(span);
                                      });
            for (const QByteArray& piece : pieces)
                reader.feed(piece.constData(), piece.size());
            QCOMPARE(got, body);
            QCOMPARE(int(reader.state()), state);
        }
    }

    // The request line and headers. Credentials come only from the headers given (the camera's
    // headers() made them): the address's user information never adds any of its own.
    void requestHead_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QByteArray>("firstLines");
        QTest::newRow("path and query")
            << u"http://cam.local:8080/a%20b/?action=stream&x=%2F"_qs
            << QByteArray("GET /a%20b/?action=stream&x=%2F HTTP/1.1\r\nHost: cam.local:8080\r\n");
        QTest::newRow("no path, default port")
            << u"http://cam.local:80"_qs << QByteArray("GET / HTTP/1.1\r\nHost: cam.local\r\n");
        QTest::newRow("IPv6") << u"http://[::1]:81/x#frag"_qs
                              << QByteArray("GET /x HTTP/1.1\r\nHost: [::1]:81\r\n");
        QTest::newRow("credentials in the address") << u"https://us%20er:p%40ss@cam.local/x"_qs
                                                    << QByteArray("GET /x HTTP/1.1\r\nHost: cam.local\r\n");
        QTest::newRow("user name alone")
            << u"http://user@cam.local/x"_qs << QByteArray("GET /x HTTP/1.1\r\nHost: cam.local\r\n");
    }

    void requestHead()
    {
        QFETCH(QString, url);
        QFETCH(QByteArray, firstLines);
        const QByteArray head = HTTPStream::requestHead(QUrl(url, QUrl::StrictMode), {});
        QVERIFY2(head.startsWith(firstLines), head.constData());
        QVERIFY(head.endsWith("\r\n\r\n"));
        QVERIFY2(!head.contains("Authorization"), head.constData());
        const QByteArray withToken = HTTPStream::requestHead(QUrl(url), {{"Authorization", "Bearer t"}});
        QCOMPARE(withToken.count("Authorization"), 1);
        QVERIFY(withToken.contains("Authorization: Bearer t\r\n"));
    }

    // What the server sees: the address's user and password as Basic, a token instead when there
    // is one, and nothing for a user name alone.
    void credentialsSent_data()
    {
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("authorization");
        QTest::newRow("user and password") << u"user:secret@"_qs << QString() << u"Basic dXNlcjpzZWNyZXQ="_qs;
        QTest::newRow("user name alone") << u"user@"_qs << QString() << QString();
        QTest::newRow("token wins") << u"user:secret@"_qs << u"tok"_qs << u"Bearer tok"_qs;
        QTest::newRow("nothing") << QString() << QString() << QString();
    }

    void credentialsSent()
    {
        QFETCH(QString, userInfo);
        QFETCH(QString, token);
        QFETCH(QString, authorization);
        const QString path = u"/jpeg?frame=red&t="_qs + QUuid::createUuid().toString(QUuid::Id128);
        CameraSource source =
            camera(u"http://"_qs + userInfo + u"127.0.0.1:%1%2"_qs.arg(m_server.port()).arg(path));
        if (!token.isEmpty())
            m_scope->keychain.set(token, canonicalText(source.id));
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(source);
        QTRY_VERIFY(!log.frames.isEmpty());
        QCOMPARE(m_server.authorizations(path), QStringList{authorization});
    }

    // https: an untrusted certificate fails with the TLS layer's sentence and a retry; once the
    // certificate is trusted the pictures come through the encrypted connection.
    void tls()
    {
        MJPEGServer server;
        QVERIFY(server.useTLS());
        QVERIFY(server.start());
        const QString path = u"/stream?frames=red,green&count=3&fps=40&end=stall&style=go2rtc"_qs;
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(server.urlText(path)));
        QTRY_COMPARE(log.failures().size(), 1);
        const QString failure = log.failures().first();
        QVERIFY2(failure.endsWith(kRetry2) && failure.contains(u"certificate", Qt::CaseInsensitive),
                 qPrintable(failure));
        QCOMPARE(server.requests(), 0);

        const auto restore = server.trustCertificate();
        m_controller->start(camera(server.urlText(path)));
        QTRY_VERIFY(!log.frames.isEmpty());
        QTRY_VERIFY(near(log.frames.last().pixelColor(10, 10), Qt::red));
        QCOMPARE(server.requests(path), 1);
        m_controller->stop();
        QTRY_COMPARE(server.closed(path), 1);
    }

    // https never goes on to plain http: the refusal counts down and retries like any other
    // failure of the connection.
    void insecureRedirect()
    {
        MJPEGServer server;
        QVERIFY(server.useTLS());
        QVERIFY(server.start());
        const auto restore = server.trustCertificate();

        const QString target = m_server.urlText(u"/jpeg?frame=red&t=insecure"_qs);
        StatusLog log(*m_controller);
        m_controller->start(camera(
            server.urlText(u"/redirect?to="_qs + QString::fromLatin1(QUrl::toPercentEncoding(target)))));
        QTRY_COMPARE(
            log.failures(),
            QStringList{u"The address redirects from https to an unencrypted address."_qs + kRetry2});
        QVERIFY(!m_controller->failureIsFinal());
        QCOMPARE(m_server.requests(u"/jpeg?frame=red&t=insecure"_qs), 0);
    }

    // A server that drops the connection in the middle of a frame: the pictures before it, then
    // "The stream closed." with a countdown.
    void dropMidFrame_data()
    {
        QTest::addColumn<QString>("style");
        QTest::newRow("close-delimited") << u"ustreamer"_qs;
        QTest::newRow("chunked") << u"go2rtc"_qs;
    }

    void dropMidFrame()
    {
        QFETCH(QString, style);
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(
            camera(m_server.urlText(u"/stream?frames=red&count=2&fps=40&end=drop&style="_qs + style)));
        QTRY_COMPARE(log.failures(), QStringList{u"The stream closed."_qs + kRetry2});
        QVERIFY(!log.frames.isEmpty());
    }

    // One read hands on no more than the read size, which stays within its bounds.
    void readSizes_data()
    {
        QTest::addColumn<qsizetype>("asked");
        QTest::addColumn<qsizetype>("bound");
        QTest::newRow("default") << qsizetype(0) << HTTPStream::kDefaultReadSize;
        QTest::newRow("set") << qsizetype(100'000) << qsizetype(100'000);
        QTest::newRow("below the least") << qsizetype(1) << HTTPStream::kMinReadSize;
    }

    void readSizes()
    {
        QFETCH(qsizetype, asked);
        QFETCH(qsizetype, bound);
        const QNetworkRequest request(QUrl(
            m_server.urlText(u"/stream?frames=red,green&count=300&fps=0&end=close&style=go2rtc&t=sizes"_qs)));
        qsizetype largest = 0;
        qsizetype total = 0;
        bool ended = false;
        HTTPStream stream(
            request, {std::chrono::seconds(20), std::chrono::seconds(20)},
            [&](std::span<const QByteArrayView> body) {
                qsizetype size = 0;
                for (const QByteArrayView piece : body)
                    size += piece.size();
                largest = std::max(largest, size);
                total += size;
            },
            [&](const std::optional<RequestFailure>& failure) { ended = !failure; });
        if (asked > 0)
            stream.setReadSize(asked);
        stream.start();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 20000);
        QVERIFY2(total > 2 * bound, qPrintable(QString::number(total))); // the body needed several reads
        QVERIFY2(largest <= bound, qPrintable(QString::number(largest)));
    }

    // Pictures that come faster than they are shown (here all at once, then the end): the last one
    // sent is the last one shown, and not every one on the way is.
    void burstEndsOnTheNewest()
    {
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(
            u"/stream?frames=green,red&count=2001&fps=0&end=close&style=go2rtc&t=burst"_qs)));
        QTRY_COMPARE(log.failures(), QStringList{u"The stream closed."_qs + kRetry2});
        QVERIFY(!log.frames.isEmpty());
        QVERIFY(near(log.frames.last().pixel(10, 10), Qt::green));
        QVERIFY2(log.frames.size() < 2001, qPrintable(QString::number(log.frames.size())));
    }

    // The maximum pixel size bounds the decoded picture, aspect kept.
    void maxPixelSize()
    {
        m_controller->setMaxPixelSize(320);
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(u"/jpeg?frame=blue"_qs)));
        QTRY_VERIFY(!log.frames.isEmpty());
        QVERIFY(log.frames.first().width() <= 320 && log.frames.first().height() <= 320);
        QCOMPARE(m_controller->aspect(), 16.0 / 9);
    }

    // Stopping while pictures arrive: the connection closes and nothing more is shown.
    void stopWhileDataArrives()
    {
        const QString path = u"/stream?frames=red,green&count=0&fps=60&style=go2rtc&t=stop"_qs;
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(path)));
        QTRY_VERIFY(log.frames.size() >= 3);
        m_controller->stop();
        const int shown = log.frames.size();
        const QStringList statuses = log.lines;
        QCOMPARE(statuses.last(), u"idle"_qs);
        QTRY_COMPARE(m_server.closed(path), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 5000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log.frames.size(), shown);
        QCOMPARE(log.lines, statuses);
        QVERIFY(m_controller->frame().isNull());
    }

    // An open connection without data ends after the idle timeout, reported once, with a retry.
    void idleTimeout()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1),
                                       .mjpegIdleTimeout = std::chrono::milliseconds(400)};
        const QString path = u"/stream?frames=red&count=1&end=stall&t=idle"_qs;
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(path)));
        QTRY_COMPARE(log.failures().size(), 1);
        QCOMPARE(log.failures().first(), u"The camera sent nothing for 1 second."_qs + kRetry2);
        QCOMPARE(log.frames.size(), 1);
        QTRY_COMPARE(m_server.closed(path), 1);
        QCOMPARE(log.failures().size(), 1);
    }

    // Every wait ends: an answer whose head trickles in, or that never gets past interim answers,
    // fails and is retried like a silent one.
    void slowAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failure"); // empty: the picture arrives
        QTest::newRow("head trickling in")
            << u"/trickle?part=head&every=0.1"_qs << u"The request timed out."_qs + kRetry2;
        QTest::newRow("interim answers for ever")
            << u"/interim?count=0&every=0.05"_qs << u"The camera's answer is not valid HTTP."_qs + kRetry2;
        QTest::newRow("a few interim answers") << u"/interim?count=3&every=0.05&frame=green"_qs << QString();
    }

    void slowAnswers()
    {
        QFETCH(QString, path);
        QFETCH(QString, failure);
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1),
                                       .mjpegIdleTimeout = std::chrono::milliseconds(1000),
                                       .responseHeadTimeout = std::chrono::milliseconds(1500)};
        path += u"&t="_qs + QUuid::createUuid().toString(QUuid::Id128);
        StatusLog log(*m_controller, StatusLog::Pictures::Kept);
        m_controller->start(camera(m_server.urlText(path)));
        if (failure.isEmpty()) {
            QTRY_VERIFY(!log.frames.isEmpty());
            QVERIFY(near(log.frames.first().pixelColor(1, 1), Qt::green));
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(log.failures(), QStringList{failure}, 10000);
            QTRY_COMPARE(m_server.closed(path), 1);
        }
    }

    // The idle timeout ends a silent connection promptly once it has passed, whenever the last
    // byte came: four cameras whose servers fall silent 0.2 s apart all fail within half a
    // second of their timeout (a check every quarter of the timeout would miss that by up to
    // 0.75 s for one of them).
    void idleTimeoutIsPrompt()
    {
        const auto idle = std::chrono::milliseconds(3000);
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1), .mjpegIdleTimeout = idle};
        QElapsedTimer clock;
        clock.start();
        std::vector<std::unique_ptr<StreamController>> controllers;
        QList<qint64> shown(4, -1);
        QList<qint64> failed(4, -1);
        QStringList messages(4);
        QObject context;
        for (int i = 0; i < 4; ++i) {
            auto controller = this->controller();
            StreamController* c = controller.get();
            connect(c, &StreamController::frameChanged, &context, [&, c, i] {
                if (!c->frame().isNull())
                    shown[i] = clock.elapsed();
            });
            connect(c, &StreamController::statusChanged, &context, [&, c, i] {
                if (c->status().kind == StreamStatus::Kind::Failed && failed[i] < 0) {
                    failed[i] = clock.elapsed();
                    messages[i] = c->status().message;
                }
            });
            c->start(camera(m_server.urlText(
                u"/stream?frames=red&count=1&end=stall&delay=%1&t=prompt%2"_qs.arg(0.2 * i).arg(i))));
            controllers.push_back(std::move(controller));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!failed.contains(-1), 10000);
        QCOMPARE(messages, QStringList(4, u"The camera sent nothing for 3 seconds."_qs + kRetry2));
        for (int i = 0; i < 4; ++i) {
            const qint64 late = failed[i] - shown[i] - idle.count();
            QVERIFY2(shown[i] >= 0 && late > -250 && late < 500,
                     qPrintable(u"%1: %2 ms"_qs.arg(i).arg(late)));
        }
        for (auto& controller : controllers)
            controller->stop();
    }

    // Cancelling a connection directly: silent, and safe to repeat.
    void cancelIsSilent()
    {
        std::atomic<int> errors = 0;
        const auto request = camera(m_server.urlText(u"/stream?count=0&fps=30&t=cancel"_qs))
                                 .request(m_scope->keychain, Durations().requestTimeout);
        QVERIFY(request);
        {
            const Durations& durations = m_scope->services.durations;
            MJPEGConnection connection(
                *request, std::nullopt, m_scope->services.decoders,
                {durations.mjpegIdleTimeout, durations.responseHeadTimeout}, m_scope->services.workers,
                [](const Picture&) {}, [&errors](const QString&, bool) { ++errors; });
            QTRY_COMPARE(m_server.requests(u"/stream?count=0&fps=30&t=cancel"_qs), 1);
            connection.cancel();
            connection.cancel();
        }
        QTRY_COMPARE(m_server.closed(u"/stream?count=0&fps=30&t=cancel"_qs), 1);
        QVERIFY(m_scope->services.workers.waitForAll(std::chrono::seconds(5)));
        QCOMPARE(errors, 0);
    }
};

QTEST_MAIN(TestMJPEG)
#include "tst_mjpeg.moc"
