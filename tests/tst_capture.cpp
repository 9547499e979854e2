/*
 * Drives a StreamController against a fake camera system and compares its status, aspect and
 * session with the fake's log of open, start and stop. init puts the fake into the scope's
 * services, and a test then attaches devices, makes a controller and starts it. Devices are opened
 * off the main thread and the answer comes back through the event loop, so most results are
 * awaited with QTRY macros; a plain QCOMPARE right after a call claims that the result is already
 * there. The format choice and the conversion of frames to images are checked by direct calls,
 * without a controller. One last test swaps the fake for the real provider and is skipped where no
 * camera can be opened.
 */
#include "ControllerFixture.h"
#include "FakeCameraSystem.h"
#include "TestCameras.h"

#include "Platform/PlatformText.h"
#include "Platform/Settings.h"
#include "Sources/QtCaptureCamera.h"
#include "Sources/VideoFrameImage.h"
#include "Stream/CaptureSession.h"
#include "Stream/StreamController.h"

#include <QDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QtTest>

#include <unistd.h>

namespace {

using Outcome = CaptureOpening::Outcome;

const CaptureDevice usb1{QStringLiteral("usb-1"), QStringLiteral("USB Camera")};
const CaptureDevice usb2{QStringLiteral("usb-2"), QStringLiteral("Integrated Camera")};

// An empty deviceID names no particular camera and leaves the choice to the camera system's
// default. Each call builds a new record, so a test that needs the source's id or wants to turn
// the picture keeps the record in a variable.
CameraSource deviceCamera(const QString& deviceID)
{
    CameraSource source = cameraRecord(SourceKind::Device, QString(), QStringLiteral("Desk"));
    source.deviceID = deviceID;
    return source;
}

// Builds the expected text with the controller's own function, so these tests check which message
// is chosen and that it is the retrying form, not its wording. The 2 fits a first failure, which
// is the state in which the tests compare it.
QString retrying(const QString& message) { return StreamController::retryingText(message, 2); }

// A frame of one colour, written byte by byte in the layout of its format.
QVideoFrame colourFrame(QVideoFrameFormat::PixelFormat format, QSize size, int y, int u, int v)
{
    using F = QVideoFrameFormat;
    QVideoFrame frame{QVideoFrameFormat(size, format)};
    // A frame that cannot be mapped is returned as an invalid one, which the caller's isValid
    // check turns into a test failure.
    if (!frame.map(QVideoFrame::WriteOnly))
        return {};
    // Repeats the pattern over the whole mapped plane, row padding included, and does not restart
    // it at each row. A pattern of two or four bytes therefore stays in step only while the
    // plane's bytes per line are a multiple of its length.
    const auto fill = [&](int plane, std::initializer_list<int> pattern) {
        uchar* bits = frame.bits(plane);
        const qsizetype bytes = frame.mappedBytes(plane);
        const std::vector<int> p(pattern);
        for (qsizetype i = 0; i < bytes; ++i)
            bits[i] = uchar(p[size_t(i) % p.size()]);
    };
    switch (format) {
    case F::Format_YUV420P:
    case F::Format_YUV422P: fill(0, {y}), fill(1, {u}), fill(2, {v}); break;
    // YV12 stores V before U, so planes 1 and 2 trade places compared with YUV420P. NV21 does the
    // same to the byte pairs of NV12.
    case F::Format_YV12: fill(0, {y}), fill(1, {v}), fill(2, {u}); break;
    case F::Format_NV12: fill(0, {y}), fill(1, {u, v}); break;
    case F::Format_NV21: fill(0, {y}), fill(1, {v, u}); break;
    // Four bytes hold two pixels, which have a luma byte each and share one U and one V; UYVY has
    // the same bytes with the chroma first.
    case F::Format_YUYV: fill(0, {y, u, y, v}); break;
    case F::Format_UYVY: fill(0, {u, y, v, y}); break;
    case F::Format_Y8: fill(0, {y}); break;
    default: {
        // The packed RGB formats: whatever QImage format Qt pairs with them.
        QImage image(size, QImage::Format_RGB32);
        // Here the three numbers are used as red, green and blue, not as YUV: 81, 90, 240 gives a
        // blue, which is why the RGB rows of the data table expect another colour than red.
        image.fill(QColor(y, u, v));
        // The rows are then copied one by one, because the frame may pad its lines differently
        // from QImage. The copy takes the image's line length, so the frame's lines must be at
        // least that long.
        image = image.convertToFormat(F::imageFormatFromPixelFormat(format));
        for (int row = 0; row < size.height(); ++row)
            std::memcpy(frame.bits(0) + row * frame.bytesPerLine(0), image.constScanLine(row),
                        size_t(image.bytesPerLine()));
    }
    }
    // Unmapped before it is returned, so that the converter under test can map the frame for
    // reading itself.
    frame.unmap();
    return frame;
}

// Conversion from YUV rounds, so each channel may be off by up to 3, inclusive. Alpha is not
// compared.
bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
}

} // namespace

// Local cameras: the start of a device camera in the controller, its session on the capture
// context, and the pictures it brings; the real provider when this machine has a camera.
class TestCapture : public ControllerFixture {
    Q_OBJECT

    std::unique_ptr<FakeCameraSystem> m_cameras;

private slots:
    void init()
    {
        // setUp comes first because m_scope is used two lines further down. The retry unit of 50
        // ms brings retries within the time that the QTRY macros wait.
        setUp({.retryUnit = std::chrono::milliseconds(50)});
        // A new fake for each test function and each data row, so the event log starts empty and
        // whole logs can be compared.
        m_cameras = std::make_unique<FakeCameraSystem>();
        m_scope->services.devices = m_cameras->system();
    }

    void cleanup()
    {
        m_cameras.reset(); // lets go of any opening still held
        tearDown();
    }

    void failures_data()
    {
        // Says whether usb-1 is plugged in. When it is not, the row's outcome goes unused, since
        // no device is there to give it.
        QTest::addColumn<bool>("attached");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QString>("deviceID");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("final");
        // The complete log expected. An empty list means that no device was even opened, and a
        // lone "open" means that a failed opening was followed by neither a start nor a stop.
        QTest::addColumn<QStringList>("events");

        // The fake is given the reason "Device or resource busy" in this row too, but a refusal
        // shows the platform's own text about access instead.
        QTest::newRow("access refused: not retried")
            << true << Outcome::Refused << u"usb-1"_qs << platformText(PlatformText::NoCameraAccess) << true
            << QStringList{u"open usb-1"_qs};
        QTest::newRow("the device cannot be opened: not retried")
            << true << Outcome::Failed << u"usb-1"_qs
            << u"The camera could not be opened: Device or resource busy"_qs << true
            << QStringList{u"open usb-1"_qs};
        QTest::newRow("no camera at all: retried")
            << false << Outcome::Opened << QString() << retrying(u"No camera is connected."_qs) << false
            << QStringList();
        // usb-1 is attached and is the default here, yet the log must stay empty: a camera chosen
        // by id is not replaced by another one.
        QTest::newRow("the chosen camera is missing: retried, no other camera instead")
            << true << Outcome::Opened << u"usb-9"_qs << retrying(u"This camera is not connected."_qs)
            << false << QStringList();
    }

    void failures()
    {
        QFETCH(bool, attached);
        QFETCH(Outcome, outcome);
        QFETCH(QString, deviceID);
        QFETCH(QString, message);
        QFETCH(bool, final);
        QFETCH(QStringList, events);

        if (attached)
            m_cameras->attach(usb1, {.outcome = outcome, .reason = u"Device or resource busy"_qs});
        // Set even when nothing is attached, so the row without a camera also shows that a default
        // id alone, with no device behind it, still counts as no camera.
        m_cameras->setDefault(u"usb-1"_qs);
        auto stream = controller();
        stream->start(deviceCamera(deviceID));
        QTRY_COMPARE(stream->status(), StreamStatus::failed(message));
        QCOMPARE(stream->failureIsFinal(), final);
        // A failure is either final or has a retry due, never both and never neither.
        QCOMPARE(stream->retryDue().has_value(), !final);
        QCOMPARE(stream->videoOutput().capture(), nullptr);
        QCOMPARE(m_cameras->events(), events);
        QVERIFY(m_cameras->offMainThread());
        stream->stop();
    }

    // A camera plugged in after the failure is picked up by the next retry.
    void chosenCameraAppearsBeforeTheRetry()
    {
        auto stream = controller();
        stream->start(deviceCamera(u"usb-2"_qs));
        // Compared without waiting: a missing device is noticed inside start itself, as no opening
        // has to answer first. The camera is attached only after this, so it must be a retry that
        // finds it.
        QCOMPARE(stream->status(), StreamStatus::failed(retrying(u"This camera is not connected."_qs)));
        m_cameras->attach(usb2, {.format = QSize(640, 480)});
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        QVERIFY(stream->videoOutput().capture());
        QCOMPARE(stream->aspect(), 640.0 / 480.0);
        // The failed first attempt left no "open" in the log, so these two entries both come from
        // the retry.
        QCOMPARE(m_cameras->events(), (QStringList{u"open usb-2"_qs, u"start usb-2"_qs}));
        stream->stop();
        // The output lets go of its session before stop returns, while the device's own stop runs
        // later on the capture context. That is why the log is awaited below and this line is not.
        QCOMPARE(stream->videoOutput().capture(), nullptr);
        QTRY_COMPARE(m_cameras->events().size(), 3);
        QCOMPARE(m_cameras->events().last(), u"stop usb-2"_qs);
    }

    // An empty device id opens the system's default camera, else the first one attached.
    void defaultCamera()
    {
        m_cameras->attach(usb1, {.format = QSize(640, 480)});
        m_cameras->attach(usb2, {.format = QSize(1280, 720)});
        m_cameras->setDefault(u"usb-2"_qs);
        auto stream = controller();
        stream->start(deviceCamera(QString()));
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        QCOMPARE(m_cameras->events().first(), u"open usb-2"_qs);

        // With no default left, the empty id falls back to usb-1, which was attached first.
        m_cameras->setDefault(std::nullopt);
        stream->setMaxPixelSize(960); // a grid tile's budget reaches the device's choice of format
        // Started again without a stop in between: the controller has to end the running session
        // itself, and the log below shows usb-2 stopped before usb-1 is opened.
        stream->start(deviceCamera(QString()));
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        QTRY_COMPARE(m_cameras->events(), (QStringList{u"open usb-2"_qs, u"start usb-2"_qs, u"stop usb-2"_qs,
                                                       u"open usb-1"_qs, u"start usb-1"_qs}));
        // One budget for each opening: none for the first, 960 for the second. The budget must be
        // set before start to reach the opening.
        QCOMPARE(m_cameras->budgets(), (QList<std::optional<int>>{std::nullopt, 960}));
        stream->stop();
    }

    void formatChoice_data()
    {
        using Offer = QtCaptureCamera::FormatOffer;
        QTest::addColumn<QList<Offer>>("offers");
        QTest::addColumn<std::optional<int>>("budget");
        // An index into the offers, or -1 when the list is empty.
        QTest::addColumn<int>("chosen");
        const Offer full{{1920, 1080}, 30}, hd{{1280, 720}, 30}, still{{2592, 1944}, 5}, vga{{640, 480}, 30},
            full60{{1920, 1080}, 60};
        // The still format has the most pixels but runs at 5 fps, below the limit of 15, so it
        // drops out. The two 1920x1080 formats tie on pixels, and 60 fps beats 30, which gives
        // index 3.
        QTest::newRow("most pixels at 15 fps or more, then the higher rate")
            << QList<Offer>{full, hd, still, full60} << std::optional<int>() << 3;
        QTest::newRow("all slow: the most pixels")
            << QList<Offer>{{{1920, 1080}, 5}, {{640, 480}, 10}} << std::optional<int>() << 0;
        // The budget limits the longer side and may be met exactly: 1280x720 fits 1280, 1920x1080
        // does not.
        QTest::newRow("the largest within the budget")
            << QList<Offer>{full, hd, vga} << std::optional(1280) << 1;
        QTest::newRow("a budget below every format: the smallest")
            << QList<Offer>{full, hd} << std::optional(320) << 1;
        QTest::newRow("no format listed") << QList<Offer>() << std::optional<int>() << -1;
        // A 16:9 webcam that also offers 4:3 sizes: every budget gets a 16:9 one.
        const Offer svga{{800, 600}, 30}, small{{640, 360}, 30};
        // 800x600 fits the budget and has more pixels than 640x360, but the largest format is
        // 16:9, so the smaller one of that shape wins.
        QTest::newRow("the largest format's shape within the budget")
            << QList<Offer>{full, hd, svga, vga, small} << std::optional(800) << 4;
        // Shape goes before budget: 640x480 would fit 700 but is 4:3, so the choice is 1280x720,
        // the smallest 16:9 format, although it exceeds the budget.
        QTest::newRow("a budget below every format of that shape: its smallest")
            << QList<Offer>{full, hd, vga} << std::optional(700) << 1;
        // The 4:3 still runs at 5 fps and has no say in the shape. The largest fluent format is
        // 1280x720, so 640x480 is passed over even though it alone fits the budget.
        QTest::newRow("the shape of the largest fluent format, not of a slow still")
            << QList<Offer>{still, vga, hd} << std::optional(700) << 2;
        // With nothing fluent, 1440x1080 sets the shape to 4:3. It exceeds 1300, so 640x480 is
        // taken, not the larger 1280x720 that fits but is 16:9.
        QTest::newRow("all slow: the largest one's shape")
            << QList<Offer>{{{640, 480}, 5}, {{1280, 720}, 5}, {{1440, 1080}, 5}} << std::optional(1300) << 0;
    }

    // One camera has one shape at every view's budget: the popover's, the grid's, the preview's.
    void formatShapeIsTheCamerasAtEveryBudget()
    {
        using Offer = QtCaptureCamera::FormatOffer;
        // A typical 16:9 webcam's list, with the 4:3 sizes cameras keep for old software.
        const QList<Offer> offers{{{640, 480}, 30},   {{160, 90}, 30},   {{320, 240}, 30}, {{800, 600}, 30},
                                  {{640, 360}, 30},   {{1280, 720}, 30}, {{960, 720}, 15}, {{1024, 576}, 30},
                                  {{1920, 1080}, 30}, {{2304, 1536}, 2}};
        // The range starts below the smallest 16:9 format, 160x90, and ends above the longest side
        // in the list, 2304, so both ends of the choice are covered. The 3:2 format at 2 fps is
        // the largest of all and must not set the shape.
        for (int budget = 100; budget <= 2400; budget += 20) {
            const int chosen = QtCaptureCamera::chooseFormat(offers, budget);
            QVERIFY(chosen >= 0);
            const QSize size = offers[chosen].resolution;
            // 4:3 is about 1.33 and 3:2 is 1.5, both far from 1.78, so the tolerance of 0.01 lets
            // neither pass.
            QVERIFY2(std::abs(double(size.width()) / size.height() - 16.0 / 9.0) < 0.01,
                     qPrintable(u"%1x%2 at %3"_qs.arg(size.width()).arg(size.height()).arg(budget)));
        }
    }

    void formatChoice()
    {
        QFETCH(QList<QtCaptureCamera::FormatOffer>, offers);
        QFETCH(std::optional<int>, budget);
        QFETCH(int, chosen);
        QCOMPARE(QtCaptureCamera::chooseFormat(offers, budget), chosen);
    }

    // The aspect comes from the active format, before any picture; the pictures go to the session
    // (and its surface), never to the controller's frame.
    void aspectFromTheFormatAndPicturesToTheSession()
    {
        m_cameras->attach(usb1, {.format = QSize(1920, 1080)});
        const CameraSource source = deviceCamera(u"usb-1"_qs);
        // A saved aspect of 4:3, unlike the device's 16:9, lets the test tell which of the two is
        // in use at each moment.
        m_scope->settings().setValue(SettingsKey::aspect(canonicalText(source.id)), 4.0 / 3.0);
        auto stream = controller();
        // Both signals write to one list, so their order relative to each other is checked and not
        // just their values.
        QStringList order;
        connect(stream.get(), &StreamController::aspectChanged, this,
                [&] { order.append(QString::number(stream->aspect(), 'f', 4)); });
        connect(stream.get(), &StreamController::statusChanged, this,
                [&] { order.append(stream->status() == StreamStatus::live() ? u"live"_qs : u"other"_qs); });
        stream->start(source);
        QCOMPARE(stream->aspect(), 4.0 / 3.0); // the saved one, until the device says
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        // The aspect is announced before the status both times: the saved 1.3333 before
        // connecting, then the format's 1920 / 1080 = 1.7778 before live. Whoever reacts to live
        // can already rely on the aspect.
        QCOMPARE(order, (QStringList{u"1.3333"_qs, u"other"_qs, u"1.7778"_qs, u"live"_qs}));
        // The device's aspect has replaced the saved 4:3 in the settings and will be the first
        // guess at the next start.
        QCOMPARE(StreamController::savedAspect(source.id, m_scope->settings()), 1920.0 / 1080.0);
        CaptureSession* session = stream->videoOutput().capture();
        QVERIFY(session);
        QCOMPARE(session->pictureCount(), 0);

        // A 4:3 picture from a 16:9 format, so that an aspect taken from the picture would show up
        // below.
        QImage picture(320, 240, QImage::Format_RGB32);
        picture.fill(Qt::green);
        // The count returned is 1 while the device runs, and 0 at the end of the test once it has
        // stopped.
        QCOMPARE(m_cameras->deliver(picture), 1);
        QTRY_COMPARE(session->pictureCount(), 1);
        QCOMPARE(session->picture().size(), QSize(320, 240));
        QVERIFY(stream->frame().isNull());
        QCOMPARE(stream->aspect(), 1920.0 / 1080.0); // the format's, not the picture's

        // Pictures that come faster than the main thread takes them wait one at a time.
        for (int i = 0; i < 5; ++i)
            m_cameras->deliver(picture);
        // Five deliveries without a turn of the event loop in between add one picture, so the
        // count goes from 1 to 2 and not to 6.
        QTRY_COMPARE(session->pictureCount(), 2);
        // Gives a wrongly queued extra picture the chance to arrive before the count is checked
        // again.
        QCoreApplication::processEvents();
        QCOMPARE(session->pictureCount(), 2);
        QCOMPARE(stream->status(), StreamStatus::live()); // no frames for a while is not reported

        stream->stop();
        // The stop runs on the capture context, so it has to be awaited; a picture delivered
        // earlier could still find the device running.
        QTRY_COMPARE(m_cameras->events().last(), u"stop usb-1"_qs);
        QCOMPARE(m_cameras->deliver(picture), 0);
    }

    // A local camera on its side: its format and its frames come turned, on the capture context,
    // and its frame is the picture to save.
    void turnedDevice()
    {
        m_cameras->attach(usb1, {.format = QSize(640, 480)});
        CameraSource source = deviceCamera(u"usb-1"_qs);
        source.rotation = 90;
        source.flipVertical = true;
        auto stream = controller();
        stream->start(source);
        QVERIFY(!stream->hasPicture());
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        // 640x480 after a quarter turn is 480x640, and 480 / 640 = 0.75. The vertical flip leaves
        // the aspect alone.
        QCOMPARE(stream->aspect(), 0.75);
        CaptureSession* session = stream->videoOutput().capture();
        QVERIFY(session);

        // Red on the left half, blue on the right: a quarter turn puts red at the top, the flip
        // at the bottom.
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::red);
        for (int y = 0; y < 48; ++y)
            for (int x = 32; x < 64; ++x)
                picture.setPixelColor(x, y, Qt::blue);
        m_cameras->deliver(picture);
        QTRY_COMPARE(session->pictureCount(), 1);
        QCOMPARE(session->picture().size(), QSize(48, 64));
        // Blue on top proves the order, turn first and flip second. Flipping this picture
        // vertically before the turn would change nothing, and red would end up on top.
        QCOMPARE(session->picture().pixelColor(24, 8), QColor(Qt::blue));
        QCOMPARE(session->picture().pixelColor(24, 56), QColor(Qt::red));
        QVERIFY(stream->hasPicture());
        QImage saved;
        // The callback must run before requestPicture returns: it writes to a local variable,
        // which is compared on the next line without waiting.
        stream->requestPicture([&saved](const QImage& image) { saved = image; });
        QCOMPARE(saved, session->picture());
        stream->stop();
    }

    // A device that fails while starting, before its first picture.
    void startFailureIsReported()
    {
        m_cameras->attach(usb1);
        auto stream = controller();
        stream->start(deviceCamera(u"usb-1"_qs));
        // Live is reached once the device has started, with no picture needed, so the failure
        // below has to take a live stream back to failed.
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        m_cameras->failStart(u"Device or resource busy"_qs);
        QTRY_COMPARE(stream->status(),
                     StreamStatus::failed(u"The camera could not be opened: Device or resource busy"_qs));
        QVERIFY(stream->failureIsFinal());
        stream->stop();
    }

    // Start, stop, start again while the first device is still opening: its late answer changes
    // nothing, its stop runs after its opening and before the next device opens, and the main
    // thread never waits for either.
    void startStopStartQuickly()
    {
        // Held keeps the opening from returning until release is called. The upright 480x640 gives
        // an aspect of 0.75, which would stand out in the list of aspects if the late answer got
        // through.
        m_cameras->attach(usb1, {.format = QSize(480, 640), .held = true});
        m_cameras->attach(usb2, {.format = QSize(640, 480)});
        auto stream = controller();
        QList<double> aspects;
        connect(stream.get(), &StreamController::aspectChanged, this,
                [&] { aspects.append(stream->aspect()); });

        stream->start(deviceCamera(u"usb-1"_qs));
        // Without this wait, the stop could come before the opening had begun, and the test would
        // no longer cover a late answer.
        QVERIFY(m_cameras->waitUntilHeld(u"usb-1"_qs)); // the capture context is busy with it
        stream->stop();
        stream->start(deviceCamera(u"usb-2"_qs));
        // This is reached while usb-1 is still held, which shows that neither stop nor the second
        // start waited for it.
        QCOMPARE(stream->status(), StreamStatus::connecting());
        m_cameras->release(u"usb-1"_qs);

        QTRY_COMPARE(stream->status(), StreamStatus::live());
        // usb-1 is stopped without a "start" entry, since its session was given up during the
        // opening. "open usb-2" comes after that stop, so the two devices do not overlap.
        QTRY_COMPARE(m_cameras->events(),
                     (QStringList{u"open usb-1"_qs, u"released usb-1"_qs, u"stop usb-1"_qs, u"open usb-2"_qs,
                                  u"start usb-2"_qs}));
        QCOMPARE(aspects, QList<double>{640.0 / 480.0}); // never the first device's 480 × 640
        QVERIFY(stream->videoOutput().capture());
        QVERIFY(m_cameras->offMainThread());
        stream->stop();
    }

    // One frame of each layout a webcam delivers, all of one colour (BT.601 red: Y 81, U 90, V 240).
    void framesBecomePictures_data()
    {
        using F = QVideoFrameFormat;
        QTest::addColumn<F::PixelFormat>("format");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("expected");
        // For example, red = 1.164 * (81 - 16) + 1.596 * (240 - 128), about 254, while green and
        // blue come out near or just below 0 and are clamped.
        const QColor red(255, 0, 0);
        const QSize even(6, 4);
        QTest::newRow("YUV420P") << F::Format_YUV420P << even << red;
        // Chroma sizes round up: 5x3 pixels need 3x2 chroma samples. A converter that rounds down
        // would get the last column and row wrong.
        QTest::newRow("YUV420P of odd size") << F::Format_YUV420P << QSize(5, 3) << red;
        QTest::newRow("YV12") << F::Format_YV12 << even << red;
        QTest::newRow("YUV422P") << F::Format_YUV422P << even << red;
        QTest::newRow("NV12") << F::Format_NV12 << even << red;
        QTest::newRow("NV12 of odd size") << F::Format_NV12 << QSize(7, 5) << red;
        QTest::newRow("NV21") << F::Format_NV21 << even << red;
        QTest::newRow("YUYV") << F::Format_YUYV << even << red;
        QTest::newRow("UYVY") << F::Format_UYVY << even << red;
        // Luma is taken over as it is. Stretched from video range it would be about 76, outside
        // the tolerance of 3.
        QTest::newRow("Y8 grey") << F::Format_Y8 << even << QColor(81, 81, 81);
        QTest::newRow("BGRA8888") << F::Format_BGRA8888 << even << QColor(81, 90, 240);
        QTest::newRow("BGRX8888") << F::Format_BGRX8888 << even << QColor(81, 90, 240);
        QTest::newRow("RGBX8888") << F::Format_RGBX8888 << even << QColor(81, 90, 240);
    }

    void framesBecomePictures()
    {
        QFETCH(QVideoFrameFormat::PixelFormat, format);
        QFETCH(QSize, size);
        QFETCH(QColor, expected);
        const QVideoFrame frame = colourFrame(format, size, 81, 90, 240);
        QVERIFY(frame.isValid());
        const QImage image = VideoFrameImage::toImage(frame);
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format(), QImage::Format_RGB32);
        // The last pixel is the one that depends on the rounded-up chroma in the odd sizes. The
        // point (3, 1) lies inside every size used here, the smallest being 5x3.
        const QPoint corner(size.width() - 1, size.height() - 1);
        for (const QPoint at : {QPoint(0, 0), corner, QPoint(3, 1)})
            QVERIFY2(near(image.pixelColor(at), expected), qPrintable(image.pixelColor(at).name()));

        QCOMPARE(VideoFrameImage::toImage(QVideoFrame()), QImage()); // nothing to read: no picture
    }

    // The real provider, Qt Multimedia, when this computer has a camera the user may open.
    void realCamera()
    {
        bool readable = false;
        // QDir::System is needed for device nodes to be listed, as they are not regular files. One
        // node that this user can both read and write is enough.
        for (const QString& name : QDir(u"/dev"_qs).entryList({u"video*"_qs}, QDir::System))
            readable = readable || ::access(qPrintable(u"/dev/"_qs + name), R_OK | W_OK) == 0;
        if (!readable)
            QSKIP("No camera on this machine (no readable /dev/video* device): the real provider was not "
                  "opened.");
        // Must replace the fake before the controller is made, so that this controller opens real
        // devices.
        m_scope->services.devices = CameraDevices::qtMultimedia();
        auto stream = controller();
        stream->start(deviceCamera(QString()));
        // Waits for any end of connecting, not just for live, so that a failed opening shows its
        // actual status in the comparison below instead of a bare timeout.
        QTRY_VERIFY_WITH_TIMEOUT(stream->status().kind != StreamStatus::Kind::Connecting, 15000);
        QCOMPARE(stream->status(), StreamStatus::live());
        // The session is checked for null before its count is read, because the condition is
        // evaluated again and again while waiting.
        QTRY_VERIFY_WITH_TIMEOUT(
            stream->videoOutput().capture() && stream->videoOutput().capture()->pictureCount() > 0, 15000);
        stream->stop();
    }
};

// Creates a QCoreApplication without a GUI, so the tests need no display but still have the event
// loop that the QTRY macros run.
QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
