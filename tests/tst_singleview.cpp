#include "FakeCameraSystem.h"
#include "PopoverFixture.h"

#include "Platform/UI/CaptureSurface.h"

// The single camera view.
class TestSingleView : public PopoverFixture {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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

        const CameraSource source = camera(u"Door"_qs, SourceKind::MJPEG, refusedAddress());
        m_scope->settings().setValue(SettingsKey::aspect(canonicalText(source.id)), aspect);
        auto stream = controller();
        SingleView view(*stream, false, 400);
        stream->start(source);
        QCOMPARE(stream->aspect(), aspect);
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
        view.show();
        stream->start(camera(u"Live"_qs, SourceKind::MJPEG, m_camera.url()));
        QCOMPARE(view.overlay()->spinner()->isVisible(), true);
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        // The test camera sends 320 × 240.
        QCOMPARE(view.size(), QSize(400, 300));
        QCOMPARE(view.content()->shown(), VideoContent::Shown::Picture);
        QVERIFY(!view.overlay()->spinner()->isVisible());
        QVERIFY(!view.overlay()->spinner()->spinning());
        QCOMPARE(view.grab().toImage().pixelColor(200, 150).green() > 150, true);
        stream->stop();
        QCOMPARE(view.content()->shown(), VideoContent::Shown::Nothing);
    }

    // A camera on its side stands upright in the view, sized by its turned picture.
    void turnedCameraStandsUpright()
    {
        auto stream = controller();
        SingleView view(*stream, false, 400);
        view.show();
        CameraSource source = camera(u"Side"_qs, SourceKind::MJPEG, m_camera.url());
        source.rotation = 270;
        stream->start(source);
        QTRY_COMPARE(stream->frame().size(), QSize(240, 320));
        QCOMPARE(view.pictureRect().size(), QSize(375, 500));
        stream->setTurn(0, false);
        QCOMPARE(view.pictureRect().size(), QSize(400, 300));
        stream->stop();
    }

    // The picture's menu saves and copies the picture once there is one, and pins the camera; in
    // the popover Ctrl+S and Ctrl+C save and copy too.
    void pictureMenuAndShortcuts()
    {
        QTemporaryDir pictures;
        qputenv("XDG_PICTURES_DIR", pictures.path().toLocal8Bit());
        const auto unset = qScopeGuard([] { qunsetenv("XDG_PICTURES_DIR"); });
        m_store->setSources({camera(u"Porch"_qs, SourceKind::MJPEG, m_camera.url())});
        PopoverView popover(*m_viewer, m_scope->desktop, nullptr);
        std::optional<QUuid> pinned;
        popover.setPin([&](const QUuid& id) { pinned = id; });
        popover.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popover));
        SingleView* view = popover.singleView();
        const auto find = [](QMenu* menu, const QString& text) {
            for (QAction* action : menu->actions())
                if (action->text() == text)
                    return action;
            return static_cast<QAction*>(nullptr);
        };
        {
            // Nothing shown yet: nothing to save, no camera to pin.
            std::unique_ptr<QMenu> menu(view->buildContextMenu());
            QCOMPARE(actionTexts(menu.get()), (QStringList{u"Save Picture"_qs, u"Copy Picture"_qs}));
            QVERIFY(!menu->actions()[0]->isEnabled() && !menu->actions()[1]->isEnabled());
        }
        show(Mode::Single);
        QTRY_VERIFY(m_viewer->single().hasPicture());
        {
            std::unique_ptr<QMenu> menu(view->buildContextMenu());
            QCOMPARE(actionTexts(menu.get()),
                     (QStringList{u"Save Picture"_qs, u"Copy Picture"_qs, u"-"_qs, u"Pin"_qs}));
            QVERIFY(find(menu.get(), u"Save Picture"_qs)->isEnabled());
            QCOMPARE(find(menu.get(), u"Save Picture"_qs)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_S));
            QCOMPARE(find(menu.get(), u"Copy Picture"_qs)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
            find(menu.get(), u"Pin"_qs)->trigger();
            QCOMPARE(pinned, std::optional(m_store->sources()[0].id));
        }
        QSignalSpy saved(view->pictureActions(), &PictureActions::saved);
        QSignalSpy copied(view->pictureActions(), &PictureActions::copied);
        popover.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&popover));
        QTest::keyClick(&popover, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(saved.size(), 1);
        const QString path = saved.first().first().toString();
        QCOMPARE(QFileInfo(path).absolutePath(), pictures.path() + u"/Vistrel"_qs);
        QVERIFY(QFileInfo(path).fileName().startsWith(u"Porch 20"_qs));
        QCOMPARE(QImage(path).size(), QSize(320, 240));
        QTest::keyClick(&popover, Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(copied.size(), 1);
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(320, 240));
    }

    // A local camera: sized by its format before any picture, its session's pictures fill the
    // view mirrored when the camera says so, and the last one stays when the camera goes quiet.
    void singleViewShowsTheCaptureSession()
    {
        FakeCameraSystem cameras;
        cameras.attach({u"usb-1"_qs, u"USB Camera"_qs}, {.format = QSize(640, 480)});
        m_scope->services.devices = cameras.system();
        auto stream = controller();
        SingleView view(*stream, false, 400);
        view.show();
        CameraSource source = camera(u"Desk"_qs, SourceKind::Device, QString());
        source.mirror = true;
        stream->start(source);
        QTRY_COMPARE(stream->status(), StreamStatus::live());
        QCOMPARE(view.size(), QSize(400, 300));
        QCOMPARE(view.content()->shown(), VideoContent::Shown::Capture);
        auto* surface = qobject_cast<CaptureSurface*>(view.content()->surface());
        QVERIFY(surface);
        QVERIFY(surface->mirror());
        QCOMPARE(view.grab().toImage().pixelColor(200, 150), QColor(Qt::black)); // no picture yet

        // Red on the left, blue on the right; 16:9 against the 4:3 view, so the sides are cut off.
        QImage picture(320, 180, QImage::Format_RGB32);
        picture.fill(Qt::red);
        for (int y = 0; y < 180; ++y)
            for (int x = 160; x < 320; ++x)
                picture.setPixel(x, y, qRgb(0, 0, 255));
        QCOMPARE(cameras.deliver(picture), 1);
        QTRY_VERIFY(!surface->picture().isNull());
        const QImage shown = view.grab().toImage();
        QVERIFY(shown.pixelColor(20, 5).blue() > 200);   // mirrored: the right half on the left
        QVERIFY(shown.pixelColor(380, 295).red() > 200); // and filled to every edge
        QVERIFY(stream->frame().isNull());

        QCoreApplication::processEvents(); // no more pictures: the last one stays
        QVERIFY(view.grab().toImage().pixelColor(20, 150).blue() > 200);

        // A failure and its retry: the last picture stays, dimmed, while the camera opens again,
        // and until the new session's first picture.
        m_scope->services.durations.retryUnit = std::chrono::milliseconds(10);
        const int64_t run = stream->generation();
        stream->reporter(run).fail(u"The camera stopped."_qs, true);
        QTRY_VERIFY(stream->generation() > run);
        QTRY_COMPARE(stream->status(), StreamStatus::live()); // opened again, no picture yet
        QCOMPARE(view.content()->shown(), VideoContent::Shown::LastPicture);
        QColor dimmed = view.grab().toImage().pixelColor(20, 150);
        QVERIFY2(dimmed.blue() > 60 && dimmed.blue() < 128, qPrintable(dimmed.name()));
        picture.fill(Qt::green);
        QTRY_COMPARE(cameras.deliver(picture), 1);
        QTRY_COMPARE(view.content()->shown(), VideoContent::Shown::Capture);
        QTRY_VERIFY(view.grab().toImage().pixelColor(20, 150).green() > 200);
        stream->stop();
        QCOMPARE(view.content()->shown(), VideoContent::Shown::Nothing);
    }
};

QTEST_MAIN(TestSingleView)
#include "tst_singleview.moc"
