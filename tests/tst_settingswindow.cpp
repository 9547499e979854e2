#include "SettingsFixture.h"
#include "Views/Settings/GeneralPage.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/SettingsWindow.h"
#include "Views/Settings/Sidebar.h"
#include "Views/Settings/SidebarList.h"
#include "Views/Settings/SourceEditor.h"
#include "Views/Settings/SourceHeader.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

namespace {

QString emptyText(QWidget* detail)
{
    auto* label = detail->findChild<QLabel*>(u"emptyDescription"_qs);
    return label ? label->text() : QString();
}

// The highlighted rows of the sidebar: "General", or a camera's id.
QStringList highlighted(Sidebar* sidebar)
{
    QStringList rows;
    for (const QListWidgetItem* item : sidebar->list()->selectedItems()) {
        if (item->data(SidebarList::RowTypeRole).toInt() == SidebarList::GeneralRow)
            rows << u"General"_qs;
        else
            rows << canonicalText(item->data(SidebarList::IdRole).toUuid());
    }
    return rows;
}

QList<QUuid> ids(const QList<CameraSource>& list)
{
    QList<QUuid> result;
    for (const CameraSource& source : list)
        result.append(source.id);
    return result;
}

QListWidgetItem* rowOf(Sidebar* sidebar, const QUuid& id)
{
    for (int row = 0; row < sidebar->list()->count(); ++row) {
        if (sidebar->list()->item(row)->data(SidebarList::IdRole).toUuid() == id)
            return sidebar->list()->item(row);
    }
    return nullptr;
}

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<SettingsFixture> m_fixture;
    std::unique_ptr<SettingsWindow> m_window;

    SettingsView* open(std::optional<QList<CameraSource>> stored = std::nullopt,
                       std::optional<QUuid> selected = std::nullopt)
    {
        m_window.reset();
        m_fixture = std::make_unique<SettingsFixture>(stored, selected);
        m_window = std::make_unique<SettingsWindow>(*m_fixture->env);
        m_window->show();
        return m_window->view();
    }

private slots:
    void cleanup()
    {
        m_window.reset();
        m_fixture.reset();
    }

    void firstPage_data()
    {
        QTest::addColumn<int>("cameras");
        QTest::addColumn<int>("selected"); // -1: nothing stored, -2: an id of no camera
        QTest::addColumn<int>("expected"); // -1: General
        QTest::newRow("empty list") << 0 << -1 << -1;
        QTest::newRow("stored selection") << 3 << 1 << 1;
        QTest::newRow("invalid selection") << 3 << -2 << 0;
        QTest::newRow("nothing selected") << 2 << -1 << 0;
    }
    void firstPage()
    {
        QFETCH(int, cameras);
        QFETCH(int, selected);
        QFETCH(int, expected);
        const QList<CameraSource> list = SettingsFixture::cameras(cameras);
        const std::optional<QUuid> selection =
            selected >= 0 ? std::optional(list[selected].id) : selected == -2 ? std::optional(QUuid::createUuid()) : std::nullopt;
        SettingsView* view = open(list, selection);
        if (expected < 0) {
            QCOMPARE(view->page(), SettingsPage::general());
            QVERIFY(view->generalPage());
            QCOMPARE(highlighted(view->sidebar()), QStringList{u"General"_qs});
            QCOMPARE(m_window->windowTitle(), u"General"_qs);
        } else {
            QCOMPARE(view->page(), SettingsPage::camera(list[expected].id));
            QVERIFY(view->editor());
            QCOMPARE(view->editor()->id(), list[expected].id);
            QCOMPARE(highlighted(view->sidebar()), QStringList{canonicalText(list[expected].id)});
            QCOMPARE(m_window->windowTitle(), list[expected].name);
        }
        // Reopening a hidden window keeps its page.
        const auto page = view->page();
        m_window->close();
        QVERIFY(!m_window->isVisible());
        m_window->show();
        QCOMPARE(view->page(), page);
    }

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
        QCOMPARE(menu->actions().size(), 6);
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
        QCOMPARE(view->sidebar()->list()->row(rowOf(view->sidebar(), added.id)), view->sidebar()->list()->cameraRow(2));
        QCOMPARE(m_fixture->store->selectedID(), std::optional(list[0].id)); // the popover's choice stays
        QCOMPARE(m_fixture->reloaded().size(), 3);
    }

    void deleting_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("shown"); // index in the original list; -1: General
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
        QTest::keyClick(sidebarList, Qt::Key_Delete);
        QCOMPARE(m_fixture->store->sources().size(), 2);

        // With a camera highlighted, the Delete key deletes it without asking.
        sidebarList->setCurrentRow(sidebarList->cameraRow(1));
        QCOMPARE(view->page(), SettingsPage::camera(list[1].id));
        QTest::keyClick(sidebarList, Qt::Key_Delete);
        QCOMPARE(ids(m_fixture->store->sources()), QList<QUuid>{list[0].id});
        QCOMPARE(view->page(), SettingsPage::camera(list[0].id));
    }

    void contextMenu()
    {
        QList<CameraSource> list = SettingsFixture::cameras(3);
        list[1].inGrid = std::nullopt;
        SettingsView* view = open(list, list[0].id);
        Sidebar* sidebar = view->sidebar();

        std::unique_ptr<QMenu> menu(sidebar->contextMenuFor(list[1].id, nullptr));
        const QList<QAction*> actions = menu->actions();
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
        QCOMPARE(unnamed->data(SidebarList::SubtitleRole).toString(), u"printer.local:8080"_qs);
        QCOMPARE(m_window->windowTitle(), u"Camera"_qs);
        QVERIFY(rowOf(view->sidebar(), list[1].id)->data(SidebarList::InGridRole).toBool());

        // The title follows the name as it is typed.
        QLineEdit* name = view->editor()->header()->nameField();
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
        QCOMPARE(ids(m_fixture->store->sources()), (QList<QUuid>{list[1].id, list[2].id, list[3].id, list[0].id}));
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
        m_fixture->store->setSources(shorter);
        QCOMPARE(view->page(), SettingsPage::camera(list[1].id)); // unchanged
        QVERIFY(!view->editor());
        QCOMPARE(emptyText(view->detail()), u"Pick a camera on the left to edit it."_qs);
        QCOMPARE(m_window->windowTitle(), u"Vistrel"_qs);
        m_fixture->store->setSources({});
        QCOMPARE(emptyText(view->detail()), u"Add a camera with + on the left."_qs);
    }

    // Tab visits only stops that show they have the keyboard, in the order of the page.
    void tabOrderFollowsThePage()
    {
        SettingsView* view = open(SettingsFixture::cameras(2));
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        SidebarList* list = view->sidebar()->list();
        SourceEditor* editor = view->editor();
        QVERIFY(editor);
        list->setFocus();
        QList<QWidget*> stops{list};
        for (int i = 0; i < 30; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (QApplication::focusWidget() == list)
                break;
            stops.append(QApplication::focusWidget());
        }
        QList<QWidget*> expected;
        expected << list << view->sidebar()->addButton() << view->sidebar()->deleteButton()
                 << editor->header()->nameField() << editor->kindPicker() << editor->addressField()
                 << editor->tokenField() << editor->mirrorSwitch() << editor->gridSwitch() << editor->deleteButton();
        QCOMPARE(stops, expected);

        // The list shows that it has the keyboard around its current row.
        const QRect row = list->visualItemRect(list->currentItem());
        const QImage focused = list->viewport()->grab(row.adjusted(-4, -4, 4, 4)).toImage();
        editor->addressField()->setFocus();
        QVERIFY(!list->hasFocus());
        const QImage unfocused = list->viewport()->grab(row.adjusted(-4, -4, 4, 4)).toImage();
        QVERIFY(focused != unfocused);
    }

    void geometryRestored()
    {
        open(SettingsFixture::cameras(1));
        QCOMPARE(m_window->size(), QSize(820, 580));
        QVERIFY(m_window->minimumSizeHint().width() >= 760);
        m_window->setGeometry(QRect(QPoint(40, 50), QSize(900, 640)));
        QPointer<SettingsWindow> window(m_window.get());
        // Hides, keeps the window, and accepts the close: a refused close stops the application's quit.
        QVERIFY(m_window->close());
        QVERIFY(window);
        QVERIFY(!m_window->isVisible());

        SettingsWindow again(*m_fixture->env);
        QCOMPARE(again.size(), QSize(900, 640));
    }

    void generalPageSize()
    {
        SettingsView* view = open(QList<CameraSource>{});
        GeneralPage* page = view->generalPage();
        QVERIFY(page);
        QCOMPARE(page->versionLabel()->text(), u"Version " VISTREL_VERSION ""_qs);
        const QList<QAbstractButton*> segments = page->sizeSegments();
        QStringList titles;
        QList<bool> checked;
        for (QAbstractButton* button : segments) {
            titles << button->text();
            checked << button->isChecked();
        }
        QCOMPARE(titles, (QStringList{u"Small"_qs, u"Medium"_qs, u"Large"_qs, u"Extra Large"_qs}));
        QCOMPARE(checked, (QList<bool>{false, true, false, false})); // nothing stored: 400

        QSignalSpy followed(m_window.get(), &SettingsWindow::popoverWidthChanged);
        segments[3]->click();
        QCOMPARE(Settings(m_fixture->temp.path()).value(SettingsKey::popoverWidth).toDouble(), 720.0);
        QCOMPARE(followed.size(), 1);
        QCOMPARE(followed.first().first().toDouble(), 720.0);
        QVERIFY(segments[3]->isChecked());
        QVERIFY(!segments[1]->isChecked());

        // A stored width that is none of the four leaves every segment off.
        m_fixture->temp.settings().setValue(SettingsKey::popoverWidth, 500.0);
        GeneralPage odd(*m_fixture->env);
        for (QAbstractButton* button : odd.sizeSegments())
            QVERIFY(!button->isChecked());
    }

    void openAtLogin()
    {
        SettingsView* view = open(QList<CameraSource>{});
        GeneralPage* page = view->generalPage();
        const LoginItem item = m_fixture->loginItem();
        QVERIFY(!page->loginSwitch()->isChecked());
        page->loginSwitch()->click();
        QVERIFY(QFile::exists(item.filePath()));
        QVERIFY(item.isEnabled());
        QVERIFY(page->loginError()->isHidden());

        // An entry approved elsewhere shows as on the next time the page is built.
        view->setPage(SettingsPage::camera(QUuid::createUuid()));
        view->setPage(SettingsPage::general());
        page = view->generalPage();
        QVERIFY(page->loginSwitch()->isChecked());
        page->loginSwitch()->click();
        QVERIFY(!QFile::exists(item.filePath()));
        QVERIFY(page->loginError()->isHidden());
    }

    void refusedLogin()
    {
        SettingsView* view = open(QList<CameraSource>{});
        // The autostart folder cannot be made: a file is in its place.
        QFile blocker(m_fixture->config.filePath(u"autostart"_qs));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        GeneralPage* page = view->generalPage();
        page->loginSwitch()->click();
        QVERIFY(page->loginSwitch()->isChecked()); // stays where the user put it
        QVERIFY(!page->loginError()->isHidden());
        QVERIFY(!page->loginError()->text().isEmpty());
        QCOMPARE(page->loginError()->palette().color(QPalette::WindowText), QColor(0xff, 0x3b, 0x30));
        // Switching off succeeds (there is nothing to remove) and clears the message.
        page->loginSwitch()->click();
        QVERIFY(page->loginError()->isHidden());
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
