#include "PopoverFixture.h"
#include "SettingsFixture.h"

#include "App/PopoverWindow.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/SettingsWindow.h"
#include "Views/Settings/Sidebar.h"
#include "Views/Settings/SidebarList.h"
#include "Views/Settings/SourceEditor.h"
#include "Views/Settings/SourceHeader.h"

#include <QLineEdit>

#include <QAccessible>
#include <QAccessibleActionInterface>

// The views as a screen reader sees them through Qt's accessibility interfaces: every control on
// screen has a name (the popover's, the settings window's on each of its pages), the tiles say
// their camera and its state and enlarge on a press, and the popover works from the keyboard.
namespace {

// The roles a user operates.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
    case QAccessible::Graphic:
    case QAccessible::Indicator: return true;
    default: return false;
    }
}

QString describe(QAccessibleInterface* node)
{
    QObject* object = node->object();
    return u"%1 (role %2, %3)"_qs
        .arg(object ? QString::fromLatin1(object->metaObject()->className()) : u"item"_qs)
        .arg(int(node->role()))
        .arg(object ? object->objectName() : node->text(QAccessible::Description));
}

// What a screen reader calls a control. A drop-down's name on Linux is its current text (Qt's
// choice, as GTK's): its label comes through the label relation.
QString nameOf(QAccessibleInterface* node)
{
    if (node->role() != QAccessible::ComboBox)
        return node->text(QAccessible::Name).trimmed();
    for (const auto& [label, relation] : node->relations(QAccessible::Label))
        if (const QString text = label->text(QAccessible::Name).trimmed(); !text.isEmpty())
            return text;
    return {};
}

// Every control in the tree under `root` that is on screen and has no name, or a symbol's
// name instead of words; bounded in depth and count.
void collectUnnamed(QAccessibleInterface* node, QStringList& unnamed, int depth = 0)
{
    if (!node || depth > 40 || unnamed.size() > 50 || node->state().invisible)
        return;
    const QString name = nameOf(node);
    // A symbol's name ("video.slash") is no word for the user either.
    const bool symbol = name.contains(u'.') && !name.contains(u' ');
    if (isControl(node->role()) && (name.isEmpty() || symbol))
        unnamed.append(describe(node) + u" \""_qs + name + u'"');
    for (int i = 0; i < node->childCount(); ++i)
        collectUnnamed(node->child(i), unnamed, depth + 1);
}

QStringList unnamedControls(QWidget* root)
{
    QStringList unnamed;
    collectUnnamed(QAccessible::queryAccessibleInterface(root), unnamed);
    return unnamed;
}

QAccessibleInterface* accessible(QObject* object) { return QAccessible::queryAccessibleInterface(object); }

} // namespace

class TestAccessibility : public PopoverFixture {
    Q_OBJECT

private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    // The popover in each of its states: every control has a name.
    void popoverControlsHaveNames_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<int>("cameras");
        QTest::newRow("single, live") << Mode::Single << 2;
        QTest::newRow("single, no camera") << Mode::Single << 0;
        QTest::newRow("grid") << Mode::Grid << 3;
        QTest::newRow("grid, none chosen") << Mode::Grid << 0;
    }
    void popoverControlsHaveNames()
    {
        QFETCH(Mode, mode);
        QFETCH(int, cameras);
        QList<CameraSource> list = streaming(cameras, cameras);
        if (cameras > 2)
            list[2].url = refusedAddress(); // one failing tile
        m_store->setSources(list);
        PopoverView popover(
            *m_viewer, m_scope->desktop, [] {}, [] {});
        popover.show();
        show(mode);
        if (cameras > 0 && mode == Mode::Single)
            QTRY_COMPARE(m_viewer->single().status(), StreamStatus::live());
        if (cameras > 2)
            QTRY_COMPARE(m_viewer->tiles()[2].stream->status().kind, StreamStatus::Kind::Failed);
        const QStringList unnamed = unnamedControls(&popover);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));

        // The bar's status dot and the picker say what they are about.
        if (mode == Mode::Single && cameras > 0) {
            QCOMPARE(popover.bottomBar()->statusDot()->accessibleName(), u"Status: Live"_qs);
            QCOMPARE(nameOf(accessible(popover.bottomBar()->picker())), u"Camera"_qs);
            QCOMPARE(accessible(popover.singleView())->text(QAccessible::Name), list[0].name);
            QCOMPARE(accessible(popover.singleView())->text(QAccessible::Description), u"Live"_qs);
        }
    }

    // A tile is a button named after its camera, with its state, that a press enlarges.
    void tileSaysItsCameraAndState()
    {
        QList<CameraSource> list = streaming(2, 2);
        list[1].url = refusedAddress();
        m_store->setSources(list);
        PopoverView popover(
            *m_viewer, m_scope->desktop, [] {}, [] {});
        popover.show();
        show(Mode::Grid);
        const QList<TileView*> tiles = popover.gridView()->tileViews();
        QCOMPARE(tiles.size(), 2);
        QAccessibleInterface* live = accessible(tiles[0]);
        QCOMPARE(live->role(), QAccessible::Button);
        QCOMPARE(live->text(QAccessible::Name), u"Cam 0"_qs);
        QTRY_COMPARE(live->text(QAccessible::Description), u"Live. Enter shows it large."_qs);
        QAccessibleInterface* failing = accessible(tiles[1]);
        QTRY_VERIFY2(failing->text(QAccessible::Description).startsWith(u"Failed: "_qs),
                     qPrintable(failing->text(QAccessible::Description)));
        QVERIFY(failing->state().focusable);

        QAccessibleActionInterface* actions = failing->actionInterface();
        QVERIFY(actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        actions->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(m_viewer->mode(), Mode::Single);
        QCOMPARE(m_store->selectedID(), std::optional(list[1].id));
    }

    // From the keyboard: the grid opens with its first tile focused, the arrow keys move between
    // tiles (by rows for up and down, into a shorter last row too), Enter enlarges the focused
    // tile, and Escape closes the popover.
    void popoverFromTheKeyboard()
    {
        m_store->setSources(streaming(5, 5));
        m_viewer->setMode(Mode::Grid);
        auto* view = new PopoverView(
            *m_viewer, m_scope->desktop, [] {}, [] {});
        PopoverWindow window(view);
        connect(&window, &PopoverWindow::willShow, this, [this] {
            m_viewer->setVisible(true);
            m_viewer->sync();
        });
        connect(&window, &PopoverWindow::didClose, this, [this] {
            m_viewer->setVisible(false);
            m_viewer->sync();
        });
        window.showAnchored(QRect(600, 0, 22, 30));
        QVERIFY(QTest::qWaitForWindowActive(&window));
        const QList<TileView*> tiles = view->gridView()->tileViews();
        QCOMPARE(tiles.size(), 5);
        QTRY_COMPARE(QApplication::focusWidget(), tiles[0]);

        struct Step {
            Qt::Key key;
            int focused;
        };
        // Three columns: 0 1 2 over 3 4.
        for (const Step& step :
             {Step{Qt::Key_Right, 1}, Step{Qt::Key_Right, 2}, Step{Qt::Key_Right, 3}, Step{Qt::Key_Up, 0},
              Step{Qt::Key_Left, 0}, Step{Qt::Key_Down, 3}, Step{Qt::Key_Down, 3}, Step{Qt::Key_Up, 0},
              Step{Qt::Key_Right, 1}, Step{Qt::Key_Right, 2}, Step{Qt::Key_Down, 4}}) {
            QTest::keyClick(QApplication::focusWidget(), step.key);
            QCOMPARE(QApplication::focusWidget(), tiles[step.focused]);
        }
        QVERIFY(accessible(tiles[4])->state().focused);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_COMPARE(m_viewer->mode(), Mode::Single);
        QCOMPARE(m_store->selectedID(), std::optional(m_store->sources()[4].id));
        QVERIFY(window.isVisible());
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
        QVERIFY(!m_viewer->visible());
    }

    // The settings window on every page a user meets: the empty list, General, and the editor of
    // each kind.
    void settingsControlsHaveNames_data()
    {
        QTest::addColumn<int>("page"); // -2: no camera at all, -1: General, else a kind
        QTest::newRow("no camera") << -2;
        QTest::newRow("general") << -1;
        for (SourceKind kind : SourceKinds::allCases())
            QTest::newRow(qPrintable(SourceKinds::rawValue(kind))) << int(kind);
    }
    void settingsControlsHaveNames()
    {
        QFETCH(int, page);
        QList<CameraSource> list;
        if (page >= 0) {
            list.append(SettingsFixture::camera(u"Porch"_qs, SourceKind(page), true));
            list.append(SettingsFixture::camera(u"Drive"_qs));
        }
        SettingsFixture fixture(list);
        SettingsWindow window(*fixture.env, nullptr, page == -1);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QStringList unnamed = unnamedControls(&window);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u'\n')));
        if (page < 0)
            return;

        // The list and its rows: the camera's name, and what else its row shows.
        SidebarList* sidebar = window.view()->sidebar()->list();
        QCOMPARE(accessible(sidebar)->text(QAccessible::Name), u"Cameras"_qs);
        QAccessibleInterface* row = accessible(sidebar)->child(sidebar->cameraRow(0));
        QVERIFY(row);
        QCOMPARE(row->text(QAccessible::Name), u"Porch"_qs);
        const QString kind = SourceKinds::label(SourceKind(page));
        QVERIFY2(row->text(QAccessible::Description).startsWith(kind),
                 qPrintable(row->text(QAccessible::Description)));
        QVERIFY(row->text(QAccessible::Description).endsWith(u", in the multi-camera view"_qs));
        // The editor's own fields go by what they are, not by what they hold.
        SourceEditor* editor = window.view()->editor();
        QCOMPARE(nameOf(accessible(editor->kindPicker())), u"Type"_qs);
        QCOMPARE(accessible(editor->kindPicker())->text(QAccessible::Value), kind);
        QCOMPARE(accessible(editor->header()->nameField())->text(QAccessible::Name), u"Camera name"_qs);
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
