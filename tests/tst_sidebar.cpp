#include "SettingsWindowFixture.h"

// The sidebar: adding, deleting, the context menu, rows and their order.
class TestSidebar : public SettingsWindowFixture {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test and each data row, even when a failed QCOMPARE has
    // returned early, so tearDown() is not skipped.
    void cleanup() { tearDown(); }

    void addEachKind_data()
    {
        QTest::addColumn<SourceKind>("kind");
        for (SourceKind kind : SourceKinds::allCases())
            QTest::newRow(qPrintable(SourceKinds::rawValue(kind))) << kind;
    }
    void addEachKind()
    {
        QFETCH(SourceKind, kind);
        const QList<CameraSource> list = SettingsFixture::cameras(2);
        SettingsView* view = open(list, list[0].id);
        // Through the add menu, as the user does.
        QMenu* menu = view->sidebar()->addButton()->menu();
        // The kinds, then "Import from Server…" after a separator.
        QCOMPARE(menu->actions().size(), 8);
        QVERIFY(menu->actions().at(6)->isSeparator());
        QCOMPARE(menu->actions().at(7)->text(), u"Import from Server\u2026"_qs);
        QAction* action = menu->actions().at(SourceKinds::allCases().indexOf(kind));
        QCOMPARE(action->text(), SourceKinds::label(kind));
        action->trigger();

        const QList<CameraSource>& sources = m_fixture->store->sources();
        QCOMPARE(sources.size(), 3);
        const CameraSource& added = sources.last();
        QCOMPARE(added.kind, kind);
        QCOMPARE(added.name, kind == SourceKind::Device ? u"Camera"_qs : u"New camera"_qs);
        QCOMPARE(view->page(), SettingsPage::camera(added.id));
        QCOMPARE(view->editor()->id(), added.id);
        QCOMPARE(highlighted(view->sidebar()), QStringList{canonicalText(added.id)});
        QCOMPARE(view->sidebar()->list()->row(rowOf(view->sidebar(), added.id)),
                 view->sidebar()->list()->cameraRow(2));
        QCOMPARE(m_fixture->store->selectedID(), std::optional(list[0].id)); // the popover's choice stays
        QCOMPARE(m_fixture->reloaded().size(), 3);
    }

    void deleting_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("shown"); // index in the original list; -1: General
        // After a delete the next camera is shown, or the previous one if the last was deleted.
        // With three cameras, deleting index 1 shows index 2, while deleting index 2 shows index
        // 1.
        QTest::newRow("first of three") << 3 << 0 << 1;
        QTest::newRow("middle of three") << 3 << 1 << 2;
        QTest::newRow("last of three") << 3 << 2 << 1;
        QTest::newRow("only") << 1 << 0 << -1;
    }
    void deleting()
    {
        QFETCH(int, count);
        QFETCH(int, deleted);
        QFETCH(int, shown);
        const QList<CameraSource> list = SettingsFixture::cameras(count);
        SettingsView* view = open(list, list[deleted].id);
        // The value comes first and the key second. The entry is stored under the camera's id so
        // that the check after the click can see that deleting the camera removes it too.
        m_fixture->keychain.set(u"tok"_qs, canonicalText(list[deleted].id));
        QCOMPARE(view->page(), SettingsPage::camera(list[deleted].id));
        QVERIFY(view->sidebar()->deleteButton()->isEnabled());
        view->sidebar()->deleteButton()->click();

        QVERIFY(!m_fixture->store->find(list[deleted].id));
        QCOMPARE(m_fixture->keychain.get(canonicalText(list[deleted].id)), std::nullopt);
        if (shown < 0) {
            QCOMPARE(view->page(), SettingsPage::general());
            QCOMPARE(highlighted(view->sidebar()), QStringList{u"General"_qs});
            QVERIFY(!view->sidebar()->deleteButton()->isEnabled());
        } else {
            QCOMPARE(view->page(), SettingsPage::camera(list[shown].id));
            QCOMPARE(view->editor()->id(), list[shown].id);
        }
        // For the "only" row this expects 0, so an emptied list has to be saved as well.
        QCOMPARE(m_fixture->reloaded().size(), count - 1);
    }

    void deleteKeyAndButtonOnGeneral()
    {
        const QList<CameraSource> list = SettingsFixture::cameras(2);
        SettingsView* view = open(list);
        SidebarList* sidebarList = view->sidebar()->list();
        // Clicking "General" highlights it and disables deleting.
        sidebarList->setCurrentRow(sidebarList->generalRow());
        QCOMPARE(view->page(), SettingsPage::general());
        QVERIFY(!view->sidebar()->deleteButton()->isEnabled());
        // The key goes straight to the list and bypasses the button, so the button being disabled
        // does not prove that the key does nothing.
        QTest::keyClick(sidebarList, Qt::Key_Delete);
        QCOMPARE(m_fixture->store->sources().size(), 2);

        // With a camera highlighted, the Delete key deletes it without asking.
        sidebarList->setCurrentRow(sidebarList->cameraRow(1));
        QCOMPARE(view->page(), SettingsPage::camera(list[1].id));
        QTest::keyClick(sidebarList, Qt::Key_Delete);
        QCOMPARE(ids(m_fixture->store->sources()), QList<QUuid>{list[0].id});
        // The deleted camera was the last one, so the page falls back to the one before it.
        QCOMPARE(view->page(), SettingsPage::camera(list[0].id));
    }

    void contextMenu()
    {
        QList<CameraSource> list = SettingsFixture::cameras(3);
        // inGrid has three states. Unset counts as not in the grid, so the menu offers to add; the
        // two toggles below then store true and false, not unset again.
        list[1].inGrid = std::nullopt;
        SettingsView* view = open(list, list[0].id);
        Sidebar* sidebar = view->sidebar();

        // The test owns the menu. It is built anew after each change, so its text is checked
        // against the current state of the camera.
        std::unique_ptr<QMenu> menu(sidebar->contextMenuFor(list[1].id, nullptr));
        const QList<QAction*> actions = menu->actions();
        // The separator counts as an action, which puts "Delete" at index 2.
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0]->text(), u"Add to Multi-Camera View"_qs);
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2]->text(), u"Delete"_qs);
        QVERIFY(!rowOf(sidebar, list[1].id)->data(SidebarList::InGridRole).toBool());
        actions[0]->trigger();
        QCOMPARE(m_fixture->reloaded().at(1).inGrid, std::optional(true));
        QVERIFY(rowOf(sidebar, list[1].id)->data(SidebarList::InGridRole).toBool());

        menu.reset(sidebar->contextMenuFor(list[1].id, nullptr));
        QCOMPARE(menu->actions()[0]->text(), u"Remove from Multi-Camera View"_qs);
        menu->actions()[0]->trigger();
        QCOMPARE(m_fixture->reloaded().at(1).inGrid, std::optional(false));

        // Deleting another row than the one shown moves the page to that row's neighbour.
        menu.reset(sidebar->contextMenuFor(list[1].id, nullptr));
        menu->actions()[2]->trigger();
        // The extra parentheses keep the preprocessor from splitting the macro argument at the
        // comma inside the braces.
        QCOMPARE(ids(m_fixture->store->sources()), (QList<QUuid>{list[0].id, list[2].id}));
        QCOMPARE(view->page(), SettingsPage::camera(list[2].id));
    }

    void rows()
    {
        QList<CameraSource> list = SettingsFixture::cameras(2);
        list[0].name.clear();
        list[0].url = u"http://printer.local:8080/webcam/?action=stream"_qs;
        list[1].inGrid = true;
        SettingsView* view = open(list, list[0].id);
        const QListWidgetItem* unnamed = rowOf(view->sidebar(), list[0].id);
        QCOMPARE(unnamed->text(), u"Untitled"_qs);
        // The subtitle keeps the host and port of the URL and drops the scheme, path and query.
        QCOMPARE(unnamed->data(SidebarList::SubtitleRole).toString(), u"printer.local:8080"_qs);
        QCOMPARE(m_window->windowTitle(), u"Camera"_qs);
        QVERIFY(rowOf(view->sidebar(), list[1].id)->data(SidebarList::InGridRole).toBool());

        // The title follows the name as it is typed.
        QLineEdit* name = view->editor()->header()->nameField();
        // The name starts out empty, so the typed keys make up all of it. The field is not left
        // afterwards, so the checks below need the store and the saved copy to follow the typing.
        QTest::keyClicks(name, u"Porch"_qs);
        QCOMPARE(m_window->windowTitle(), u"Porch"_qs);
        QCOMPARE(rowOf(view->sidebar(), list[0].id)->text(), u"Porch"_qs);
        QCOMPARE(m_fixture->reloaded().first().name, u"Porch"_qs);
        // Drawing every row type on the offscreen screen must not trip anything.
        QVERIFY(!view->sidebar()->grab().isNull());
    }

    void reorder()
    {
        const QList<CameraSource> list = SettingsFixture::cameras(4);
        SettingsView* view = open(list, list[0].id);
        Sidebar* sidebar = view->sidebar();
        // Moving the first camera to the end, and the last to the top.
        sidebar->moveCamera(0, 4);
        QCOMPARE(ids(m_fixture->store->sources()),
                 (QList<QUuid>{list[1].id, list[2].id, list[3].id, list[0].id}));
        sidebar->moveCamera(3, 0);
        QCOMPARE(ids(m_fixture->store->sources()), ids(list));
        sidebar->moveCamera(1, 2); // onto its own place: nothing changes
        QCOMPARE(ids(m_fixture->store->sources()), ids(list));

        // Where drops land: above or below the middle of a row, on the header, on "General".
        SidebarList* sidebarList = sidebar->list();
        const auto rectOf = [&](int row) { return sidebarList->visualItemRect(sidebarList->item(row)); };
        const QRect third = rectOf(sidebarList->cameraRow(2));
        QCOMPARE(sidebarList->destinationFor(QPoint(third.center().x(), third.bottom() - 2)), 3);
        QCOMPARE(sidebarList->destinationFor(QPoint(third.center().x(), third.top() + 2)), 2);
        QCOMPARE(sidebarList->destinationFor(rectOf(0).center()), 0);
        QCOMPARE(sidebarList->destinationFor(rectOf(sidebarList->generalRow()).center()), 4);

        // The first camera dropped on the lower half of the third row lands after it.
        sidebar->moveCamera(0, 3);
        const QList<QUuid> expected{list[1].id, list[2].id, list[0].id, list[3].id};
        QTRY_COMPARE(ids(m_fixture->store->sources()), expected);
        QCOMPARE(ids(m_fixture->reloaded()), expected); // survives a restart
        QCOMPARE(rowOf(sidebar, list[0].id), sidebarList->item(sidebarList->cameraRow(2)));
        // The rows never land below "General".
        QCOMPARE(sidebarList->item(sidebarList->generalRow())->text(), u"General"_qs);
    }

    void cameraRemovedElsewhere()
    {
        const QList<CameraSource> list = SettingsFixture::cameras(2);
        SettingsView* view = open(list, list[1].id);
        QList<CameraSource> shorter = list;
        shorter.removeLast();
        // The store is changed directly, not through the sidebar, so no neighbour is chosen as in
        // deleting(). The page keeps the id of a camera that is gone, and there is no editor for
        // it.
        m_fixture->store->setSources(shorter);
        QCOMPARE(view->page(), SettingsPage::camera(list[1].id)); // unchanged
        QVERIFY(!view->editor());
        QCOMPARE(emptyText(view->detail()), u"Pick a camera on the left to edit it."_qs);
        QCOMPARE(m_window->windowTitle(), u"Vistrel"_qs);
        m_fixture->store->setSources({});
        // The hint depends on whether cameras remain: with one left it asks to pick, with none it
        // asks to add.
        QCOMPARE(emptyText(view->detail()), u"Add a camera with + on the left."_qs);
    }
};

// Supplies main() with an application object. The moc include below is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(TestSidebar)
#include "tst_sidebar.moc"
