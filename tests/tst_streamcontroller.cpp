#include "ControllerFixture.h"
#include "MJPEGServer.h"
#include "StatusLog.h"
#include "TestCameras.h"

#include "Net/RequestFailure.h"
#include "Stream/StreamController.h"

#include <QtTest>

#include <cmath>
#include <thread>

namespace {

// The fill is needed because a new QImage has undefined pixels. Both sides must be above zero, or
// the image is null.
QImage picture(int width, int height, const QColor& colour = Qt::red)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestStreamController : public ControllerFixture {
    Q_OBJECT

    MJPEGServer m_server;

    CameraSource camera(const QString& pathAndQuery, SourceKind kind = SourceKind::MJPEG)
    {
        return cameraRecord(kind, m_server.urlText(pathAndQuery));
    }

private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init() { setUp(); }

    void cleanup() { tearDown(); }

    void startWithoutCamera()
    {
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(std::nullopt);
        QCOMPARE(controller.status(), StreamStatus::failed(u"No camera added yet."_qs));
        QVERIFY(!controller.source());
        // Waiting cannot help when there is no camera, so the failure is final and schedules no
        // retry. stop() still brings the status back to idle.
        QVERIFY(controller.failureIsFinal());
        controller.stop();
        QCOMPARE(controller.status(), StreamStatus::idle());
    }

    // Work of an earlier run (a late picture, a late failure) changes nothing.
    void staleGenerationsAreIgnored()
    {
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(camera(u"/stream?frames=red&count=0&fps=2"_qs));
        const int64_t first = controller.generation();
        controller.start(camera(u"/sequence?name=stale&steps=stall"_qs));
        const int64_t second = controller.generation();
        QVERIFY(second > first);
        QCOMPARE(controller.status(), StreamStatus::connecting());

        controller.reporter(first).deliver(picture(10, 10));
        controller.reporter(first).fail(u"late"_qs, true);
        controller.reporter(first).post(picture(10, 10));
        controller.reporter(first).postError(u"late too"_qs, false);
        controller.reporter(first).postHint(StreamHint::webPage());
        controller.reporter(first).setHint(StreamHint::refused());
        QCoreApplication::processEvents();
        QCOMPARE(controller.status(), StreamStatus::connecting());
        QVERIFY(controller.frame().isNull());
        QCOMPARE(controller.hint(), std::nullopt);

        controller.reporter(second).deliver(picture(20, 10));
        QCOMPARE(controller.status(), StreamStatus::live());
        QCOMPARE(controller.frame().size(), QSize(20, 10));
        controller.stop();
        QCOMPARE(controller.status(), StreamStatus::idle());
        QVERIFY(controller.frame().isNull());
        QVERIFY(!controller.source());
    }

    // Restarting with the controller's own record (what "Try Again" does) starts that camera again.
    void restartWithOwnSource()
    {
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        const CameraSource source = camera(u"/sequence?name=own&steps=stall"_qs);
        controller.start(source);
        const int64_t first = controller.generation();
        // The argument is the controller's own record, so the start must not lose it while
        // clearing the previous run. The result must be the same camera under a higher generation.
        controller.start(controller.source());
        QVERIFY(controller.generation() > first);
        QCOMPARE(controller.source(), std::optional<CameraSource>(source));
        QCOMPARE(controller.status(), StreamStatus::connecting());
        controller.stop();
    }

    // Real restarts against a server that always answers 503: 2, 4, 8, 16, 30, 30; a delivered
    // picture brings the next delay back to 2.
    void retrySchedule()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(2)};
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        StatusLog log(controller);
        controller.start(camera(u"/status?code=503"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(log.failures().size() >= 6, 20000);
        controller.stop();
        const QString prefix = httpMessage(503) + u" Retrying in "_qs;
        QStringList delays;
        for (const QString& line : log.failures().mid(0, 6)) {
            QVERIFY2(line.startsWith(prefix), qPrintable(line));
            delays.append(line.mid(prefix.size()));
        }
        QCOMPARE(delays, QStringList({u"2 s\u2026"_qs, u"4 s\u2026"_qs, u"8 s\u2026"_qs, u"16 s\u2026"_qs,
                                      u"30 s\u2026"_qs, u"30 s\u2026"_qs}));

        m_scope->services.durations = {.retryUnit = std::chrono::hours(1)};
        controller.start(camera(u"/sequence?name=reset&steps=stall"_qs));
        int64_t gen = controller.generation();
        controller.reporter(gen).fail(u"Down."_qs, true);
        controller.reporter(gen).fail(u"Down."_qs, true);
        QCOMPARE(controller.status(), StreamStatus::failed(u"Down. Retrying in 4 s\u2026"_qs));
        QVERIFY(!controller.failureIsFinal());
        // Views count down to the retry from when it is due.
        QCOMPARE(controller.retryMessage(), u"Down."_qs);
        QVERIFY(controller.retryDue());
        const auto left = *controller.retryDue() - BootClock::now();
        QVERIFY(left > std::chrono::hours(4) - std::chrono::minutes(1) && left <= std::chrono::hours(4));
        // A picture the failed run decoded before it ended shows nothing of the camera.
        controller.reporter(gen).deliver(picture(64, 48));
        QCOMPARE(controller.status(), StreamStatus::failed(u"Down. Retrying in 4 s\u2026"_qs));
        QVERIFY(controller.frame().isNull());
        controller.start(controller.source(), true);
        gen = controller.generation();
        controller.reporter(gen).deliver(picture(64, 48));
        QCOMPARE(controller.status(), StreamStatus::live());
        controller.reporter(gen).fail(u"Down."_qs, true);
        QCOMPARE(controller.status(), StreamStatus::failed(u"Down. Retrying in 2 s\u2026"_qs));
        QCOMPARE(controller.frame().size(), QSize(64, 48)); // the last picture stays during the countdown
        controller.reporter(gen).fail(u"Gone."_qs, false);
        QCOMPARE(controller.status(), StreamStatus::failed(u"Gone."_qs));
        QVERIFY(controller.failureIsFinal());
        QVERIFY(!controller.retryDue());
        controller.reporter(gen).fail(u"Down."_qs, true);
        QVERIFY(controller.retryDue());
        controller.stop();
        QVERIFY(!controller.retryDue());
        QVERIFY(controller.retryMessage().isEmpty());
    }

    // A run's own word on why it failed replaces a failure it already reported without counting
    // again or moving the countdown, and is its last: a failure of the same run arriving later,
    // in either order, changes nothing. The next run counts as usual.
    void replacedFailureCountsOnce()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1)};
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        const CameraSource source = camera(u"/sequence?name=replaced&steps=stall"_qs);
        controller.start(source);
        int64_t gen = controller.generation();
        controller.reporter(gen).fail(u"Refused."_qs, true);
        const auto due = controller.retryDue();
        controller.reporter(gen).replaceFailure(u"Off."_qs);
        QCOMPARE(controller.status(), StreamStatus::failed(u"Off. Retrying in 2 s\u2026"_qs));
        QCOMPARE(controller.retryMessage(), u"Off."_qs);
        QVERIFY(due && controller.retryDue() == due);
        controller.reporter(gen).fail(u"Refused."_qs, true);
        QCOMPARE(controller.status(), StreamStatus::failed(u"Off. Retrying in 2 s\u2026"_qs));

        controller.start(source, true);
        gen = controller.generation();
        controller.reporter(gen).replaceFailure(u"Off."_qs);
        QCOMPARE(controller.status(), StreamStatus::failed(u"Off. Retrying in 4 s\u2026"_qs));
        controller.reporter(gen).fail(u"Refused."_qs, true);
        controller.reporter(gen).fail(u"Gone."_qs, false);
        QCOMPARE(controller.status(), StreamStatus::failed(u"Off. Retrying in 4 s\u2026"_qs));
        QVERIFY(!controller.failureIsFinal());

        controller.start(source, true);
        controller.reporter(controller.generation()).fail(u"Refused."_qs, true);
        QCOMPARE(controller.status(), StreamStatus::failed(u"Refused. Retrying in 8 s\u2026"_qs));
        controller.stop();
    }

    // Once the keyring is unlocked, the running cameras whose token was locked start again and
    // send it; other cameras, and stopped controllers, stay as they are.
    void unlockRestartsCamerasWithALockedToken()
    {
        // The hour-long unit rules out an ordinary retry, so a restart seen below must come from
        // the unlocking.
        m_scope->services.durations = {.retryUnit = std::chrono::hours(1)};
        const CameraSource withToken = camera(u"/stream?frames=red&count=0&fps=5&auth=Bearer%20tok"_qs);
        const CameraSource without = camera(u"/stream?frames=green&count=0&fps=5&who=untouched"_qs);
        // Stored before the keyring is locked. The camera then runs without its token, and the
        // server answers 401 until the token is sent.
        m_scope->keychain.set(u"tok"_qs, canonicalText(withToken.id));
        m_scope->backend->setLocked(true);

        StreamController locked(m_scope->settings(), m_scope->keychain, m_scope->services);
        StreamController other(m_scope->settings(), m_scope->keychain, m_scope->services);
        StreamController stopped(m_scope->settings(), m_scope->keychain, m_scope->services);
        locked.start(withToken);
        other.start(without);
        // This controller has the same locked token but is no longer running, so it shows that the
        // token alone does not cause a restart.
        stopped.start(withToken);
        stopped.stop();
        QTRY_VERIFY(locked.status().message.startsWith(httpMessage(401)));
        QTRY_COMPARE(other.status(), StreamStatus::live());

        const int64_t lockedGen = locked.generation();
        const int64_t otherGen = other.generation();
        const int64_t stoppedGen = stopped.generation();
        m_scope->backend->setLocked(false);
        // Checked without waiting: the new run begins inside setLocked(false). The unchanged
        // generations of the other two can be checked at once for the same reason.
        QVERIFY(locked.generation() > lockedGen);
        QCOMPARE(locked.source(), std::optional<CameraSource>(withToken));
        QCOMPARE(other.generation(), otherGen);
        QCOMPARE(stopped.generation(), stoppedGen);
        QCOMPARE(stopped.status(), StreamStatus::idle());
        QTRY_COMPARE(locked.status(), StreamStatus::live());
        locked.stop();
        other.stop();
    }

    // stop() during a countdown: no restart. A second controller on the same schedule serves
    // as the clock: once it has restarted twice, the first one's countdown is long past.
    void stopDuringCountdown()
    {
        m_scope->services.durations = {.retryUnit = std::chrono::milliseconds(10)};
        StreamController stopped(m_scope->settings(), m_scope->keychain, m_scope->services);
        bool counting = false;
        // stop() is called from inside the status signal that announces the countdown. The retry
        // must be cancelled even then, while the controller is still reporting the failure.
        connect(&stopped, &StreamController::statusChanged, this, [&] {
            if (stopped.status().message.endsWith(u"Retrying in 2 s\u2026")) {
                counting = true;
                stopped.stop();
            }
        });
        stopped.start(camera(u"/status?code=502&who=stopped"_qs));
        QTRY_VERIFY(counting);
        QCOMPARE(stopped.status(), StreamStatus::idle());

        StreamController clock(m_scope->settings(), m_scope->keychain, m_scope->services);
        clock.start(camera(u"/status?code=502&who=clock"_qs));
        // Three requests mean the first start and two restarts, so at least 2 + 4 units, or 60 ms,
        // of countdown have passed. The stopped controller's retry was due after 20 ms.
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requests(u"/status?code=502&who=clock"_qs) >= 3, 10000);
        clock.stop();
        // The server counts requests by full path and query, so the "who" part keeps the two
        // controllers apart.
        QCOMPARE(m_server.requests(u"/status?code=502&who=stopped"_qs), 1);
        QCOMPARE(stopped.status(), StreamStatus::idle());
    }

    // The one-slot mailbox: two pictures posted before the main thread runs; only the newer
    // one is delivered, by a single hand-over.
    void mailboxKeepsOnlyTheNewest()
    {
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(camera(u"/sequence?name=mailbox&steps=stall"_qs));
        QSignalSpy frames(&controller, &StreamController::frameChanged);
        const StreamReporter reporter = controller.reporter(controller.generation());
        std::thread producer([reporter] {
            reporter.post(picture(100, 50, Qt::red));
            reporter.post(picture(60, 40, Qt::green));
        });
        // Joining before the event loop runs again guarantees that both posts are in before the
        // main thread collects anything. Otherwise the first picture could be delivered on its
        // own.
        producer.join();
        QTRY_COMPARE(frames.size(), 1);
        QCOMPARE(controller.frame().size(), QSize(60, 40));
        QCOMPARE(controller.frame().pixelColor(0, 0), QColor(Qt::green));
        QCOMPARE(controller.status(), StreamStatus::live());
        // The slot is empty again: the next post is delivered on its own.
        reporter.post(picture(30, 20));
        // The count goes from one to exactly two, so the replaced red picture left no late
        // delivery behind.
        QTRY_COMPARE(frames.size(), 2);
        controller.stop();
    }

    // A reporter that outlives its controller, used from another thread, does nothing.
    void reporterOutlivesController()
    {
        // Declared outside the block so that it survives the controller it came from.
        std::optional<StreamReporter> reporter;
        {
            StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
            controller.start(camera(u"/sequence?name=gone&steps=stall"_qs));
            reporter = controller.reporter(controller.generation());
            reporter->post(picture(10, 10)); // queued while the controller still exists
        }
        // The thread gets its own copy of the reporter, and by now the controller is gone.
        std::thread late([r = *reporter] {
            r.post(picture(10, 10));
            r.postError(u"late"_qs, true);
        });
        late.join();
        // Runs whatever is still queued, including the post made before the controller was
        // destroyed. There is no value to compare: the test passes when nothing reaches for the
        // dead controller.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }

    void aspectRules_data()
    {
        QTest::addColumn<QList<QSize>>("pictures");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<QVariant>("stored");
        const QVariant none;
        QTest::newRow("4:3") << QList<QSize>{{640, 480}} << 640.0 / 480 << QVariant(640.0 / 480);
        // 641/480 is about 1.335 against 1.333, a change of 0.002, so the first ratio stays and
        // remains the stored one.
        QTest::newRow("change below 0.01 ignored")
            << QList<QSize>{{640, 480}, {641, 480}} << 640.0 / 480 << QVariant(640.0 / 480);
        QTest::newRow("same as the default 16:9") << QList<QSize>{{1280, 720}} << 16.0 / 9 << none;
        // Here 100/500 is exactly 0.2 and 10/100 is 0.1. The limits themselves are excluded, at
        // this end and at 5 in the next row.
        QTest::newRow("0.2 and below ignored") << QList<QSize>{{100, 500}, {10, 100}} << 16.0 / 9 << none;
        QTest::newRow("5 and above ignored") << QList<QSize>{{500, 100}, {1000, 10}} << 16.0 / 9 << none;
        // 300/1 is 300, far out of range, while 2/1 in the next row is an acceptable 2.
        QTest::newRow("height 0 counts as 1, out of range") << QList<QSize>{{300, 0}} << 16.0 / 9 << none;
        QTest::newRow("height 0 counts as 1, in range") << QList<QSize>{{2, 0}} << 2.0 << QVariant(2.0);
        QTest::newRow("portrait") << QList<QSize>{{480, 640}} << 0.75 << QVariant(0.75);
    }

    void aspectRules()
    {
        QFETCH(QList<QSize>, pictures);
        QFETCH(double, aspect);
        QFETCH(QVariant, stored);
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        const CameraSource source = camera(u"/sequence?name=aspect&steps=stall"_qs);
        controller.start(source);
        for (const QSize& size : pictures) {
            // A QImage cannot have a zero side; the ratio deliver() would measure stands in.
            if (size.height() == 0)
                controller.reporter(controller.generation()).setVideoSize(size);
            else
                controller.reporter(controller.generation()).deliver(picture(size.width(), size.height()));
        }
        QCOMPARE(controller.aspect(), aspect);
        const QString key = u"aspect."_qs + canonicalText(source.id);
        QCOMPARE(key, u"aspect."_qs + source.id.toString(QUuid::WithoutBraces).toUpper());
        if (stored.isValid())
            QCOMPARE(m_scope->settings().value(key).toDouble(), stored.toDouble());
        else
            QVERIFY(!m_scope->settings().contains(key));
        controller.stop();
        QCOMPARE(controller.aspect(), aspect); // stop keeps the last ratio
    }

    void savedAspect_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("aspect");
        QTest::newRow("1.5") << QVariant(1.5) << 1.5;
        QTest::newRow("0") << QVariant(0.0) << 16.0 / 9;
        QTest::newRow("absent") << QVariant() << 16.0 / 9;
        QTest::newRow("text") << QVariant(u"wide"_qs) << 16.0 / 9;
        QTest::newRow("negative") << QVariant(-2.0) << 16.0 / 9;
        // A number that parses is not enough: a stored ratio far outside the accepted range falls
        // back to 16:9, like text or a missing key.
        QTest::newRow("absurd") << QVariant(1e300) << 16.0 / 9;
    }

    void savedAspect()
    {
        QFETCH(QVariant, stored);
        QFETCH(double, aspect);
        const CameraSource source = camera(u"/sequence?name=saved&steps=stall"_qs);
        if (stored.isValid())
            m_scope->settings().setValue(u"aspect."_qs + canonicalText(source.id), stored);
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        // The key contains the camera's id, so the saved ratio can be looked up once a camera is
        // started. No picture arrives from this sequence, so the ratio comes from the settings or
        // the default.
        controller.start(source);
        QCOMPARE(controller.aspect(), aspect);
        controller.stop();
    }

    // A camera on its side: its pictures, its aspect and the shape known before a picture come
    // turned; turning it back applies at once, to the picture on screen too, without a restart.
    void turnsTheRunningPicture()
    {
        CameraSource source = camera(u"/stream?frames=red&count=0&fps=10&t=turn"_qs);
        source.rotation = 90;
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(source);
        QCOMPARE(controller.aspect(), 9.0 / 16.0); // nothing stored yet: 16:9 on its side
        QTRY_COMPARE(controller.frame().size(), QSize(480, 640));
        QCOMPARE(controller.aspect(), 0.75);

        const int64_t generation = controller.generation();
        const int requests = m_server.requests(u"/stream?frames=red&count=0&fps=10&t=turn"_qs);
        QSignalSpy turned(&controller, &StreamController::turnChanged);
        controller.setTurn(0, true);
        QCOMPARE(turned.size(), 1);
        QCOMPARE(controller.frame().size(), QSize(640, 480));
        QCOMPARE(controller.aspect(), 640.0 / 480.0);
        QCOMPARE(controller.source()->rotation, 0);
        QVERIFY(controller.source()->flipVertical);
        QCOMPARE(controller.turn(), PictureTurn::camera(0, true));
        // Later pictures come the new way, from the same connection.
        QSignalSpy frames(&controller, &StreamController::frameChanged);
        QTRY_VERIFY(frames.size() >= 2);
        QCOMPARE(controller.frame().size(), QSize(640, 480));
        QCOMPARE(controller.generation(), generation);
        QCOMPARE(m_server.requests(u"/stream?frames=red&count=0&fps=10&t=turn"_qs), requests);
        controller.setTurn(0, true);
        QCOMPARE(turned.size(), 1);

        // A picture decoded the old way while the turn changed is turned on arrival.
        controller.start(camera(u"/sequence?name=turned&steps=stall"_qs));
        controller.reporter(controller.generation())
            .post(Picture{picture(50, 100), {}, PictureTurn::camera(90, false)});
        QTRY_COMPARE(controller.frame().size(), QSize(100, 50));
        // The shape a device or a player tells comes turned too.
        source.rotation = 270;
        controller.start(source);
        controller.reporter(controller.generation()).setVideoSize({640, 480});
        QCOMPARE(controller.aspect(), 0.75);
        controller.stop();
    }

    // A camera that keeps sending the same picture says so after a while, and no longer as soon
    // as a different one comes; a failure or a stop ends it.
    void repeatedPictureGoesStale()
    {
        m_scope->services.durations.staleAfter = std::chrono::milliseconds(300);
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        // Red twelve times at 20 a second (0.6 s), then green once, and so on.
        const QString frames = u"red,"_qs.repeated(12) + u"green"_qs;
        controller.start(camera(u"/stream?count=0&fps=20&frames="_qs + frames));
        QSignalSpy stale(&controller, &StreamController::staleChanged);
        QTRY_VERIFY(controller.isStale());
        QVERIFY(controller.unchangedFor() >= std::chrono::milliseconds(300));
        QCOMPARE(controller.status(), StreamStatus::live());
        QTRY_VERIFY(!controller.isStale());
        QCOMPARE(controller.frame().pixelColor(0, 0).green() > 200, true);
        QCOMPARE(controller.unchangedFor(), std::chrono::milliseconds(0));
        QTRY_VERIFY(controller.isStale());
        controller.stop();
        QVERIFY(!controller.isStale());
        QCOMPARE(stale.size(), 4);

        // Through the reporter: the same bytes again and again, then a failure.
        controller.start(camera(u"/sequence?name=repeat&steps=stall"_qs));
        const StreamReporter reporter = controller.reporter(controller.generation());
        const QByteArray bytes = MJPEGServer::solidJPEG(Qt::blue, {32, 32});
        reporter.deliver(Picture{picture(32, 32), bytes, {}});
        reporter.deliver(Picture{picture(32, 32), QByteArray(bytes.constData(), bytes.size()), {}});
        QTRY_VERIFY(controller.isStale());
        reporter.fail(u"The stream closed."_qs, true);
        QVERIFY(!controller.isStale());
        controller.stop();
    }

    // Pictures without bytes of their own (a device's) never count as repeated.
    void picturesWithoutBytesNeverGoStale()
    {
        m_scope->services.durations.staleAfter = std::chrono::milliseconds(50);
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(camera(u"/sequence?name=bytes&steps=stall"_qs));
        const StreamReporter reporter = controller.reporter(controller.generation());
        reporter.deliver(picture(32, 32));
        reporter.deliver(picture(32, 32));
        QTest::qWait(200);
        QVERIFY(!controller.isStale());
        controller.stop();
    }

    // A snapshot that comes every half second counts as repeated only after three of its
    // intervals when that is longer than the usual limit.
    void slowSnapshotsWaitThreeIntervals()
    {
        m_scope->services.durations.staleAfter = std::chrono::milliseconds(200);
        CameraSource source = camera(u"/jpeg?frame=red"_qs, SourceKind::Snapshot);
        source.interval = 0.5;
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        controller.start(source);
        QTRY_COMPARE(controller.status(), StreamStatus::live());
        QElapsedTimer since;
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(controller.isStale(), 10000);
        QVERIFY2(since.elapsed() >= 1300, qPrintable(QString::number(since.elapsed())));
        controller.stop();
    }

    // The picture to save is the camera's own, at full size and turned, not the one decoded for the view.
    void pictureToSaveIsFullSize()
    {
        CameraSource source = camera(u"/stream?frames=blue&count=0&fps=10"_qs);
        source.rotation = 90;
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        QVERIFY(!controller.hasPicture());
        controller.setMaxPixelSize(320);
        controller.start(source);
        QTRY_COMPARE(controller.frame().size(), QSize(180, 320));
        QVERIFY(controller.hasPicture());
        QImage saved;
        controller.requestPicture([&saved](const QImage& image) { saved = image; });
        QTRY_VERIFY(!saved.isNull());
        QCOMPARE(saved.size(), QSize(720, 1280));
        QCOMPARE(saved.pixelColor(360, 640).blue() > 200, true);

        // Without a picture there is none to save.
        controller.start(camera(u"/sequence?name=none&steps=stall"_qs));
        QVERIFY(!controller.hasPicture());
        bool answered = false;
        controller.requestPicture([&](const QImage& image) {
            answered = true;
            QVERIFY(image.isNull());
        });
        QVERIFY(answered);
        controller.stop();
    }

    // Many quick start/stop cycles leave no threads behind.
    void startStopCyclesStayBounded()
    {
        StreamController controller(m_scope->settings(), m_scope->keychain, m_scope->services);
        const CameraSource source = camera(u"/stream?frames=red&count=0&fps=30"_qs);
        for (int i = 0; i < 40; ++i) {
            controller.start(source);
            // Cycles 0, 8, 16, 24 and 32 wait for a live picture and so stop a running stream. The
            // other 35 stop straight after starting, which catches the connection at an early
            // stage.
            if (i % 8 == 0)
                QTRY_COMPARE(controller.status(), StreamStatus::live());
            controller.stop();
        }
        QCOMPARE(controller.status(), StreamStatus::idle());
        // A stopped run may still be winding down, so the count is awaited rather than read once.
        QTRY_COMPARE_WITH_TIMEOUT(m_scope->services.workers.running(), 0, 10000);
    }
};

QTEST_MAIN(TestStreamController)
#include "tst_streamcontroller.moc"
