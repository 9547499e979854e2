#include "FakeCameraSystem.h"
#include "PopoverFixture.h"
#include "StatusLog.h"
#include "Stream/PlayerProcess.h"

#include <QPainter>

// The widgets every view shares: the status overlay, its countdown and dimming, the status dot and the
// picture and video surfaces.
class TestCommonViews : public PopoverFixture {
    Q_OBJECT

    // A tile of the grid's size, or a single view of the popover's, shown.
    std::unique_ptr<QWidget> shownView(bool tile, const CameraSource& source, StreamController& stream)
    {
        std::unique_ptr<QWidget> view;
        if (tile) {
            view = std::make_unique<TileView>(source, stream, m_scope->desktop);
            view->resize(299, 168);
        } else {
            view = std::make_unique<SingleView>(stream, false, 400);
        }
        view->show();
        return view;
    }

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void failureOverlayOffersTryAgain()
    {
        auto stream = controller();
        StatusOverlay overlay(*stream, false);
        overlay.resize(400, 225);
        overlay.show();
        QVERIFY(!overlay.failurePanel()->isVisible());

        stream->start(std::nullopt);
        QVERIFY(overlay.failurePanel()->isVisible());
        QCOMPARE(overlay.messageLabel()->text(), u"No camera added yet."_qs);
        QVERIFY(!overlay.symbolLabel()->pixmap().isNull());
        QCOMPARE(overlay.retryButton()->text(), u"Try Again"_qs);
        // Nothing here adds a camera (the settings preview): no offer to.
        QVERIFY(!overlay.addButton()->isVisible());

        // A fresh start of the same (absent) camera: the same failure again.
        int64_t generation = stream->generation();
        overlay.retryButton()->click();
        QVERIFY(stream->generation() > generation);
        QCOMPARE(stream->status(), StreamStatus::failed(u"No camera added yet."_qs));

        // A camera counting down to its retry starts at once, with the same record.
        const CameraSource refused = camera(u"Door"_qs, SourceKind::MJPEG, refusedAddress());
        stream->start(refused);
        QTRY_COMPARE(stream->status().kind, StreamStatus::Kind::Failed);
        QVERIFY(overlay.messageLabel()->text().contains(u"Retrying in 2 s"_qs));
        generation = stream->generation();
        overlay.retryButton()->click();
        QVERIFY(stream->generation() > generation);
        QCOMPARE(stream->source(), std::optional(refused));

        stream->stop();
        QVERIFY(!overlay.failurePanel()->isVisible());
        QVERIFY(!overlay.spinner()->isVisible());
    }

    // Where there is no camera to show at all (none added, none connected to the computer), the
    // failure offers "Add Camera…" beside "Try Again"; a failure of a camera that exists does not.
    void offersToAddACameraWhenThereIsNone_data()
    {
        QTest::addColumn<std::optional<CameraSource>>("source");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("offered");
        QTest::newRow("none added") << std::optional<CameraSource>() << u"No camera added yet."_qs << true;
        QTest::newRow("none connected") << std::optional(camera(u"Camera"_qs, SourceKind::Device, QString()))
                                        << u"No camera is connected. Retrying in 2 s\u2026"_qs << true;
        CameraSource unplugged = camera(u"Desk"_qs, SourceKind::Device, QString());
        unplugged.deviceID = u"usb-2"_qs;
        QTest::newRow("that camera not connected")
            << std::optional(unplugged) << u"This camera is not connected. Retrying in 2 s\u2026"_qs << false;
    }
    void offersToAddACameraWhenThereIsNone()
    {
        QFETCH(std::optional<CameraSource>, source);
        QFETCH(QString, message);
        QFETCH(bool, offered);
        FakeCameraSystem cameras;
        m_scope->services.devices = cameras.system();
        m_scope->services.durations.retryUnit = std::chrono::milliseconds(20);
        auto stream = controller();
        StatusOverlay overlay(*stream, false);
        int adds = 0;
        overlay.setAddCamera([&] { ++adds; });
        overlay.resize(400, 225);
        overlay.show();
        stream->start(source);
        QCOMPARE(stream->status(), StreamStatus::failed(message));
        QCOMPARE(overlay.addButton()->isVisible(), offered);
        QVERIFY(overlay.retryButton()->isVisible());
        if (!offered)
            return;
        QCOMPARE(overlay.addButton()->text(), u"Add Camera\u2026"_qs);
        QCOMPARE(overlay.addButton()->y(), overlay.retryButton()->y()); // side by side
        overlay.addButton()->click();
        QCOMPARE(adds, 1);
        if (!source)
            return;
        // A camera plugged in: the retry finds it and the offer goes.
        cameras.attach({u"usb-1"_qs, u"USB Camera"_qs});
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        QVERIFY(!overlay.addButton()->isVisible());
        stream->stop();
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
        QTest::newRow("popover, HTTP 404")
            << false << QSize(400, 225) << u"Address not found (HTTP 404)."_qs << 1;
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
        stream->reporter(stream->generation()).fail(message, false);
        QCOMPARE(stream->status(), StreamStatus::failed(message));
        QLabel* label = overlay.messageLabel();
        QTRY_COMPARE(label->width(), size.width() - 2 * (compact ? 10 : 20));
        const QFontMetrics metrics(label->font());
        QCOMPARE(label->height() / metrics.lineSpacing(), lines);
    }

    // While a camera waits for its automatic retry the view counts the seconds down, once a second
    // and only while it is shown; the controller's own status keeps the whole delay.
    void countdownCountsDown()
    {
        m_scope->services.durations.retryUnit = std::chrono::milliseconds(100);

        auto stream = controller();
        StatusOverlay overlay(*stream, false);
        overlay.resize(400, 225);
        overlay.show();
        stream->start(camera(u"Yard"_qs, SourceKind::MJPEG, u"not an address"_qs));
        // Five failures in a row: the fifth waits 30 seconds.
        for (int i = 0; i < 5; ++i)
            stream->reporter(stream->generation()).fail(u"The stream closed."_qs, true);
        const QString whole = u"The stream closed. Retrying in 30 s\u2026"_qs;
        QCOMPARE(stream->status(), StreamStatus::failed(whole));
        QCOMPARE(overlay.messageLabel()->text(), whole);
        QVERIFY(overlay.countdown()->ticking());
        QTRY_COMPARE(overlay.messageLabel()->text(), u"The stream closed. Retrying in 29 s\u2026"_qs);
        QTRY_COMPARE(overlay.messageLabel()->text(), u"The stream closed. Retrying in 28 s\u2026"_qs);
        QCOMPARE(stream->status(), StreamStatus::failed(whole));

        // Hidden, nothing ticks; shown again, it says what is left.
        overlay.hide();
        QVERIFY(!overlay.countdown()->ticking());
        QTest::qWait(250);
        overlay.show();
        QVERIFY(overlay.countdown()->ticking());
        const int left = overlay.messageLabel()->text().section(u' ', 5, 5).toInt();
        QVERIFY2(left > 0 && left <= 26, qPrintable(overlay.messageLabel()->text()));

        // A failure without a retry, or none at all: no countdown.
        stream->reporter(stream->generation()).fail(u"The address is not valid."_qs, false);
        QCOMPARE(overlay.messageLabel()->text(), u"The address is not valid."_qs);
        QVERIFY(!overlay.countdown()->ticking());
        stream->stop();
        QVERIFY(!overlay.countdown()->ticking());
    }

    // A failure over the last picture dims the picture under its text, in the single view and in
    // a tile, and the picture stays, dimmed, through the retry until the next run brings one;
    // another camera or a stop leaves black. A live picture is never dimmed.
    void lastPictureStaysDimmedUntilANewOne_data()
    {
        QTest::addColumn<bool>("tile");
        QTest::newRow("single view") << false;
        QTest::newRow("tile") << true;
    }

    void lastPictureStaysDimmedUntilANewOne()
    {
        QFETCH(bool, tile);
        m_scope->services.durations.retryUnit = std::chrono::milliseconds(10);
        auto stream = controller();
        const CameraSource source = camera(u"Yard"_qs, SourceKind::MJPEG, u"not an address"_qs);
        const std::unique_ptr<QWidget> view = shownView(tile, source, *stream);
        StatusOverlay* overlay = tile ? static_cast<TileView*>(view.get())->overlay()
                                      : static_cast<SingleView*>(view.get())->overlay();
        VideoContent* content = tile ? static_cast<TileView*>(view.get())->content()
                                     : static_cast<SingleView*>(view.get())->content();
        const auto corner = [&] { return view->grab().toImage().pixelColor(8, 8); };

        stream->start(source);
        QCOMPARE(stream->status(), StreamStatus::failed(u"The address is not valid."_qs));
        QVERIFY(!overlay->dimLayer()->isVisible()); // no picture to dim
        // A camera that never answers, so that the pictures of its runs are the test's.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const CameraSource yard =
            camera(u"Yard"_qs, SourceKind::MJPEG, u"http://127.0.0.1:%1/"_qs.arg(silent.serverPort()));
        stream->start(yard);
        const auto deliver = [&](const QColor& colour) {
            QImage picture(640, 360, QImage::Format_RGB32);
            picture.fill(colour);
            stream->reporter(stream->generation()).deliver(picture);
        };
        deliver(Qt::white);
        QCOMPARE(stream->status(), StreamStatus::live());
        QVERIFY(!overlay->dimLayer()->isVisible());
        QVERIFY(corner().lightness() > 240);

        const auto failAndRetry = [&] {
            const int64_t run = stream->generation();
            stream->reporter(run).fail(u"The stream closed."_qs, true);
            QCOMPARE(stream->status().kind, StreamStatus::Kind::Failed);
            QVERIFY(overlay->dimLayer()->isVisible());
            QTRY_VERIFY(stream->generation() > run); // the retry's run, still without a picture
            QCOMPARE(stream->status(), StreamStatus::connecting());
            QVERIFY(stream->frame().isNull());
            QCOMPARE(content->shown(), VideoContent::Shown::LastPicture);
            QVERIFY(overlay->dimLayer()->isVisible());
        };
        failAndRetry();
        QVERIFY2(corner().lightness() > 60 && corner().lightness() < 128, qPrintable(corner().name()));

        // The new run's picture takes its place, undimmed.
        deliver(Qt::red);
        QCOMPARE(stream->status(), StreamStatus::live());
        QVERIFY(!overlay->dimLayer()->isVisible());
        QCOMPARE(corner(), QColor(Qt::red));
        failAndRetry();
        QVERIFY(corner().red() > 60 && corner().green() < 20);
        // Try Again keeps it too: the same camera, a fresh start.
        stream->start(stream->source());
        QCOMPARE(content->shown(), VideoContent::Shown::LastPicture);

        // Another camera shows nothing of this one; nor does a stopped one.
        stream->start(
            camera(u"Gate"_qs, SourceKind::MJPEG, u"http://127.0.0.1:%1/g"_qs.arg(silent.serverPort())));
        QCOMPARE(content->shown(), VideoContent::Shown::Nothing);
        QCOMPARE(corner(), QColor(Qt::black));
        deliver(Qt::white);
        stream->stop();
        QCOMPARE(content->shown(), VideoContent::Shown::Nothing);
        QVERIFY(!overlay->dimLayer()->isVisible());
        QCOMPARE(corner(), QColor(Qt::black));
    }

    // A camera that keeps sending one picture shows how long it has not changed, counting up, in
    // the single view and on a tile; a new picture takes the badge away.
    void stalePictureBadge_data()
    {
        QTest::addColumn<bool>("tile");
        QTest::newRow("single view") << false;
        QTest::newRow("tile") << true;
    }

    void stalePictureBadge()
    {
        QFETCH(bool, tile);
        m_scope->services.durations.staleAfter = std::chrono::milliseconds(1000);
        auto stream = controller();
        const CameraSource source = camera(u"Yard"_qs, SourceKind::MJPEG, m_camera.url());
        const std::unique_ptr<QWidget> view = shownView(tile, source, *stream);
        StaleBadge* badge = tile ? static_cast<TileView*>(view.get())->staleBadge()
                                 : static_cast<SingleView*>(view.get())->staleBadge();
        stream->start(source);
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        QVERIFY(!badge->isVisible());
        QTRY_VERIFY(badge->isVisible());
        QCOMPARE(badge->text(), StaleBadge::textFor(1));
        QCOMPARE(badge->accessibleName(), u"No new picture for 1 s"_qs);
        QVERIFY(badge->x() < 10 && badge->y() < 10 && badge->width() < view->width());
        // Dark under its white text, whatever the picture.
        const QPoint inCapsule = badge->mapTo(view.get(), QPoint(4, badge->height() / 2));
        QVERIFY(view->grab().toImage().pixelColor(inCapsule).lightness() < 100);
        QTRY_COMPARE_WITH_TIMEOUT(badge->text(), StaleBadge::textFor(2), 3000);

        QImage white(320, 240, QImage::Format_RGB32);
        white.fill(Qt::white);
        stream->reporter(stream->generation())
            .deliver(Picture{white, MJPEGServer::solidJPEG(Qt::white, {8, 8}), {}});
        QVERIFY(!badge->isVisible());
        stream->stop();
        QVERIFY(!badge->isVisible());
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
        const auto centre = [&] { return dot.grab().toImage().pixelColor(3, 3); };
        QCOMPARE(centre(), idle);
        stream->start(std::nullopt);
        QCOMPARE(centre(), QColor(0xff, 0x3b, 0x30));
        stream->start(camera(u"Live"_qs, SourceKind::MJPEG, m_camera.url()));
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
        QCOMPARE(shot.pixelColor(5, 45), leftEdge);
        QCOMPARE(shot.pixelColor(154, 45), leftEdge == QColor(Qt::red) ? QColor(Qt::blue) : QColor(Qt::red));
    }

    // A picture is drawn in bands of rows; seen whole, it is the same as one scaled drawing of
    // it, mirrored or not, in every row and at the band edges.
    void pictureDrawnInBandsIsSeamless()
    {
        QImage picture(960, 540, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                picture.setPixel(x, y, qRgb(x * 255 / 959, y * 255 / 539, (x ^ y) & 0xFF));
        for (const bool mirror : {false, true}) {
            PictureSurface surface;
            surface.resize(400, 300); // crops the sides
            surface.setImage(picture);
            surface.setMirror(mirror);
            const QImage shot = surface.grab().toImage().convertToFormat(QImage::Format_RGB32);

            QImage expected(surface.size(), QImage::Format_RGB32);
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            if (mirror) {
                painter.translate(surface.width(), 0);
                painter.scale(-1, 1);
            }
            painter.drawImage(QRectF(surface.rect()), picture,
                              PictureSurface::sourceRect(picture.size(), QSizeF(surface.size())));
            painter.end();
            QCOMPARE(shot, expected);
        }
        // Without a picture, the surface is black.
        PictureSurface empty;
        empty.resize(40, 30);
        QCOMPARE(empty.grab().toImage().pixelColor(20, 15), QColor(Qt::black));
    }

    void pictureFillsAndCrops()
    {
        // A square picture in a 16:9 area fills the width; top and bottom are cut off.
        QCOMPARE(PictureSurface::sourceRect({100, 100}, {160, 90}), QRectF(0, 21.875, 100, 56.25));
        QCOMPARE(PictureSurface::sourceRect({160, 90}, {160, 90}), QRectF(0, 0, 160, 90));
        QVERIFY(PictureSurface::sourceRect({0, 0}, {160, 90}).isEmpty());
    }

    void playerShowsOnceReady_data()
    {
        QTest::addColumn<bool>("mirror");
        QTest::addColumn<bool>("fill");
        QTest::addColumn<QColor>("leftEdge");    // what the area's left edge shows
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
        QVERIFY(media.makeHLS(u"halves"_qs, {240, 180}, 20, u"red/blue"_qs));
        QVERIFY(media.start());
        auto stream = controller();
        VideoContent content(*stream, mirror, fill);
        content.resize(320, 180);
        content.show();
        QList<VideoContent::Shown> whenReady;
        connect(stream.get(), &StreamController::playerReadyChanged, &content,
                [&] { whenReady.append(content.shown()); });
        stream->start(camera(u"Drive"_qs, SourceKind::Player, media.urlText(u"/halves.m3u8"_qs)));
        QCOMPARE(content.shown(), VideoContent::Shown::Nothing);
        QTRY_VERIFY_WITH_TIMEOUT(stream->playerReady(), 15000);
        QCOMPARE(whenReady, QList<VideoContent::Shown>{VideoContent::Shown::Player});
        QVERIFY(content.surface() && content.surface()->isVisible());

        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
                   std::abs(a.blue() - b.blue()) < 40;
        };
        QImage shot;
        QTRY_VERIFY_WITH_TIMEOUT(near((shot = content.grab().toImage()).pixelColor(60, 90), leftOfVideo),
                                 10000);
        QVERIFY2(near(shot.pixelColor(5, 90), leftEdge), qPrintable(shot.pixelColor(5, 90).name()));
        // The child draws the whole picture at the size it takes on screen, never above its own.
        PlayerProcess* player = stream->videoOutput().player();
        QCOMPARE(player->drawSize(), QSize(240, 180));
        QCOMPARE(player->frame().size(), QSize(240, 180));
        content.resize(160, 90);
        QCOMPARE(player->drawSize(), fill ? QSize(160, 120) : QSize(120, 90));
        QTRY_COMPARE_WITH_TIMEOUT(player->frame().size(), player->drawSize(), 5000);
        stream->stop();
        QCOMPARE(content.shown(), VideoContent::Shown::Nothing);
    }

    // A player camera is drawn turned and flipped as the camera says, mirrored on top, in the
    // turned picture's shape; a new turn applies to the running picture, by the same child.
    void playerIsDrawnTurned()
    {
        MediaServer media;
        QVERIFY(media.makeHLS(u"quarters"_qs, {240, 180}, 60, u"red/lime/blue/yellow"_qs));
        QVERIFY(media.start());
        auto stream = controller();
        VideoContent content(*stream, false, false);
        content.resize(320, 180);
        content.show();
        stream->start(camera(u"Drive"_qs, SourceKind::Player, media.urlText(u"/quarters.m3u8"_qs)));
        QTRY_VERIFY_WITH_TIMEOUT(stream->playerReady(), 15000);
        PlayerProcess* player = stream->videoOutput().player();
        const pid_t child = player->pid();
        StatusLog log(*stream);

        const QColor r(Qt::red), g(Qt::green), b(Qt::blue), y(Qt::yellow);
        struct Case {
            int rotation;
            bool flip;
            bool mirror;
            QList<QColor> corners; // the shown picture's top left, top right, bottom left, bottom right
        };
        const QList<Case> cases{
            {0, false, false, {r, g, b, y}},   {90, false, false, {b, r, y, g}},
            {180, false, false, {y, b, g, r}}, {270, false, false, {g, y, r, b}},
            {0, true, false, {b, y, r, g}},    {90, true, false, {y, g, b, r}},
            {90, true, true, {g, y, r, b}},    {0, false, false, {r, g, b, y}},
        };
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60 &&
                   std::abs(a.blue() - b.blue()) < 60;
        };
        for (const Case& each : cases) {
            const QString name = u"%1°%2%3"_qs.arg(each.rotation)
                                     .arg(each.flip ? u", flipped"_qs : QString())
                                     .arg(each.mirror ? u", mirrored"_qs : QString());
            stream->setTurn(each.rotation, each.flip);
            content.setMirror(each.mirror);
            const bool onItsSide = each.rotation % 180 != 0;
            // Fitted into 320 × 180: 240 × 180 upright, 135 × 180 on its side.
            const QRectF shown = onItsSide ? QRectF(92.5, 0, 135, 180) : QRectF(40, 0, 240, 180);
            const QList<QPoint> centres{
                QPointF(shown.left() + shown.width() / 4, 45).toPoint(),
                QPointF(shown.right() - shown.width() / 4, 45).toPoint(),
                QPointF(shown.left() + shown.width() / 4, 135).toPoint(),
                QPointF(shown.right() - shown.width() / 4, 135).toPoint(),
            };
            QImage shot;
            const auto matches = [&] {
                shot = content.grab().toImage();
                for (int i = 0; i < 4; ++i)
                    if (!near(shot.pixelColor(centres[i]), each.corners[i]))
                        return false;
                return near(shot.pixelColor(int(shown.left()) - 8, 90), Qt::black) &&
                       !near(shot.pixelColor(int(shown.left()) + 8, 90), Qt::black);
            };
            QTRY_VERIFY2_WITH_TIMEOUT(matches(), qPrintable(name), 10000);
            // The child draws the unturned picture at the size it takes on screen once turned.
            QCOMPARE(player->drawSize(), onItsSide ? QSize(180, 135) : QSize(240, 180));
            QCOMPARE(QString::number(stream->aspect(), 'f', 2), onItsSide ? u"0.75"_qs : u"1.33"_qs);
        }
        QCOMPARE(stream->videoOutput().player(), player);
        QCOMPARE(player->pid(), child);
        QVERIFY2(log.lines.isEmpty(), qPrintable(log.lines.join(u" | ")));

        // Filled (a tile): the turned picture covers the area, its middle part shown.
        stream->setTurn(90, false);
        content.setMirror(false);
        VideoContent tile(*stream, false, true);
        tile.resize(320, 180);
        tile.show();
        const auto covered = [&] {
            const QImage shot = tile.grab().toImage();
            return near(shot.pixelColor(5, 5), b) && near(shot.pixelColor(314, 5), r) &&
                   near(shot.pixelColor(5, 174), y) && near(shot.pixelColor(314, 174), g);
        };
        QTRY_VERIFY_WITH_TIMEOUT(covered(), 10000);
        stream->stop();
    }

    // Saving and copying a player's picture: greyed until the player shows, then the video's own
    // size (not the view's), turned and flipped as shown, but not mirrored.
    void playerPictureIsSavedAtItsOwnSizeTurned()
    {
        QTemporaryDir pictures;
        qputenv("XDG_PICTURES_DIR", pictures.path().toLocal8Bit());
        const auto unset = qScopeGuard([] { qunsetenv("XDG_PICTURES_DIR"); });
        MediaServer media;
        QVERIFY(media.makeHLS(u"quarters"_qs, {320, 240}, 60, u"red/lime/blue/yellow"_qs));
        QVERIFY(media.start());
        auto stream = controller();
        SingleView view(*stream, false, 200);
        view.show();
        CameraSource source = camera(u"Drive"_qs, SourceKind::Player, media.urlText(u"/quarters.m3u8"_qs));
        source.rotation = 90;
        source.mirror = true;
        stream->start(source);
        const auto enabled = [&view] {
            std::unique_ptr<QMenu> menu(view.buildContextMenu());
            QList<bool> states;
            for (QAction* action : menu->actions())
                if (action->text() == u"Save Picture" || action->text() == u"Copy Picture")
                    states.append(action->isEnabled());
            return states;
        };
        QCOMPARE(enabled(), (QList<bool>{false, false}));
        QTRY_VERIFY_WITH_TIMEOUT(stream->playerReady(), 15000);
        QCOMPARE(enabled(), (QList<bool>{true, true}));
        PlayerProcess* player = stream->videoOutput().player();
        QTRY_VERIFY_WITH_TIMEOUT(!player->frame().isNull(), 10000);
        QVERIFY(player->drawSize().width() < 320);

        QSignalSpy saved(view.pictureActions(), &PictureActions::saved);
        QSignalSpy copied(view.pictureActions(), &PictureActions::copied);
        view.pictureActions()->save();
        view.pictureActions()->copy();
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(copied.size(), 1, 10000);
        const QImage image(saved.first().first().toString());
        const QImage clipboard = QGuiApplication::clipboard()->image();
        for (const QImage& picture : {image, clipboard}) {
            QCOMPARE(picture.size(), QSize(240, 320));
            // A quarter turn clockwise: blue top left, red top right, yellow and lime below.
            QVERIFY(picture.pixelColor(60, 80).blue() > 200 && picture.pixelColor(60, 80).red() < 60);
            QVERIFY(picture.pixelColor(180, 80).red() > 200 && picture.pixelColor(180, 80).green() < 60);
            QVERIFY(picture.pixelColor(60, 240).red() > 200 && picture.pixelColor(60, 240).green() > 200);
            QVERIFY(picture.pixelColor(180, 240).green() > 200 && picture.pixelColor(180, 240).red() < 60);
        }
        stream->stop();
        QCOMPARE(enabled(), (QList<bool>{false, false}));
    }

    void mirrorFollowsTheCameraOrTheFallback()
    {
        auto stream = controller();
        SingleView view(*stream, true, 400);
        QVERIFY(view.content()->mirror());
        CameraSource plain = camera(u"Plain"_qs, SourceKind::MJPEG, refusedAddress());
        stream->start(plain);
        QVERIFY(!view.content()->mirror());
        plain.mirror = true;
        stream->start(plain);
        QVERIFY(view.content()->mirror());
        stream->stop();
        view.setFallbackMirror(false);
        QVERIFY(!view.content()->mirror());
    }
};

QTEST_MAIN(TestCommonViews)
#include "tst_commonviews.moc"
