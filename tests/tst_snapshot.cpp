#include "ControllerFixture.h"
#include "MJPEGServer.h"
#include "StatusLog.h"
#include "TestCameras.h"

#include "Net/RequestFailure.h"
#include "Stream/StreamController.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>

#include <limits>

class TestSnapshot : public ControllerFixture {
    Q_OBJECT

    MJPEGServer m_server;
    MJPEGServer m_other; // another origin, for redirects

    CameraSource camera(const QString& pathAndQuery, double interval = 0.2)
    {
        CameraSource source =
            cameraRecord(SourceKind::Snapshot, m_server.urlText(pathAndQuery), u"Snapshot"_qs);
        source.interval = interval;
        return source;
    }

    static QString unique(const QString& name) { return name + QUuid::createUuid().toString(QUuid::Id128); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        QVERIFY(m_other.start());
    }

    void init() { setUp({.retryUnit = std::chrono::milliseconds(1)}); }

    void cleanup() { tearDown(); }

    // Intervals below the floor poll every 0.2 s, one request at a time: three fetches take
    // at least two pauses.
    void intervalFloor_data()
    {
        QTest::addColumn<double>("interval");
        QTest::newRow("zero") << 0.0;
        QTest::newRow("negative") << -5.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    }

    void intervalFloor()
    {
        QFETCH(double, interval);
        const QString name = unique(u"floor"_qs);
        const QString path = u"/sequence?name=%1&steps=red"_qs.arg(name);
        QElapsedTimer clock;
        clock.start();
        m_controller->start(camera(path, interval));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(path), 3, 10000);
        QVERIFY2(clock.elapsed() >= 390, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(m_controller->status(), StreamStatus::live());
    }

    // Failed fetches show their message without a countdown, polling goes on, and the first
    // picture brings the camera back to live by itself.
    void failuresThenRecovery_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << u"404,404,red"_qs << u"Address not found (HTTP 404)."_qs;
        QTest::newRow("503") << u"503,503,red"_qs << httpMessage(503);
        QTest::newRow("html page") << u"html,html,red"_qs << u"The response is not an image."_qs;
    }

    void failuresThenRecovery()
    {
        QFETCH(QString, steps);
        QFETCH(QString, message);
        StatusLog log(*m_controller);
        m_controller->start(camera(u"/sequence?name=%1&steps=%2"_qs.arg(unique(u"recover"_qs), steps)));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->status(), StreamStatus::live(), 10000);
        // The second failure equals the first, so it announces no change.
        QCOMPARE(log.lines, QStringList({u"connecting"_qs, message, u"live"_qs}));
        QVERIFY(!m_controller->frame().isNull());
    }

    void brokenAnswers_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty body") << u"/empty"_qs << u"The response is not an image."_qs;
        QTest::newRow("lower-case content type, no length, close-delimited")
            << u"/jpeg?frame=green&lowertype=1&nolength=1"_qs << u"live"_qs;
        // The same sentence as on an MJPEG camera, full stop included.
        QTest::newRow("refused connection") << u"REFUSED"_qs << u"Connection refused."_qs;
    }

    void brokenAnswers()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        CameraSource source = camera(path);
        if (path == u"REFUSED")
            source.url = u"http://me:pa55word@127.0.0.1:1/snapshot.jpg"_qs;
        StatusLog log(*m_controller);
        m_controller->start(source);
        QTRY_COMPARE(log.lines.size(), 2);
        if (!message.isEmpty())
            QCOMPARE(log.lines.last(), message);
        QVERIFY(!log.lines.last().contains(u"Retrying"));
        QVERIFY(!log.lines.last().contains(u"pa55word"));
        QVERIFY(!log.lines.last().contains(u"Unknown error"));
        QVERIFY(!log.lines.last().isEmpty());
    }

    // Redirects are followed, but a token or the address's user and password go only to the
    // server they were given for (same scheme, host and port). Failures of a redirect show
    // without a countdown, and polling goes on.
    void redirects_data()
    {
        QTest::addColumn<QString>("userInfo");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("target"); // PORT: this server's port, OTHER: the other server's
        QTest::addColumn<QString>("seen");   // the Authorization the target saw
        QTest::addColumn<QString>("status");
        const QString basic = u"Basic dXNlcjpzZWNyZXQ="_qs; // user:secret
        QTest::newRow("same server keeps the token")
            << QString() << u"tok"_qs << u"/jpeg?frame=green"_qs << u"Bearer tok"_qs << u"live"_qs;
        QTest::newRow("same server keeps the password")
            << u"user:secret@"_qs << QString() << u"http://127.0.0.1:PORT/jpeg?frame=green"_qs << basic
            << u"live"_qs;
        QTest::newRow("another server gets no token")
            << QString() << u"tok"_qs << u"http://127.0.0.1:OTHER/jpeg?frame=green"_qs << QString()
            << u"live"_qs;
        QTest::newRow("another server gets no password")
            << u"user:secret@"_qs << QString() << u"http://127.0.0.1:OTHER/jpeg?frame=green"_qs << QString()
            << u"live"_qs;
        QTest::newRow("another host name gets nothing")
            << u"user:secret@"_qs << u"tok"_qs << u"http://localhost:PORT/jpeg?frame=green"_qs << QString()
            << u"live"_qs;
        QTest::newRow("endless") << QString() << u"tok"_qs << u"/loop"_qs << QString()
                                 << u"The address redirects too many times."_qs;
    }

    void redirects()
    {
        QFETCH(QString, userInfo);
        QFETCH(QString, token);
        QFETCH(QString, target);
        QFETCH(QString, seen);
        QFETCH(QString, status);
        const QString tag = QUuid::createUuid().toString(QUuid::Id128);
        target.replace(u"PORT"_qs, QString::number(m_server.port()))
            .replace(u"OTHER"_qs, QString::number(m_other.port()));
        if (target != u"/loop")
            target += u"&t="_qs + tag;
        const QString path =
            u"/redirect?t=%1&to=%2"_qs.arg(tag, QString::fromLatin1(QUrl::toPercentEncoding(target)));
        CameraSource source = camera(path);
        source.url.replace(u"http://"_qs, u"http://"_qs + userInfo);
        if (!token.isEmpty())
            m_scope->keychain.set(token, canonicalText(source.id));
        StatusLog log(*m_controller);
        m_controller->start(source);
        QTRY_COMPARE(log.lines.value(1), status);
        if (status == u"live") {
            QStringList seenThere = m_server.authorizations(u"/jpeg?frame=green&t="_qs + tag);
            seenThere += m_other.authorizations(u"/jpeg?frame=green&t="_qs + tag);
            QCOMPARE(seenThere.value(0, u"(no request)"_qs), seen);
        } else {
            // Polling goes on after the failure.
            QTRY_VERIFY(m_server.requests(path) >= 2);
            QVERIFY(!m_controller->failureIsFinal());
        }
    }

    // https never goes on to plain http.
    void insecureRedirect()
    {
        MJPEGServer server;
        QVERIFY(server.useTLS());
        QVERIFY(server.start());
        const auto restore = server.trustCertificate();

        CameraSource source = camera(QString());
        source.url = server.urlText(u"/redirect?to="_qs + QString::fromLatin1(QUrl::toPercentEncoding(
                                                              m_server.urlText(u"/jpeg?t=insecure"_qs))));
        StatusLog log(*m_controller);
        m_controller->start(source);
        QTRY_COMPARE(log.lines.value(1), u"The address redirects from https to an unencrypted address."_qs);
        QTRY_VERIFY(server.requests(u"/redirect"_qs) >= 2);
        QCOMPARE(m_server.requests(u"/jpeg?t=insecure"_qs), 0);
    }

    // A fetch ends after the request's time in all, even while bytes keep trickling in; polling
    // goes on.
    void tricklingAnswerTimesOut()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(1),
                                       .requestTimeout = std::chrono::milliseconds(1000)};
        const QString path =
            u"/trickle?part=body&every=0.1&t="_qs + QUuid::createUuid().toString(QUuid::Id128);
        StatusLog log(*m_controller);
        QElapsedTimer clock;
        clock.start();
        m_controller->start(camera(path));
        QTRY_COMPARE_WITH_TIMEOUT(log.lines.value(1), u"The request timed out."_qs, 10000);
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QTRY_COMPARE(m_server.closed(path), 1);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(path), 2, 10000);
    }

    // A token that would break the header lines is never sent.
    void unsendableToken()
    {
        const QString path = u"/jpeg?t="_qs + QUuid::createUuid().toString(QUuid::Id128);
        CameraSource source = camera(path);
        m_scope->keychain.set(u"tok\r\nX-Injected: 1"_qs, canonicalText(source.id));
        StatusLog log(*m_controller);
        m_controller->start(source);
        QTRY_COMPARE(log.lines.value(1), u"The token contains characters that cannot be sent."_qs);
        QCOMPARE(m_server.requests(path), 0);
    }

    void invalidAddress()
    {
        CameraSource source = camera(QString());
        source.url = u"camera.local/snapshot.jpg"_qs;
        m_controller->start(source);
        QCOMPARE(m_controller->status(), StreamStatus::failed(u"The address is not valid."_qs));
    }

    // Pictures of changing size update the aspect ratio while polling.
    void aspectFollowsPictures()
    {
        const QString name = unique(u"aspect"_qs);
        m_controller->start(camera(u"/sequence?name=%1&steps=red,blue"_qs.arg(name)));
        QTRY_COMPARE(m_controller->aspect(), 640.0 / 480);
        QTRY_COMPARE(m_controller->aspect(), 16.0 / 9);
        QCOMPARE(m_controller->frame().size(), QSize(1280, 720));
    }

    // Stopping during a fetch ends the loop at once: the request is cut off and the status
    // stays idle.
    void stopDuringFetch()
    {
        const QString path = u"/sequence?name=%1&steps=stall"_qs.arg(unique(u"fetch"_qs));
        StatusLog log(*m_controller);
        m_controller->start(camera(path));
        QTRY_COMPARE(m_server.requests(path), 1);
        m_controller->stop();
        QTRY_COMPARE(m_server.closed(path), 1);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(log.lines, QStringList({u"connecting"_qs, u"idle"_qs}));
    }

    // Stopping during the pause: no further fetch. A second camera polling at the same pace is
    // the clock: after it fetched three times, the stopped one would have fetched again.
    void stopDuringSleep()
    {
        const QString stopped = u"/sequence?name=%1&steps=red"_qs.arg(unique(u"sleep"_qs));
        m_controller->start(camera(stopped));
        QTRY_COMPARE(m_controller->status(), StreamStatus::live());
        m_controller->stop();
        QCOMPARE(m_controller->status(), StreamStatus::idle());

        StreamController clock(m_scope->settings(), m_scope->keychain, m_scope->services);
        const QString ticks = u"/sequence?name=%1&steps=green"_qs.arg(unique(u"clock"_qs));
        clock.start(camera(ticks));
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests(ticks), 3, 10000);
        clock.stop();
        QCOMPARE(m_server.requests(stopped), 1);
        QCOMPARE(m_controller->status(), StreamStatus::idle());
        QVERIFY(m_controller->frame().isNull());
    }

    // A newer run silences the older loop's late results.
    void restartSilencesOldLoop()
    {
        const QString slow = u"/sequence?name=%1&steps=stall"_qs.arg(unique(u"old"_qs));
        m_controller->start(camera(slow));
        QTRY_COMPARE(m_server.requests(slow), 1);
        m_controller->start(camera(u"/sequence?name=%1&steps=404"_qs.arg(unique(u"new"_qs))));
        QTRY_COMPARE(m_controller->status(), StreamStatus::failed(u"Address not found (HTTP 404)."_qs));
        QTRY_COMPARE(m_server.closed(slow), 1);
    }
};

QTEST_MAIN(TestSnapshot)
#include "tst_snapshot.moc"
