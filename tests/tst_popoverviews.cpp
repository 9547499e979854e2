/*
 * Checks the popover's widgets by driving real controllers and reading back their geometry, texts
 * and grabbed pixels. Views are built in two ways: directly on a StreamController that the test
 * starts, fails or feeds pictures itself, or on the Viewer, which follows the SourceStore and
 * supplies the single stream and the grid's tiles. Pictures come from a local MJPEG server, from
 * deliver() or, in one test, from an HLS stream played through the media server. init() builds
 * scope, store and viewer in that order, and cleanup() takes the viewer down before the store it
 * refers to. Changes that need the network, a timer or a layout pass are polled with QTRY macros;
 * plain comparisons demand that the effect is there as soon as the call returns.
 */
#include "ColourMjpegServer.h"
#include "MediaServer.h"
#include "ShownText.h"
#include "TestCameras.h"
#include "TestScope.h"

#include "Platform/PlatformText.h"
#include "Platform/UI/PictureSurface.h"
#include "Platform/UI/VideoSurface.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamController.h"
#include "Viewer/Viewer.h"
#include "Views/Common/ActivitySpinner.h"
#include "Views/Common/DimLayer.h"
#include "Views/Common/ElidingComboBox.h"
#include "Views/Common/RetryCountdown.h"
#include "Views/Common/StatusDot.h"
#include "Views/Common/StatusOverlay.h"
#include "Views/Common/VideoContent.h"
#include "Views/Popover/BottomBar.h"
#include "Views/Popover/GridView.h"
#include "Views/Popover/NameBadge.h"
#include "Views/Popover/PopoverView.h"
#include "Views/Popover/SingleView.h"
#include "Views/Popover/TileView.h"

#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QToolButton>
#include <QtTest>

using Mode = Viewer::Mode;

namespace {

// An address on 127.0.0.1 where nothing listens: the controller fails and keeps its aspect.
QString refusedAddress()
{
    // Port 0 lets the system pick a free port. It has to be read before close(), since a
    // QTcpServer that no longer listens reports port 0.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return u"http://127.0.0.1:%1/video"_qs.arg(port);
}

// A picture with a different colour on each side, so that mirroring shows. The split is at x = 32
// of 64, and 64 × 36 is 16:9, so it fills a 16:9 surface such as 160 × 90 without being cropped.
QImage halves(const QColor& left, const QColor& right)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(left);
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 2; x < image.width(); ++x)
            image.setPixelColor(x, y, right);
    return image;
}

// Separators come out as "-", so a comparison of the whole list also notices one that is extra,
// lost or in the wrong place.
QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts.append(action->isSeparator() ? u"-"_qs : action->text());
    return texts;
}

} // namespace

// Qt Test runs init() and cleanup() around each row of a _data() table as well as around each
// test, so rows share no store, viewer or settings scope. Only the MJPEG server lives as long as
// the class.
class TestPopoverViews : public QObject {
    Q_OBJECT

    ColourMjpegServer m_camera{QColor(20, 200, 60)};
    // The viewer uses the store, and both use the scope's settings and keychain. Members are
    // destroyed in reverse order of declaration, so keep this order.
    std::unique_ptr<TestScope> m_scope;
    std::unique_ptr<SourceStore> m_store;
    std::unique_ptr<Viewer> m_viewer;

    // Mind the argument order: cameraRecord() takes kind and address before the name. The camera
    // stays out of the grid unless inGrid is given.
    static CameraSource camera(const QString& name, SourceKind kind, const QString& url, bool inGrid = false)
    {
        return cameraRecord(kind, url, name, inGrid);
    }
    // The first inGrid cameras of the list are in the grid and the rest are not: streaming(3)
    // gives three outside it, streaming(2, 2) two inside it. They all stream from the same test
    // server.
    QList<CameraSource> streaming(int count, int inGrid = 0)
    {
        QList<CameraSource> list;
        for (int i = 0; i < count; ++i)
            list.append(camera(u"Cam %1"_qs.arg(i), SourceKind::Mjpeg, m_camera.url(), i < inGrid));
        return list;
    }
    // A controller apart from the viewer's own. Views keep a reference to it, so a test declares
    // it before its views; they are then destroyed first.
    std::unique_ptr<StreamController> controller()
    {
        return std::make_unique<StreamController>(m_scope->settings(), m_scope->keychain, m_scope->services);
    }
    // Mode and visibility are both set before sync(), because callers read tiles() or single()
    // right afterwards without running the event loop.
    void show(Mode mode)
    {
        m_viewer->setMode(mode);
        m_viewer->setVisible(true);
        m_viewer->sync();
    }

private slots:
    // Runs with a new scope each time, so settings written by one test, such as a saved aspect
    // ratio or popover width, do not reach the next.
    void init()
    {
        m_scope = std::make_unique<TestScope>(Durations{.listDebounce = std::chrono::milliseconds(20)});
        m_store = std::make_unique<SourceStore>(m_scope->settings(), m_scope->keychain);
        m_viewer =
            std::make_unique<Viewer>(*m_store, m_scope->settings(), m_scope->keychain, m_scope->services);
    }

    // The viewer goes first because it refers to the store. The scope stays until the next init()
    // replaces it, when nothing uses it any more.
    void cleanup()
    {
        m_viewer.reset();
        m_store.reset();
    }

    // At width 400 the height is the width divided by the ratio, up to 500. 16:9 gives 400 / 1.778
    // = 225. 9:16 would give 711, so the height stops at 500 and the width becomes 500 × 0.5625 =
    // 281. A ratio of 0.1 is raised to 0.2, giving 500 × 0.2 = 100.
    void singleViewSize_data()
    {
        QTest::addColumn<double>("aspect");
        QTest::addColumn<QSize>("picture");
        QTest::newRow("16:9") << 16.0 / 9.0 << QSize(400, 225);
        QTest::newRow("4:3") << 4.0 / 3.0 << QSize(400, 300);
        QTest::newRow("9:16 portrait") << 9.0 / 16.0 << QSize(281, 500);
        QTest::newRow("0.1 counts as 0.2") << 0.1 << QSize(100, 500);
        QTest::newRow("0.8 exactly at the limit") << 0.8 << QSize(400, 500);
    }

    // The size rule, through a controller that starts with the camera's saved aspect ratio.
    void singleViewSize()
    {
        QFETCH(double, aspect);
        QFETCH(QSize, picture);
        QCOMPARE(SingleView::pictureFrame(aspect, 400), picture);
        if (aspect <= 0.2)
            return; // a controller never holds such a ratio

        // The address refuses connections, so no picture arrives to replace the saved ratio. The
        // ratio is stored under the camera's id before start(), which has to take it over at once.
        const CameraSource source = camera(u"Door"_qs, SourceKind::Mjpeg, refusedAddress());
        m_scope->settings().setValue(SettingsKey::aspect(canonicalText(source.id)), aspect);
        auto stream = controller();
        SingleView view(*stream, false, 400);
        stream->start(source);
        QCOMPARE(stream->aspect(), aspect);
        // The view keeps its full width even where the picture is narrower; only its height
        // follows the picture. For 9:16 the view is 400 × 500 around a picture of 281 × 500, which
        // starts at (400 - 281) / 2 = 59 in whole pixels.
        QCOMPARE(view.size(), QSize(400, picture.height()));
        QCOMPARE(view.pictureRect().size(), picture);
        // Centred: black bars left and right of a narrow picture.
        QCOMPARE(view.pictureRect().left(), (400 - picture.width()) / 2);
        stream->stop();
    }

    void singleViewFollowsTheDeliveredPicture()
    {
        auto stream = controller();
        SingleView view(*stream, false, 400);
        // isVisible() is true only if the parents are shown too, so the view must be shown before
        // the spinner can be checked.
        view.show();
        stream->start(camera(u"Live"_qs, SourceKind::Mjpeg, m_camera.url()));
        QCOMPARE(view.overlay()->spinner()->isVisible(), true);
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        // The test camera sends 320 × 240.
        QCOMPARE(view.size(), QSize(400, 300));
        // Going live, resizing, showing the picture and stopping the spinner belong to one step:
        // once the status is live, nothing here waits any longer.
        QCOMPARE(view.content()->shown(), VideoContent::Shown::Picture);
        QVERIFY(!view.overlay()->spinner()->isVisible());
        QVERIFY(!view.overlay()->spinner()->spinning());
        // (200, 150) is the middle of the 400 × 300 view. The camera sends a green value of 200; a
        // bound of 150 leaves room for what JPEG does to the colour.
        QCOMPARE(view.grab().toImage().pixelColor(200, 150).green() > 150, true);
        stream->stop();
        // stop() takes the picture away at once, so an old frame is not left on an idle view.
        QCOMPARE(view.content()->shown(), VideoContent::Shown::Nothing);
    }

    void failureOverlayOffersTryAgain()
    {
        auto stream = controller();
        StatusOverlay overlay(*stream, false);
        overlay.resize(400, 225);
        overlay.show();
        QVERIFY(!overlay.failurePanel()->isVisible());

        // Starting without a camera fails inside start() itself, with no network involved, so the
        // panel can be checked on the next line.
        stream->start(std::nullopt);
        QVERIFY(overlay.failurePanel()->isVisible());
        QCOMPARE(overlay.messageLabel()->text(), u"No camera added yet."_qs);
        QVERIFY(!overlay.symbolLabel()->pixmap().isNull());
        QCOMPARE(overlay.retryButton()->text(), u"Try Again"_qs);
        // Nothing here adds a camera (the settings preview): no offer to.
        QVERIFY(!overlay.addButton()->isVisible());

        // A fresh start of the same (absent) camera: the same failure again.
        int64_t generation = stream->generation();
        // The failure text is the same before and after the click, so only the higher generation
        // proves that the button started the stream again.
        overlay.retryButton()->click();
        QVERIFY(stream->generation() > generation);
        QCOMPARE(stream->status(), StreamStatus::failed(u"No camera added yet."_qs));

        // A camera counting down to its retry starts at once, with the same record.
        const CameraSource refused = camera(u"Door"_qs, SourceKind::Mjpeg, refusedAddress());
        stream->start(refused);
        // The first retry waits 2 s, which leaves time to click while the countdown is still
        // running.
        QTRY_COMPARE(stream->status().kind, StreamStatus::Kind::Failed);
        QVERIFY(overlay.messageLabel()->text().contains(u"Retrying in 2 s"_qs));
        generation = stream->generation();
        overlay.retryButton()->click();
        QVERIFY(stream->generation() > generation);
        // The button reuses the controller's own record. The whole camera is compared, not just
        // its id.
        QCOMPARE(stream->source(), std::optional(refused));

        stream->stop();
        QVERIFY(!overlay.failurePanel()->isVisible());
        QVERIFY(!overlay.spinner()->isVisible());
    }

    // A failure reads across the view, less its insets, and wraps only where it must.
    void failureTextTakesTheViewsWidth_data()
    {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("lines");
        const QString refused = u"Connection refused. Retrying in 2 s…"_qs;
        QTest::newRow("popover, countdown") << false << QSize(400, 225) << refused << 1;
        QTest::newRow("popover, HTTP 404") << false << QSize(400, 225) << u"Address not found (HTTP 404)."_qs << 1;
        QTest::newRow("popover, no camera") << false << QSize(400, 225) << u"No camera added yet."_qs << 1;
        QTest::newRow("small popover") << false << QSize(320, 180) << refused << 1;
        QTest::newRow("tile") << true << QSize(299, 168) << refused << 1;
        QTest::newRow("small tile") << true << QSize(198, 111) << refused << 2;
    }

    void failureTextTakesTheViewsWidth()
    {
        QFETCH(bool, compact);
        QFETCH(QSize, size);
        QFETCH(QString, message);
        QFETCH(int, lines);
        auto stream = controller();
        StatusOverlay overlay(*stream, compact);
        overlay.resize(size);
        overlay.show();
        // Without a retry the message is taken over word for word. The countdown in the text is
        // therefore fixed here and cannot change length while the label is measured.
        stream->fail(message, stream->generation(), false);
        QCOMPARE(stream->status(), StreamStatus::failed(message));
        QLabel* label = overlay.messageLabel();
        // The label gets its width from a layout pass that may come later, hence the polling. The
        // height is read only after the width is right, because the wrapping depends on it.
        QTRY_COMPARE(label->width(), size.width() - 2 * (compact ? 10 : 20));
        const QFontMetrics metrics(label->font());
        // Whole-number division: a height a little above a multiple of the line spacing still
        // gives the right number of lines.
        QCOMPARE(label->height() / metrics.lineSpacing(), lines);
    }

    // While a camera waits for its automatic retry the view counts the seconds down, once a second
    // and only while it is shown; the controller's own status keeps the whole delay.
    void countdownCountsDown()
    {
        // One "second" of the schedule lasts 100 ms, so the 30 second wait takes 3 seconds of real
        // time and each step of the countdown can be seen without a slow test.
        m_scope->services.durations.retryUnit = std::chrono::milliseconds(100);

        auto stream = controller();
        StatusOverlay overlay(*stream, false);
        overlay.resize(400, 225);
        overlay.show();
        // An invalid address fails at once and for good, so no connection of its own disturbs the
        // five failures that follow.
        stream->start(camera(u"Yard"_qs, SourceKind::Mjpeg, u"not an address"_qs));
        // Five failures in a row: the fifth waits 30 seconds.
        for (int i = 0; i < 5; ++i)
            stream->fail(u"The stream closed."_qs, stream->generation(), true);
        const QString whole = u"The stream closed. Retrying in 30 s\u2026"_qs;
        QCOMPARE(stream->status(), StreamStatus::failed(whole));
        // The first text shown is the whole delay, not one second less.
        QCOMPARE(overlay.messageLabel()->text(), whole);
        QVERIFY(overlay.countdown()->ticking());
        QTRY_COMPARE(overlay.messageLabel()->text(), u"The stream closed. Retrying in 29 s\u2026"_qs);
        QTRY_COMPARE(overlay.messageLabel()->text(), u"The stream closed. Retrying in 28 s\u2026"_qs);
        // The display has moved on to 28, but the controller's status is unchanged: the counting
        // belongs to the overlay alone.
        QCOMPARE(stream->status(), StreamStatus::failed(whole));

        // Hidden, nothing ticks; shown again, it says what is left.
        overlay.hide();
        QVERIFY(!overlay.countdown()->ticking());
        // 250 ms are two and a half of the shortened seconds. The text said 28 when the overlay
        // was hidden, so at most 26 may be left: the time has to be worked out afresh on showing,
        // not resumed from where the ticking stopped.
        QTest::qWait(250);
        overlay.show();
        QVERIFY(overlay.countdown()->ticking());
        // Split at spaces, "The stream closed. Retrying in 26 s…" has the number as its sixth
        // word, index 5. toInt() gives 0 for anything that is not a number, so left > 0 also
        // checks the form of the text.
        const int left = overlay.messageLabel()->text().section(u' ', 5, 5).toInt();
        QVERIFY2(left > 0 && left <= 26, qPrintable(overlay.messageLabel()->text()));

        // A failure without a retry, or none at all: no countdown.
        stream->fail(u"The address is not valid."_qs, stream->generation(), false);
        QCOMPARE(overlay.messageLabel()->text(), u"The address is not valid."_qs);
        QVERIFY(!overlay.countdown()->ticking());
        stream->stop();
        QVERIFY(!overlay.countdown()->ticking());
    }

    // A failure over the last picture dims the picture under its text, in the single view and in
    // a tile; a live picture is never dimmed.
    void failureDimsThePicture_data()
    {
        QTest::addColumn<bool>("tile");
        QTest::newRow("single view") << false;
        QTest::newRow("tile") << true;
    }

    void failureDimsThePicture()
    {
        QFETCH(bool, tile);
        auto stream = controller();
        // The invalid address keeps the network out: the only picture is the one delivered below.
        const CameraSource source = camera(u"Yard"_qs, SourceKind::Mjpeg, u"not an address"_qs);
        // Holds whichever of the two views the row asks for. Declared after the stream, it is
        // destroyed before it; overlay points into the view and does not own anything.
        std::unique_ptr<QWidget> view;
        StatusOverlay* overlay = nullptr;
        if (tile) {
            auto* tileView = new TileView(source, *stream, m_scope->desktop);
            tileView->resize(299, 168);
            overlay = tileView->overlay();
            view.reset(tileView);
        } else {
            auto* single = new SingleView(*stream, false, 400);
            overlay = single->overlay();
            view.reset(single);
        }
        view->show();
        // Grabs the view afresh on each call. (8, 8) is near the top left corner, away from the
        // centred message and from the tile's badge at the bottom.
        const auto corner = [&] { return view->grab().toImage().pixelColor(8, 8).lightness(); };

        stream->start(source);
        QCOMPARE(stream->status(), StreamStatus::failed(u"The address is not valid."_qs));
        QVERIFY(!overlay->dimLayer()->isVisible()); // no picture to dim
        // White makes the dimming easy to measure, and 640 × 360 is 16:9, so the picture reaches
        // the corner that is sampled instead of leaving a bar there.
        QImage white(640, 360, QImage::Format_RGB32);
        white.fill(Qt::white);
        // A picture of the current generation makes the stream live again, even after a failure
        // that had no retry.
        stream->deliver(white, stream->generation());
        QCOMPARE(stream->status(), StreamStatus::live());
        QVERIFY(corner() > 240);

        stream->fail(u"The stream closed."_qs, stream->generation(), true);
        QCOMPARE(stream->status().kind, StreamStatus::Kind::Failed);
        // A failure keeps the last frame. That is why there is something to dim here, unlike after
        // the failed start above.
        QVERIFY(!stream->frame().isNull());
        QVERIFY(overlay->dimLayer()->isVisible());
        QVERIFY2(corner() < 128, qPrintable(QString::number(corner())));
        stream->stop();
        QVERIFY(!overlay->dimLayer()->isVisible());
    }

    // The popover's dot shows an idle camera grey; the settings header, about to start its
    // preview, orange.
    void statusDotColours_data()
    {
        QTest::addColumn<StatusScheme>("scheme");
        QTest::addColumn<QColor>("idle");
        QTest::newRow("popover") << StatusScheme::Popover << QColor(0x8e, 0x8e, 0x93);
        QTest::newRow("settings header") << StatusScheme::Header << QColor(0xff, 0x95, 0x00);
    }

    void statusDotColours()
    {
        QFETCH(StatusScheme, scheme);
        QFETCH(QColor, idle);
        auto stream = controller();
        StatusDot dot(*stream, scheme);
        // Samples the middle of the dot, away from its smoothed edge, so the colours can be
        // compared exactly.
        const auto centre = [&] { return dot.grab().toImage().pixelColor(3, 3); };
        QCOMPARE(centre(), idle);
        stream->start(std::nullopt);
        QCOMPARE(centre(), QColor(0xff, 0x3b, 0x30));
        stream->start(camera(u"Live"_qs, SourceKind::Mjpeg, m_camera.url()));
        // start() sets the connecting state before it returns, so orange is there before the
        // server can answer.
        QCOMPARE(centre(), QColor(0xff, 0x95, 0x00));
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        QCOMPARE(centre(), QColor(0x34, 0xc7, 0x59));
        stream->stop();
    }

    void pictureMirroring_data()
    {
        QTest::addColumn<bool>("mirror");
        QTest::addColumn<QColor>("leftEdge");
        QTest::newRow("as is") << false << QColor(Qt::red);
        QTest::newRow("mirrored") << true << QColor(Qt::blue);
    }

    void pictureMirroring()
    {
        QFETCH(bool, mirror);
        QFETCH(QColor, leftEdge);
        PictureSurface surface;
        surface.resize(160, 90);
        surface.setImage(halves(Qt::red, Qt::blue));
        surface.setMirror(mirror);
        const QImage shot = surface.grab().toImage();
        // The two samples lie at equal distances from the edges, 5 from the left and 159 - 5 = 154
        // from the right, so mirroring has to swap their colours exactly.
        QCOMPARE(shot.pixelColor(5, 45), leftEdge);
        QCOMPARE(shot.pixelColor(154, 45), leftEdge == QColor(Qt::red) ? QColor(Qt::blue) : QColor(Qt::red));
    }

    void pictureFillsAndCrops()
    {
        // A square picture in a 16:9 area fills the width; top and bottom are cut off.
        QCOMPARE(PictureSurface::sourceRect({100, 100}, {160, 90}), QRectF(0, 21.875, 100, 56.25));
        // With equal shapes nothing is cut. For the square picture above, the full width of 100
        // needs a height of 100 × 90 / 160 = 56.25, and (100 - 56.25) / 2 = 21.875 is cut from the
        // top and from the bottom.
        QCOMPARE(PictureSurface::sourceRect({160, 90}, {160, 90}), QRectF(0, 0, 160, 90));
        // A picture without a size gives an empty rectangle.
        QVERIFY(PictureSurface::sourceRect({0, 0}, {160, 90}).isEmpty());
    }

    // Fitted, a 240 × 180 video in the 320 × 180 area leaves bars of (320 - 240) / 2 = 40 pixels
    // on the left and right, so x = 5 is black and x = 60 lies in the left half of the video.
    // Filled, the video reaches the edge and both points show the same colour.
    void playerShowsOnceReady_data()
    {
        QTest::addColumn<bool>("mirror");
        QTest::addColumn<bool>("fill");
        QTest::addColumn<QColor>("leftEdge");  // what the area's left edge shows
        QTest::addColumn<QColor>("leftOfVideo"); // what the video's own left part shows
        QTest::newRow("fit") << false << false << QColor(Qt::black) << QColor(Qt::red);
        QTest::newRow("fit, mirrored") << true << false << QColor(Qt::black) << QColor(Qt::blue);
        QTest::newRow("fill") << false << true << QColor(Qt::red) << QColor(Qt::red);
    }

    // The player's surface replaces the picture exactly when the player is ready; a 4:3 video in
    // a 16:9 area is letterboxed when fitted (the single view) and cut when filled (the tiles).
    void playerShowsOnceReady()
    {
        QFETCH(bool, mirror);
        QFETCH(bool, fill);
        QFETCH(QColor, leftEdge);
        QFETCH(QColor, leftOfVideo);
        MediaServer media;
        QVERIFY(media.makeHls(u"halves"_qs, {240, 180}, 20, u"red/blue"_qs));
        QVERIFY(media.start());
        auto stream = controller();
        VideoContent content(*stream, mirror, fill);
        content.resize(320, 180);
        content.show();
        QList<VideoContent::Shown> whenReady;
        // Notes what is shown at the very moment of the signal. Looking only after the wait would
        // not notice a surface that is switched in late. The single entry checked below also means
        // that the signal came once.
        connect(stream.get(), &StreamController::playerReadyChanged, &content,
                [&] { whenReady.append(content.shown()); });
        stream->start(camera(u"Drive"_qs, SourceKind::Player, media.urlText(u"/halves.m3u8"_qs)));
        QCOMPARE(content.shown(), VideoContent::Shown::Nothing);
        QTRY_VERIFY_WITH_TIMEOUT(stream->playerReady(), 15000);
        QCOMPARE(whenReady, QList<VideoContent::Shown>{VideoContent::Shown::Player});
        QVERIFY(content.surface() && content.surface()->isVisible());

        // Video encoding and colour conversion shift the colours a little, so each channel may be
        // off by up to 39.
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40
                   && std::abs(a.blue() - b.blue()) < 40;
        };
        QImage shot;
        // Being ready does not mean that the grabbed widget already holds the video, so the grab
        // is repeated until the colour fits. The last grab stays in shot and is used for the edge
        // as well.
        QTRY_VERIFY_WITH_TIMEOUT(near((shot = content.grab().toImage()).pixelColor(60, 90), leftOfVideo), 10000);
        QVERIFY2(near(shot.pixelColor(5, 90), leftEdge), qPrintable(shot.pixelColor(5, 90).name()));
        stream->stop();
        QCOMPARE(content.shown(), VideoContent::Shown::Nothing);
    }

    void mirrorFollowsTheCameraOrTheFallback()
    {
        auto stream = controller();
        // The second argument is the fallback for when the controller has no camera. Once a camera
        // is set, its own mirror setting counts, even if that is false.
        SingleView view(*stream, true, 400);
        QVERIFY(view.content()->mirror());
        CameraSource plain = camera(u"Plain"_qs, SourceKind::Mjpeg, refusedAddress());
        stream->start(plain);
        QVERIFY(!view.content()->mirror());
        plain.mirror = true;
        stream->start(plain);
        QVERIFY(view.content()->mirror());
        stream->stop();
        // The last camera was mirrored, so an unmirrored result after stop() can only come from
        // the fallback.
        view.setFallbackMirror(false);
        QVERIFY(!view.content()->mirror());
    }

    // Tiles are 16:9 with 2 pixels between them. Two columns of 600 give (600 - 2) / 2 = 299 by
    // 168; three give (600 - 4) / 3 = 198 by 111. Each row is centred: with five cameras, the
    // first row is 598 wide and starts at 1, the second is 398 wide and starts at 101. Three
    // cameras make two columns, with the last tile centred below at 150.
    void gridGeometry_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QRect>>("tiles");
        QTest::newRow("one") << 1 << QList<QRect>{{0, 0, 600, 338}};
        QTest::newRow("three") << 3
                               << QList<QRect>{{0, 0, 299, 168}, {301, 0, 299, 168}, {150, 170, 299, 168}};
        QTest::newRow("four") << 4
                              << QList<QRect>{{0, 0, 299, 168}, {301, 0, 299, 168}, {0, 170, 299, 168},
                                              {301, 170, 299, 168}};
        QTest::newRow("five") << 5
                              << QList<QRect>{{1, 0, 198, 111}, {201, 0, 198, 111}, {401, 0, 198, 111},
                                              {101, 113, 198, 111}, {301, 113, 198, 111}};
    }

    void gridGeometry()
    {
        QFETCH(int, count);
        QFETCH(QList<QRect>, tiles);
        m_store->setSources(streaming(count, count));
        show(Mode::Grid);
        GridView grid(m_viewer->tiles(), 600, nullptr, 2, m_scope->desktop);
        QList<QRect> placed;
        for (TileView* view : grid.tileViews())
            placed.append(view->geometry());
        QCOMPARE(placed, tiles);
        QCOMPARE(grid.width(), 600);
        // QRect::bottom() is the last row inside the rectangle, so the height is one more. The
        // grid ends with its last tile, without a gap below it.
        QCOMPARE(grid.height(), tiles.last().bottom() + 1);
        QVERIFY(!grid.hint()->isVisible());
    }

    void emptyGridShowsTheHint()
    {
        GridView grid({}, 600, nullptr, 2, m_scope->desktop);
        grid.show();
        QCOMPARE(grid.hint()->text(), u"Pick cameras for the grid from the menu below."_qs);
        QVERIFY(grid.hint()->isVisible());
        // 600 × 9 / 32 = 168.75, half the height of a 16:9 picture of that width. The widget
        // rounds it up to 169.
        QCOMPARE(GridView::hintHeight(600), 168.75);
        QCOMPARE(grid.size(), QSize(600, 169));
        QCOMPARE(grid.grab().toImage().pixelColor(2, 2), QColor(Qt::black));
    }

    // With no camera at all, both empty states lead on to adding one: beside "Try Again" in
    // single mode, under the hint in grid mode. Once there is a camera they do not.
    void emptyStatesOfferToAddACamera()
    {
        m_store->setSources({});
        int adds = 0;
        // The last argument is called by both "Add Camera…" buttons, so one counter covers the
        // single view and the grid.
        PopoverView popover(*m_viewer, m_scope->desktop, nullptr, [&] { ++adds; });
        popover.show();
        show(Mode::Single);
        QCOMPARE(m_viewer->single().status(), StreamStatus::failed(u"No camera added yet."_qs));
        StatusOverlay* overlay = popover.singleView()->overlay();
        QPushButton* retry = overlay->retryButton();
        QPushButton* add = overlay->addButton();
        QVERIFY(retry->isVisible());
        QVERIFY(add->isVisible());
        QCOMPARE(add->text(), u"Add Camera…"_qs);
        // Side by side on one row, both on the view.
        QCOMPARE(add->geometry().center().y(), retry->geometry().center().y());
        QVERIFY(add->geometry().left() > retry->geometry().right());
        // The button's own geometry is relative to its parent. It is mapped to the popover so that
        // it can be compared with the place of the single view there.
        const QRect onView(add->mapTo(&popover, QPoint(0, 0)), add->size());
        QVERIFY(popover.singleView()->geometry().contains(onView));
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(adds, 1);
        // Trying again without a camera fails in the same way, so the offer to add one has to
        // survive the restart.
        retry->click();
        QVERIFY(add->isVisible());

        m_viewer->setMode(Mode::Grid);
        GridView* grid = popover.gridView();
        QVERIFY(grid->isVisible());
        QVERIFY(grid->hint()->isVisible());
        QVERIFY(grid->addButton()->isVisible());
        QVERIFY(grid->addButton()->geometry().top() > grid->hint()->geometry().bottom());
        QTest::mouseClick(grid->addButton(), Qt::LeftButton);
        QCOMPARE(adds, 2);

        // A camera, none of it in the grid: the hint alone.
        m_store->setSources({camera(u"Door"_qs, SourceKind::Mjpeg, refusedAddress())});
        // The hint depends on the grid being empty, the button on there being no camera at all.
        // This camera is not in the grid, so it removes only the button.
        QVERIFY(grid->hint()->isVisible());
        QVERIFY(!grid->addButton()->isVisible());
        // A camera that fails: "Try Again" alone.
        m_viewer->setMode(Mode::Single);
        QTRY_COMPARE(m_viewer->single().status().kind, StreamStatus::Kind::Failed);
        QVERIFY(retry->isVisible());
        QVERIFY(!add->isVisible());
        // The viewer outlives the popover, which goes at the end of the test, so it is hidden
        // while the popover still exists.
        m_viewer->setVisible(false);
        m_viewer->sync();
    }

    void tileClickEnlargesAndMenuFollowsTheBrowser()
    {
        // Porch has a web address and is mirrored; Shed has an rtsp address and is not. The pair
        // shows that both the mirroring and the browser entry are decided for each tile by its own
        // camera.
        QList<CameraSource> list{camera(u"Porch"_qs, SourceKind::Mjpeg, m_camera.url(), true),
                                 camera(u"Shed"_qs, SourceKind::FFmpeg, u"rtsp://127.0.0.1:9/live"_qs, true)};
        list[0].mirror = true;
        m_store->setSources(list);
        show(Mode::Grid);
        std::optional<QUuid> opened;
        GridView grid(
            m_viewer->tiles(), 600, [&](const QUuid& id) { opened = id; }, 2, m_scope->desktop);
        grid.show();
        TileView* porch = grid.tileViews()[0];
        TileView* shed = grid.tileViews()[1];

        QCOMPARE(porch->toolTip(), platformText(PlatformText::TileTooltip).arg(u"Porch"_qs));
        QVERIFY(porch->content()->mirror());
        QVERIFY(!shed->content()->mirror());

        // Anywhere on the tile, the badge included.
        QTest::mouseClick(porch, Qt::LeftButton, {}, porch->badge()->geometry().center());
        QCOMPARE(opened, std::optional(list[0].id));

        // The menu is built without being opened and is owned by the test, so its entries can be
        // read without a running popup.
        std::unique_ptr<QMenu> porchMenu(porch->buildContextMenu());
        QCOMPARE(actionTexts(porchMenu.get()), (QStringList{u"Enlarge"_qs, platformText(PlatformText::OpenInBrowser)}));
        std::unique_ptr<QMenu> shedMenu(shed->buildContextMenu());
        QCOMPARE(actionTexts(shedMenu.get()), QStringList{u"Enlarge"_qs});
        // Enlarging from the menu goes through the same callback as the click, with the id of the
        // tile's own camera.
        shedMenu->actions().first()->trigger();
        QCOMPARE(opened, std::optional(list[1].id));
    }

    void failedTileShowsCompactOverlayAndRedBadge()
    {
        const QString longName = u"A camera with a name far too long for any tile of the grid"_qs;
        m_store->setSources({camera(longName, SourceKind::Mjpeg, refusedAddress(), true), streaming(1, 1)[0]});
        show(Mode::Grid);
        GridView grid(m_viewer->tiles(), 600, nullptr, 2, m_scope->desktop);
        grid.show();
        TileView* tile = grid.tileViews()[0];
        QTRY_COMPARE(tile->stream()->status().kind, StreamStatus::Kind::Failed);
        QVERIFY(tile->overlay()->failurePanel()->isVisible());
        // A tile's message may take up three lines at most, so a long cause cannot cover the small
        // picture.
        QVERIFY(tile->overlay()->messageLabel()->maximumHeight()
                <= 3 * QFontMetrics(tile->overlay()->messageLabel()->font()).lineSpacing());
        // One caption line, cut short.
        NameBadge* badge = tile->badge();
        QVERIFY(badge->shownText() != longName);
        QVERIFY(badge->shownText().endsWith(QChar(0x2026)));
        // The height of the text plus 6 pixels of padding: a name that wrapped to a second line
        // would exceed it.
        QVERIFY(badge->height() <= QFontMetrics(badge->font()).height() + 6);
        QVERIFY(badge->geometry().right() <= tile->width() - 6);
        // The badge keeps 6 pixels free below it. The extra 1 is there because bottom() names the
        // last row inside: in a tile 168 high that is row 161, which leaves rows 162 to 167.
        QCOMPARE(badge->geometry().bottom(), tile->height() - 6 - 1);
        // The dot is red.
        const QImage shot = badge->grab().toImage();
        // The dot begins 7 pixels into the badge, and its middle is 3 further on.
        QCOMPARE(shot.pixelColor(7 + 3, badge->height() / 2), QColor(0xff, 0x3b, 0x30));
    }

    void bottomBarInSingleMode()
    {
        // Spaces around the address and capitals in its scheme must not cost the camera its
        // browser button. The device without an address and the rtsp camera cover the kinds that a
        // browser cannot open.
        QList<CameraSource> list{camera(u"Web"_qs, SourceKind::Mjpeg, u"  HTTPS://cam.example/v"_qs),
                                 camera(u"Desk"_qs, SourceKind::Device, QString()),
                                 camera(u"Yard"_qs, SourceKind::FFmpeg, u"rtsp://cam/x"_qs)};
        m_store->setSources(list);
        BottomBar bar(*m_viewer, *m_store, m_scope->desktop, nullptr);
        bar.show();
        QVERIFY(bar.statusDot()->isVisible());
        QVERIFY(bar.picker()->isVisible());
        QVERIFY(!bar.gridMenuButton()->isVisible());
        QCOMPARE(bar.picker()->count(), 3);
        QCOMPARE(bar.picker()->itemText(1), u"Desk"_qs);
        // Nothing has been selected yet, so the first camera is shown.
        QCOMPARE(bar.picker()->currentText(), u"Web"_qs);
        QVERIFY(bar.browserButton()->isVisible());
        QCOMPARE(bar.browserButton()->toolTip(), platformText(PlatformText::OpenLargeInBrowser));
        QCOMPARE(bar.modeButton()->toolTip(), u"Multi-camera view"_qs);
        QCOMPARE(bar.settingsButton()->toolTip(), u"Settings"_qs);

        // Picking a row selects the camera; a device camera has no browser button, and the
        // buttons keep their place at the right edge.
        const int modeRight = bar.modeButton()->geometry().right();
        bar.picker()->setCurrentIndex(1);
        // QComboBox emits activated() only when the user picks a row, not on setCurrentIndex(), so
        // the test emits it by hand.
        emit bar.picker()->activated(1);
        QCOMPARE(m_store->selectedID(), std::optional(list[1].id));
        QVERIFY(!bar.browserButton()->isVisible());
        QCOMPARE(bar.modeButton()->geometry().right(), modeRight);

        // A selection that names no camera shows the first one.
        m_store->setSelectedID(QUuid::createUuid());
        QCOMPARE(bar.picker()->currentText(), u"Web"_qs);
        QVERIFY(bar.browserButton()->isVisible());

        // A very long name does not push the buttons out...
        bar.setFixedWidth(400);
        // The record keeps its id, so this is a renamed camera and not a new one. 300 wide letters
        // are far more than the bar's 400 pixels can hold.
        list[0].name = QString(300, u'W');
        m_store->setSources(list);
        QTRY_VERIFY(bar.picker()->geometry().right() < bar.browserButton()->geometry().left());
        // ...and is cut to the room there is, not squeezed to nothing.
        QTRY_VERIFY(bar.picker()->width() >= 150);
        QVERIFY(bar.settingsButton()->geometry().right() < 400);

        m_store->setSources({});
        QCOMPARE(bar.picker()->count(), 0);
        // With no camera left the picker has no current row, and nothing may be read from a row
        // that is gone.
        QCOMPARE(bar.picker()->currentIndex(), -1);
        QVERIFY(!bar.browserButton()->isVisible());
    }

    // In a small popover a long camera name ends in an ellipsis, never mid-letter.
    void pickerCutsALongNameWithAnEllipsis()
    {
        const QString longName = u"The camera above the garage door, looking down the drive"_qs;
        QList<CameraSource> list = streaming(2);
        list[0].name = longName;
        list[1].name = u"Porch"_qs;
        m_store->setSources(list);
        // Written before the popover is built, because it takes its width from the settings then;
        // later changes need refreshWidth().
        m_scope->settings().setValue(SettingsKey::popoverWidth, 320.0);
        PopoverView popover(*m_viewer, m_scope->desktop, nullptr);
        popover.show();
        QCOMPARE(popover.width(), 320);
        ElidingComboBox* picker = popover.bottomBar()->picker();
        QTRY_VERIFY(picker->shownText() != longName);
        const QString shown = picker->shownText();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // More than ten characters have to survive, so a picker squeezed to a few letters fails
        // even if it ends in an ellipsis.
        QVERIFY(shown.size() > 10);
        // Without its last character, the ellipsis, the text must be an exact beginning of the
        // name.
        QVERIFY(longName.startsWith(shown.chopped(1)));
        QVERIFY(picker->fontMetrics().horizontalAdvance(shown) < picker->width());
        // The list shows it whole; a short name is shown as it is.
        QCOMPARE(picker->itemText(0), longName);
        m_store->setSelectedID(list[1].id);
        QCOMPARE(picker->shownText(), u"Porch"_qs);
    }

    void bottomBarInGridMode()
    {
        QList<CameraSource> list = streaming(3);
        // One camera has no grid choice at all and two have a plain no. Both count as outside the
        // grid, so the button starts at 0.
        list[0].inGrid = std::nullopt;
        list[1].inGrid = false;
        list[2].inGrid = false;
        m_store->setSources(list);
        m_viewer->setMode(Mode::Grid);
        BottomBar bar(*m_viewer, *m_store, m_scope->desktop, nullptr);
        bar.show();
        QVERIFY(!bar.statusDot()->isVisible());
        QVERIFY(!bar.picker()->isVisible());
        QVERIFY(!bar.browserButton()->isVisible());
        QCOMPARE(bar.gridMenuButton()->text(), u"Cameras (0)"_qs);
        QCOMPARE(bar.modeButton()->toolTip(), u"Single camera"_qs);

        // The menu is filled when it is about to show. The signal is emitted by hand so that no
        // popup has to open.
        emit bar.gridMenu()->aboutToShow();
        const QList<QAction*> toggles = bar.gridMenu()->actions();
        QCOMPARE(toggles.size(), 3);
        for (QAction* toggle : toggles)
            QVERIFY(toggle->isCheckable() && !toggle->isChecked());

        toggles[0]->setChecked(true);
        QCOMPARE(m_store->sources()[0].inGrid, std::optional(true));
        QCOMPARE(bar.gridMenuButton()->text(), u"Cameras (1)"_qs);
        // Showing the menu again may rebuild its entries, so the action is fetched anew instead of
        // being taken from toggles.
        emit bar.gridMenu()->aboutToShow();
        bar.gridMenu()->actions()[0]->setChecked(false);
        // Unticking stores a definite false; it does not go back to the unset value that this
        // camera began with.
        QCOMPARE(m_store->sources()[0].inGrid, std::optional(false));
        QCOMPARE(bar.gridMenuButton()->text(), u"Cameras (0)"_qs);
    }

    // Qt reads a single "&" in a menu item as a shortcut mark; the combo box's list shows its
    // items as they are.
    void namesShowAsTyped()
    {
        // A menu turns "&&" into a single "&" and swallows a lone one, so each "&" of a name has
        // to be doubled: "R&D" becomes "R&&D" and "A && B" becomes "A &&&& B". The last name
        // catches code that doubles only single marks.
        const QStringList names{u"Front & Back"_qs, u"R&D"_qs, u"&"_qs, u"A && B"_qs};
        QList<CameraSource> list = streaming(int(names.size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            list[i].name = names[i];
        m_store->setSources(list);
        BottomBar bar(*m_viewer, *m_store, m_scope->desktop, nullptr);
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(bar.picker()->itemText(int(i)), names[i]);

        m_viewer->setMode(Mode::Grid);
        emit bar.gridMenu()->aboutToShow();
        const QList<QAction*> toggles = bar.gridMenu()->actions();
        QCOMPARE(toggles.size(), names.size());
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(shownText(toggles[i]), names[i]);
        // An entry whose text was altered for the menu must still switch the camera it stands for.
        toggles[0]->setChecked(true);
        QCOMPARE(m_store->sources()[0].inGrid, std::optional(true));
    }

    void modeButtonAndSettingsButton()
    {
        m_store->setSources(streaming(2, 2));
        int settingsOpened = 0;
        // The third argument is what the settings button calls; the popover itself opens no
        // window.
        PopoverView popover(*m_viewer, m_scope->desktop, [&] { ++settingsOpened; });
        popover.show();
        show(Mode::Single);
        QCOMPARE(popover.width(), 400);
        QCOMPARE(popover.bottomBar()->width(), 400);

        QTest::mouseClick(popover.bottomBar()->modeButton(), Qt::LeftButton);
        QCOMPARE(m_viewer->mode(), Mode::Grid);
        // A second Settings object on the same path reads the mode back, which shows that it was
        // saved and not merely kept in memory.
        QCOMPARE(Settings(m_scope->path()).value(SettingsKey::viewMode).toString(), u"grid"_qs);
        QCOMPARE(m_viewer->tiles().size(), 2);
        QCOMPARE(popover.gridView()->tileViews().size(), 2);
        // The mode, the tiles and the saved value change within the click, while the popover's
        // width may follow later, so only the width is polled.
        QTRY_COMPARE(popover.width(), 600);
        QCOMPARE(popover.bottomBar()->width(), 600);
        QVERIFY(popover.gridView()->isVisible() && !popover.singleView()->isVisible());

        // A tile click enlarges through the viewer.
        QTest::mouseClick(popover.gridView()->tileViews()[1], Qt::LeftButton);
        QCOMPARE(m_viewer->mode(), Mode::Single);
        // Enlarging selects the clicked camera and then shows it alone; the second tile is used
        // because the first camera would be shown even without a selection.
        QCOMPARE(m_store->selectedID(), std::optional(m_store->sources()[1].id));
        QTRY_COMPARE(popover.width(), 400);

        QTest::mouseClick(popover.bottomBar()->settingsButton(), Qt::LeftButton);
        QCOMPARE(settingsOpened, 1);

        // The width setting, read again when the popover opens.
        m_scope->settings().setValue(SettingsKey::popoverWidth, 560.0);
        // Writing the setting does not resize a popover that already exists; it takes up the new
        // width when it is told to read it again.
        popover.refreshWidth();
        QTRY_COMPARE(popover.width(), 560);
        QCOMPARE(popover.singleView()->width(), 560);
        m_viewer->setVisible(false);
        m_viewer->sync();
    }
};

// Creates the application object that widgets need, then runs the private slots in the order in
// which they are declared.
QTEST_MAIN(TestPopoverViews)
#include "tst_popoverviews.moc"
