#include "PopoverFixture.h"

// The popover's bottom bar: the picker, the grid menu, the mode and settings buttons.
class TestBottomBar : public PopoverFixture {
    Q_OBJECT

private slots:
    // Qt Test calls init() before and cleanup() after each test function, so tearDown() also runs
    // when a check has failed.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void bottomBarInSingleMode()
    {
        QList<CameraSource> list{camera(u"Web"_qs, SourceKind::MJPEG, u"  HTTPS://cam.example/v"_qs),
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
        QCOMPARE(bar.picker()->currentText(), u"Web"_qs);
        QVERIFY(bar.browserButton()->isVisible());
        QCOMPARE(bar.browserButton()->toolTip(), platformText(PlatformText::OpenLargeInBrowser));
        QCOMPARE(bar.modeButton()->toolTip(), u"Multi-camera view"_qs);
        QCOMPARE(bar.settingsButton()->toolTip(), u"Settings"_qs);

        // Picking a row selects the camera; a device camera has no browser button, and the
        // buttons keep their place at the right edge.
        const int modeRight = bar.modeButton()->geometry().right();
        bar.picker()->setCurrentIndex(1);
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
        list[0].name = QString(300, u'W');
        m_store->setSources(list);
        QTRY_VERIFY(bar.picker()->geometry().right() < bar.browserButton()->geometry().left());
        // ...and is cut to the room there is, not squeezed to nothing.
        QTRY_VERIFY(bar.picker()->width() >= 150);
        QVERIFY(bar.settingsButton()->geometry().right() < 400);

        m_store->setSources({});
        QCOMPARE(bar.picker()->count(), 0);
        QCOMPARE(bar.picker()->currentIndex(), -1);
        QVERIFY(!bar.browserButton()->isVisible());
    }

    // The pin button pins the selected camera, in single mode only.
    void pinButton()
    {
        const QList<CameraSource> list{camera(u"Web"_qs, SourceKind::MJPEG, u"http://cam.example/v"_qs),
                                       camera(u"Desk"_qs, SourceKind::Device, QString())};
        m_store->setSources(list);
        m_store->setSelectedID(list[1].id);
        BottomBar bar(*m_viewer, *m_store, m_scope->desktop, nullptr);
        bar.show();
        QVERIFY(!bar.pinButton()->isVisible()); // nothing to pin with
        std::optional<QUuid> pinned;
        bar.setPin([&](const QUuid& id) { pinned = id; });
        QVERIFY(bar.pinButton()->isVisible());
        QCOMPARE(bar.pinButton()->accessibleName(), u"Pin"_qs);
        QVERIFY(!bar.pinButton()->icon().isNull());
        QVERIFY(bar.pinButton()->geometry().right() < bar.modeButton()->geometry().left());
        bar.pinButton()->click();
        QCOMPARE(pinned, std::optional(list[1].id));
        m_viewer->setMode(Mode::Grid);
        QVERIFY(!bar.pinButton()->isVisible());
        m_viewer->setMode(Mode::Single);
        m_store->setSources({});
        QVERIFY(!bar.pinButton()->isVisible());
    }

    // In a small popover a long camera name ends in an ellipsis, never mid-letter.
    void pickerCutsALongNameWithAnEllipsis()
    {
        const QString longName = u"The camera above the garage door, looking down the drive"_qs;
        QList<CameraSource> list = streaming(2);
        list[0].name = longName;
        list[1].name = u"Porch"_qs;
        m_store->setSources(list);
        // Set before the popover is made, because the width is checked right after show() without
        // waiting.
        m_scope->settings().setValue(SettingsKey::popoverWidth, 320.0);
        PopoverView popover(*m_viewer, m_scope->desktop, nullptr);
        popover.show();
        QCOMPARE(popover.width(), 320);
        ElidingComboBox* picker = popover.bottomBar()->picker();
        QTRY_VERIFY(picker->shownText() != longName);
        const QString shown = picker->shownText();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // Keeps the next check meaningful: a lone ellipsis would leave an empty text, and every
        // name starts with that.
        QVERIFY(shown.size() > 10);
        // chopped(1) takes off the ellipsis; the rest must be an unchanged beginning of the name.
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
        // An absent mark and an explicit false both count as outside the grid, hence "Cameras (0)"
        // below.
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

        // The menu is never popped up here, so the signal is sent by hand before its actions are
        // read.
        emit bar.gridMenu()->aboutToShow();
        const QList<QAction*> toggles = bar.gridMenu()->actions();
        QCOMPARE(toggles.size(), 3);
        for (QAction* toggle : toggles)
            QVERIFY(toggle->isCheckable() && !toggle->isChecked());

        toggles[0]->setChecked(true);
        QCOMPARE(m_store->sources()[0].inGrid, std::optional(true));
        QCOMPARE(bar.gridMenuButton()->text(), u"Cameras (1)"_qs);
        // The actions are fetched again after the signal; the pointers in toggles are not used
        // past this point.
        emit bar.gridMenu()->aboutToShow();
        bar.gridMenu()->actions()[0]->setChecked(false);
        // Unchecking stores an explicit false, not the absent mark the camera began with.
        QCOMPARE(m_store->sources()[0].inGrid, std::optional(false));
        QCOMPARE(bar.gridMenuButton()->text(), u"Cameras (0)"_qs);
    }

    // Qt reads a single "&" in a menu item as a shortcut mark; the combo box's list shows its
    // items as they are.
    void namesShowAsTyped()
    {
        // The mark stands between spaces, between letters, alone and doubled.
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
        // A menu needs "&&" to show one "&", so the raw text of an action can differ from the
        // name; shownText() is compared instead.
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(shownText(toggles[i]), names[i]);
        toggles[0]->setChecked(true);
        QCOMPARE(m_store->sources()[0].inGrid, std::optional(true));
    }

    void modeButtonAndSettingsButton()
    {
        m_store->setSources(streaming(2, 2));
        int settingsOpened = 0;
        // The callback holds settingsOpened by reference, so the counter is declared first and
        // outlives the popover.
        PopoverView popover(*m_viewer, m_scope->desktop, [&] { ++settingsOpened; });
        popover.show();
        show(Mode::Single);
        QCOMPARE(popover.width(), 400);
        QCOMPARE(popover.bottomBar()->width(), 400);

        QTest::mouseClick(popover.bottomBar()->modeButton(), Qt::LeftButton);
        QCOMPARE(m_viewer->mode(), Mode::Grid);
        // A second Settings object on the same path is asked, so the mode must have reached the
        // settings and not only the viewer.
        QCOMPARE(Settings(m_scope->path()).value(SettingsKey::viewMode).toString(), u"grid"_qs);
        QCOMPARE(m_viewer->tiles().size(), 2);
        QCOMPARE(popover.gridView()->tileViews().size(), 2);
        QTRY_COMPARE(popover.width(), 600);
        QCOMPARE(popover.bottomBar()->width(), 600);
        QVERIFY(popover.gridView()->isVisible() && !popover.singleView()->isVisible());

        // A tile click enlarges through the viewer.
        QTest::mouseClick(popover.gridView()->tileViews()[1], Qt::LeftButton);
        QCOMPARE(m_viewer->mode(), Mode::Single);
        QCOMPARE(m_store->selectedID(), std::optional(m_store->sources()[1].id));
        QTRY_COMPARE(popover.width(), 400);

        QTest::mouseClick(popover.bottomBar()->settingsButton(), Qt::LeftButton);
        QCOMPARE(settingsOpened, 1);

        // The width setting, read again when the popover opens.
        m_scope->settings().setValue(SettingsKey::popoverWidth, 560.0);
        popover.refreshWidth();
        QTRY_COMPARE(popover.width(), 560);
        QCOMPARE(popover.singleView()->width(), 560);
        // Done while the popover still exists; as a local it is destroyed right after this.
        m_viewer->setVisible(false);
        m_viewer->sync();
    }
};

QTEST_MAIN(TestBottomBar)
#include "tst_bottombar.moc"
