/*
 * Checks how the camera grid lays out its tiles, what it shows when there is nothing to lay out,
 * and what a tile does on a click, through its menu and when its stream fails. The fixture
 * supplies the camera store, the viewer and a test camera. A test fills the store, switches the
 * viewer to a mode, and only then builds a grid from the viewer's tiles, because the grid takes
 * those tiles at construction. Stream states and saved pictures arrive through the event loop, so
 * the tests poll for them instead of reading them at once.
 */
#include "PopoverFixture.h"

#include "Views/Common/Appearance.h"

// The grid, its tiles and its empty states.
class TestGridView : public PopoverFixture {
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each test function and each data row, so the four
    // geometry rows each start from a fresh fixture.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void gridGeometry_data()
    {
        // Column names and types must match the QFETCH lines in gridGeometry, or the fetch fails
        // at run time.
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QRect>>("tiles");
        // Heights are 9/16 of the width, rounded: 600 gives 337.5 and so 338, while 299 gives
        // 168.19 and so 168.
        QTest::newRow("one") << 1 << QList<QRect>{{0, 0, 600, 338}};
        // Two columns with a gap of 2 leave (600 - 2) / 2 = 299 each. The second row starts at 168
        // + 2 = 170, and its lone tile is centred: (600 - 299) / 2 = 150.5, cut to 150.
        QTest::newRow("three") << 3
                               << QList<QRect>{{0, 0, 299, 168}, {301, 0, 299, 168}, {150, 170, 299, 168}};
        QTest::newRow("four") << 4
                              << QList<QRect>{{0, 0, 299, 168},
                                              {301, 0, 299, 168},
                                              {0, 170, 299, 168},
                                              {301, 170, 299, 168}};
        // Five tiles take three columns: (600 - 4) / 3 is cut to 198. The full row is then 598
        // wide, so the 2 left over are split and it starts at 1. The last row is 398 wide and
        // starts at (600 - 398) / 2 = 101.
        QTest::newRow("five") << 5
                              << QList<QRect>{{1, 0, 198, 111},
                                              {201, 0, 198, 111},
                                              {401, 0, 198, 111},
                                              {101, 113, 198, 111},
                                              {301, 113, 198, 111}};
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
        // QRect::bottom() is y + height - 1, hence the + 1. For four tiles this is 170 + 168 =
        // 338, with no gap below the last row.
        QCOMPARE(grid.height(), tiles.last().bottom() + 1);
        QVERIFY(!grid.hint()->isVisible());
    }

    void emptyGridShowsTheHint()
    {
        GridView grid({}, 600, nullptr, 2, m_scope->desktop);
        grid.show();
        QCOMPARE(grid.hint()->text(), u"Pick cameras for the grid from the menu below."_qs);
        QVERIFY(grid.hint()->isVisible());
        // Half the height of a 16:9 picture: 600 * 9 / 16 / 2 = 168.75, which the widget rounds up
        // to 169.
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
        // The last argument is called when an add button is clicked; both the single view and the
        // grid must lead to it.
        PopoverView popover(*m_viewer, m_scope->desktop, nullptr, [&] { ++adds; });
        popover.show();
        show(Mode::Single);
        QCOMPARE(m_viewer->single().status(), StreamStatus::failed(u"No camera added yet."_qs));
        StatusOverlay* overlay = popover.singleView()->overlay();
        // These pointers are used again after the mode and the store change, so the overlay has to
        // keep its buttons and show or hide them, not rebuild them.
        QPushButton* retry = overlay->retryButton();
        QPushButton* add = overlay->addButton();
        QVERIFY(retry->isVisible());
        QVERIFY(add->isVisible());
        QCOMPARE(add->text(), u"Add Camera…"_qs);
        // Side by side on one row, both on the view.
        QCOMPARE(add->geometry().center().y(), retry->geometry().center().y());
        QVERIFY(add->geometry().left() > retry->geometry().right());
        // The button's geometry is relative to its own parent, so it is mapped to the popover
        // before being compared with the single view's rectangle.
        const QRect onView(add->mapTo(&popover, QPoint(0, 0)), add->size());
        QVERIFY(popover.singleView()->geometry().contains(onView));
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(adds, 1);
        // Trying again with an empty store changes nothing, so the offer to add a camera must
        // stay.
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
        m_store->setSources({camera(u"Door"_qs, SourceKind::MJPEG, refusedAddress())});
        QVERIFY(grid->hint()->isVisible());
        QVERIFY(!grid->addButton()->isVisible());
        // A camera that fails: "Try Again" alone.
        m_viewer->setMode(Mode::Single);
        QTRY_COMPARE(m_viewer->single().status().kind, StreamStatus::Kind::Failed);
        QVERIFY(retry->isVisible());
        QVERIFY(!add->isVisible());
        m_viewer->setVisible(false);
        m_viewer->sync();
    }

    void tileClickEnlargesAndMenuFollowsTheBrowser()
    {
        QList<CameraSource> list{camera(u"Porch"_qs, SourceKind::MJPEG, m_camera.url(), true),
                                 camera(u"Shed"_qs, SourceKind::FFmpeg, u"rtsp://127.0.0.1:9/live"_qs, true)};
        // Only the first camera is mirrored, which shows that each tile takes the setting from its
        // own camera.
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

        // A "-" stands for a separator in the list of action texts. There is no "Pin" here because
        // this grid was given no pin callback.
        const QStringList pictures{u"-"_qs, u"Save Picture"_qs, u"Copy Picture"_qs};
        // The caller owns the menu that buildContextMenu returns.
        std::unique_ptr<QMenu> porchMenu(porch->buildContextMenu());
        QCOMPARE(actionTexts(porchMenu.get()),
                 QStringList({u"Enlarge"_qs, platformText(PlatformText::OpenInBrowser)}) + pictures);
        std::unique_ptr<QMenu> shedMenu(shed->buildContextMenu());
        // The RTSP camera gets no browser entry, unlike the MJPEG one.
        QCOMPARE(actionTexts(shedMenu.get()), QStringList{u"Enlarge"_qs} + pictures);
        shedMenu->actions().first()->trigger();
        QCOMPARE(opened, std::optional(list[1].id));
    }

    // A tile's menu pins its camera, and saves or copies its picture once it has one, at the
    // camera's own size.
    void tileMenuPinsSavesAndCopies()
    {
        QTemporaryDir pictures;
        qputenv("XDG_PICTURES_DIR", pictures.path().toLocal8Bit());
        // The guard also runs when a failed check returns early, so the variable does not leak
        // into later tests.
        const auto unset = qScopeGuard([] { qunsetenv("XDG_PICTURES_DIR"); });
        m_store->setSources({camera(u"Porch/Gate: 2"_qs, SourceKind::MJPEG, m_camera.url(), true)});
        show(Mode::Grid);
        GridView grid(m_viewer->tiles(), 600, nullptr, 2, m_scope->desktop);
        std::optional<QUuid> pinned;
        grid.setPin([&](const QUuid& id) { pinned = id; });
        grid.show();
        TileView* tile = grid.tileViews()[0];
        const auto menu = [tile] { return std::unique_ptr<QMenu>(tile->buildContextMenu()); };
        // Returns null when no action has that text. The cast keeps both return types the same,
        // which the lambda's deduced type requires.
        const auto item = [](QMenu* m, const QString& text) {
            for (QAction* action : m->actions())
                if (action->text() == text)
                    return action;
            return static_cast<QAction*>(nullptr);
        };
        {
            const auto m = menu();
            QCOMPARE(actionTexts(m.get()),
                     (QStringList{u"Enlarge"_qs, platformText(PlatformText::OpenInBrowser), u"-"_qs,
                                  u"Pin"_qs, u"Save Picture"_qs, u"Copy Picture"_qs}));
            item(m.get(), u"Pin"_qs)->trigger();
            QCOMPARE(pinned, std::optional(m_store->sources()[0].id));
        }
        QTRY_VERIFY(tile->stream()->hasPicture());
        // Both spies must exist before the actions are triggered, or a signal sent at once would
        // be missed.
        QSignalSpy saved(tile->pictureActions(), &PictureActions::saved);
        QSignalSpy copied(tile->pictureActions(), &PictureActions::copied);
        {
            const auto m = menu();
            QVERIFY(item(m.get(), u"Save Picture"_qs)->isEnabled());
            item(m.get(), u"Save Picture"_qs)->trigger();
            item(m.get(), u"Copy Picture"_qs)->trigger();
        }
        QTRY_COMPARE(saved.size(), 1);
        const QString path = saved.first().first().toString();
        // The slash and the colon in the camera's name each become a dash, so "Porch/Gate: 2"
        // cannot add a folder level to the path.
        QVERIFY2(path.startsWith(pictures.path() + u"/Vistrel/Porch-Gate- 2 "_qs), qPrintable(path));
        QVERIFY(path.endsWith(u".png"_qs));
        // The camera's own picture (320 × 240), not the tile's.
        QCOMPARE(QImage(path).size(), QSize(320, 240));
        QVERIFY(tile->pictureActions()->notice()->isVisible());
        QCOMPARE(tile->pictureActions()->notice()->text(), u"Saved to "_qs + PictureFile::shownPath(path));
        QTRY_COMPARE(copied.size(), 1);
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(320, 240));
    }

    void failedTileShowsCompactOverlayAndRedBadge()
    {
        const QString longName = u"A camera with a name far too long for any tile of the grid"_qs;
        m_store->setSources(
            {camera(longName, SourceKind::MJPEG, refusedAddress(), true), streaming(1, 1)[0]});
        show(Mode::Grid);
        GridView grid(m_viewer->tiles(), 600, nullptr, 2, m_scope->desktop);
        grid.show();
        TileView* tile = grid.tileViews()[0];
        QTRY_COMPARE(tile->stream()->status().kind, StreamStatus::Kind::Failed);
        QVERIFY(tile->overlay()->failurePanel()->isVisible());
        QVERIFY(tile->overlay()->messageLabel()->maximumHeight() <=
                3 * QFontMetrics(tile->overlay()->messageLabel()->font()).lineSpacing());
        // One caption line, cut short.
        NameBadge* badge = tile->badge();
        QVERIFY(badge->shownText() != longName);
        QVERIFY(badge->shownText().endsWith(QChar(0x2026)));
        QVERIFY(badge->height() <= QFontMetrics(badge->font()).height() + 6);
        QVERIFY(badge->geometry().right() <= tile->width() - 6);
        // With 6 pixels left free below the badge, its last row is height - 6 - 1, which is 161 on
        // a tile 168 high.
        QCOMPARE(badge->geometry().bottom(), tile->height() - 6 - 1);
        // The dot is red.
        const QImage shot = badge->grab().toImage();
        QCOMPARE(shot.pixelColor(7 + 3, badge->height() / 2), QColor(0xff, 0x3b, 0x30));
        // The other tile's dot follows its camera from connecting to live.
        TileView* live = grid.tileViews()[1];
        // Painting once before the wait means that a dot still in its first colour would fail the
        // comparison below.
        live->badge()->grab(); // drawn while it connects
        QTRY_COMPARE(live->stream()->status().kind, StreamStatus::Kind::Live);
        const QColor now = live->badge()->grab().toImage().pixelColor(7 + 3, live->badge()->height() / 2);
        QCOMPARE(now, statusColor(live->stream()->status()));
    }
};

// The moc include has to follow because the Q_OBJECT class is defined in this source file, not in
// a header.
QTEST_MAIN(TestGridView)
#include "tst_gridview.moc"
