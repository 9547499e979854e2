/*
 * Drives pinned windows against the fixture's local test camera and checks size, stream state,
 * menu and stored settings. The size arithmetic is tested alone from a table; the window tests
 * build a window directly, while the board tests change the camera store and look at what the
 * board does in response. Settings are the shared state: geometry is kept per camera id and the
 * pinned ids in one list, so a second board can pick up what the first left. Results that depend
 * on the network or on a settling resize are polled with QTRY macros, the others are checked at
 * once and so must hold as soon as the call returns.
 */
#include "PopoverFixture.h"

#include "Platform/Settings.h"
#include "Views/Pinned/PinBoard.h"
#include "Views/Pinned/PinnedWindow.h"

#include <QScreen>

// A pinned camera's window and the board that keeps the pinned cameras.
class TestPinnedWindow : public PopoverFixture {
    Q_OBJECT

    std::unique_ptr<PinBoard> board()
    {
        // Each call gives a separate board over the same store and settings, which lets a test
        // drop one board and restore from another.
        return std::make_unique<PinBoard>(*m_store, m_scope->settings(), m_scope->keychain,
                                          m_scope->services);
    }
    QStringList texts(QMenu* menu)
    {
        // Flattens the menu to one string per entry, such as "Save Picture Ctrl+S", with "-" for a
        // separator, so one comparison covers wording, order and shortcuts.
        // QKeySequence::toString() defaults to the portable form, so the keys do not vary with the
        // language.
        QStringList list;
        for (const QAction* action : menu->actions())
            list.append(action->isSeparator()
                            ? u"-"_qs
                            : action->text() + (action->shortcut().isEmpty()
                                                    ? QString()
                                                    : u" "_qs + action->shortcut().toString()));
        return list;
    }

private slots:
    void init()
    {
        setUp();
        // Must be set before a test builds its window. A resize settles after 20 ms here, far
        // inside the five seconds QTRY_COMPARE waits by default.
        m_scope->services.durations.pinnedResizeSettle = std::chrono::milliseconds(20);
    }
    void cleanup() { tearDown(); }

    void fitted_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("aspect");
        QTest::addColumn<bool>("keepHeight");
        QTest::addColumn<QSize>("fitted");
        const QSize room(1000, 700);
        // 400 / (16/9) = 225; the height of 100 passed in has no say.
        QTest::newRow("height follows the width") << QSize(400, 100) << 16.0 / 9 << false << QSize(400, 225);
        QTest::newRow("width follows the height") << QSize(400, 300) << 4.0 / 3 << true << QSize(400, 300);
        // keepHeight makes the height lead: 600 * 4/3 = 800, whatever the old width was.
        QTest::newRow("only the height changed") << QSize(400, 600) << 4.0 / 3 << true << QSize(800, 600);
        // 900 / 0.5625 would be 1600 high, so the height stops at 700 and the width is worked out
        // again: 700 * 0.5625 = 393.75, rounded to 394.
        QTest::newRow("too tall for the screen") << QSize(900, 10) << 0.5625 << false << QSize(394, 700);
        // 600 * 4 = 2400 is wider than the room, so the width becomes 1000 and the height 1000 / 4
        // = 250, even though keepHeight is set.
        QTest::newRow("too wide for the screen") << QSize(10, 600) << 4.0 << true << QSize(1000, 250);
        QTest::newRow("an absurd aspect is kept within 0.2 to 5")
            << QSize(400, 1) << 1e9 << false << QSize(400, 80);
        // Not a number falls back to 16:9: 320 / (16/9) = 180.
        QTest::newRow("no aspect") << QSize(320, 1) << std::nan("") << false << QSize(320, 180);
    }

    void fitted()
    {
        QFETCH(QSize, size);
        QFETCH(double, aspect);
        QFETCH(bool, keepHeight);
        QFETCH(QSize, fitted);
        QCOMPARE(PinnedWindow::fitted(size, aspect, QSize(1000, 700), keepHeight), fitted);
    }

    // On top of the others, outside the taskbar, named after its camera; it runs the camera while
    // shown, takes its picture's shape, and Escape closes it and its connection.
    void windowRunsItsCamera()
    {
        const CameraSource porch = camera(u"Porch"_qs, SourceKind::MJPEG, m_camera.url());
        m_store->setSources({porch});
        PinnedWindow window(porch, m_scope->settings(), m_scope->keychain, m_scope->services);
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QCOMPARE(window.windowTitle(), u"Porch"_qs);
        QCOMPARE(window.accessibleName(), u"Porch"_qs);
        // Building the window must not connect; the stream starts with show().
        QCOMPARE(m_camera.openConnections(), 0);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(window.stream().status(), StreamStatus::live());
        // The test camera sends 4:3 pictures.
        QTRY_COMPARE(window.size(), QSize(400, 300));
        QVERIFY(window.grab().toImage().pixelColor(200, 150).green() > 150);
        QVERIFY(window.staleBadge());

        // Resized by the user: the picture's shape again once the resizing settles.
        window.resize(600, 250);
        // The width changed, so it leads: 600 / (4/3) = 450. Waiting here also lets this resize
        // finish, so that the next one differs from 600 x 450 in its height alone.
        QTRY_COMPARE(window.size(), QSize(600, 450));
        window.resize(600, 300); // only the height: the width follows
        // 300 * 4/3 = 400.
        QTRY_COMPARE(window.size(), QSize(400, 300));

        std::unique_ptr<QMenu> menu(window.buildContextMenu());
        QCOMPARE(texts(menu.get()), (QStringList{u"Save Picture Ctrl+S"_qs, u"Copy Picture Ctrl+C"_qs,
                                                 u"-"_qs, u"Close Esc"_qs}));

        QSignalSpy closed(&window, &PinnedWindow::closed);
        // Key handling needs the active window, so activation is awaited before Escape is sent.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        QCOMPARE(closed.size(), 1);
        QVERIFY(!window.isVisible());
        // The stream is idle as soon as the key is handled, but the server notices the closed
        // socket later, hence the polling below.
        QCOMPARE(window.stream().status(), StreamStatus::idle());
        QTRY_COMPARE(m_camera.openConnections(), 0);
        QVERIFY(m_scope->settings().contains(SettingsKey::pinnedGeometry(canonicalText(porch.id))));
    }

    // Edits of the camera: the name and the turn apply at once, a new address starts it again.
    void followsItsCamera()
    {
        CameraSource porch = camera(u"Porch"_qs, SourceKind::MJPEG, m_camera.url());
        m_store->setSources({porch});
        auto pins = board();
        pins->pin(porch.id);
        PinnedWindow* window = pins->window(porch.id);
        QVERIFY(window);
        QTRY_COMPARE(window->stream().frame().size(), QSize(320, 240));
        // The generation tells a restarted stream from one that carried on: it must stay equal
        // across the rename and turn, and grow with the new address.
        const int64_t generation = window->stream().generation();
        porch.name = u"Back porch"_qs;
        porch.rotation = 90;
        m_store->update(porch);
        QCOMPARE(window->windowTitle(), u"Back porch"_qs);
        // Checked without waiting: the turned picture, 320 x 240 now 240 x 320, is there when
        // update() returns.
        QCOMPARE(window->stream().frame().size(), QSize(240, 320));
        QCOMPARE(window->stream().generation(), generation);
        // The turned aspect is 240 / 320 = 0.75, and the width leads: 400 / 0.75 = 533.
        QTRY_COMPARE(window->size(), QSize(400, 533));
        porch.url = m_camera.url() + u"?again"_qs;
        m_store->update(porch);
        QVERIFY(window->stream().generation() > generation);
        QTRY_COMPARE(window->stream().status(), StreamStatus::live());

        // Deleted: its window goes, and so do its place in the list and its size.
        QPointer<PinnedWindow> gone = window;
        // The window may be deleted during this call or later, so from here on only the QPointer
        // is used, and either a null pointer or a hidden window passes.
        m_store->remove(porch.id);
        QVERIFY(pins->windows().isEmpty());
        QVERIFY(!gone || !gone->isVisible());
        QVERIFY(pins->storedIDs().isEmpty());
        QVERIFY(!m_scope->settings().contains(SettingsKey::pinnedGeometry(canonicalText(porch.id))));
        QTRY_COMPARE(m_camera.openConnections(), 0);
    }

    // Several cameras at once, each once, placed one after the other the first time; what the
    // settings say comes back, and what they hold that is no pinned camera is passed over.
    void boardKeepsThePinnedCameras()
    {
        const QList<CameraSource> list = streaming(3);
        m_store->setSources(list);
        // Unreadable geometry for the third camera, stored before its window exists: it must still
        // open within the screen.
        m_scope->settings().setValue(SettingsKey::pinnedGeometry(canonicalText(list[2].id)),
                                     QByteArray("junk"));
        {
            auto pins = board();
            for (const CameraSource& camera : list)
                pins->pin(camera.id);
            // Pinning a camera a second time adds no window.
            pins->pin(list[0].id);
            QCOMPARE(pins->windows().size(), 3);
            const QRect first = pins->window(list[0].id)->geometry();
            const QRect second = pins->window(list[1].id)->geometry();
            QVERIFY(first != second);
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            QVERIFY(screen.contains(first) && screen.contains(pins->window(list[2].id)->geometry()));
            pins->window(list[1].id)->move(30, 40);
            QTRY_VERIFY(m_scope->settings().contains(SettingsKey::pinnedGeometry(canonicalText(list[1].id))));
            // Closing all windows is not unpinning: the list still holds three ids after the board
            // is gone.
            pins->closeAll();
        }
        QCOMPARE(m_scope->settings().value(SettingsKey::pinnedSources).toStringList().size(), 3);
        // A damaged list: only ids of cameras that still exist, each once.
        m_scope->settings().setValue(SettingsKey::pinnedSources,
                                     QStringList{canonicalText(list[1].id), u"not an id"_qs,
                                                 canonicalText(QUuid::createUuid()),
                                                 canonicalText(list[1].id).toLower()});
        // Of the four entries one is no id, one belongs to no camera, and the last is the first id
        // in lower case, which counts as the same camera. One window remains, at the position the
        // earlier board stored.
        auto pins = board();
        pins->restore();
        QCOMPARE(pins->windows().size(), 1);
        QCOMPARE(pins->window(list[1].id)->pos(), QPoint(30, 40));
        QCOMPARE(pins->storedIDs(), QStringList{canonicalText(list[1].id)});
    }

    // Its picture saves at the camera's own size.
    void savesItsPicture()
    {
        QTemporaryDir pictures;
        // The variable holds for the whole process, so the guard clears it even when a failed
        // check returns early.
        qputenv("XDG_PICTURES_DIR", pictures.path().toLocal8Bit());
        const auto unset = qScopeGuard([] { qunsetenv("XDG_PICTURES_DIR"); });
        const CameraSource porch = camera(u"Porch"_qs, SourceKind::MJPEG, m_camera.url());
        PinnedWindow window(porch, m_scope->settings(), m_scope->keychain, m_scope->services);
        window.show();
        QTRY_VERIFY(window.stream().hasPicture());
        QSignalSpy saved(window.pictureActions(), &PictureActions::saved);
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(saved.size(), 1);
        // The signal's first argument is the path of the file, read back here to show that the
        // window's own size does not decide the saved one.
        QCOMPARE(QImage(saved.first().first().toString()).size(), QSize(320, 240));
        QVERIFY(window.pictureActions()->notice()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!window.pictureActions()->notice()->isVisible(), 5000);
    }
};

QTEST_MAIN(TestPinnedWindow)
#include "tst_pinnedwindow.moc"
