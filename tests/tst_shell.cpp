#include "ColourMJPEGServer.h"
#include "ShownText.h"
#include "TestCameras.h"
#include "TestScope.h"

#include "App/AppDelegate.h"
#include "App/CommandLine.h"
#include "App/PlatformChoice.h"
#include "App/PopoverWindow.h"
#include "App/SingleInstance.h"
#include "App/StatusNotifierItem.h"
#include "App/TrayIcon.h"
#include "Platform/UI/Symbols.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamController.h"
#include "Viewer/Viewer.h"
#include "Views/Common/MenuStyle.h"
#include "Views/Common/StatusOverlay.h"
#include "Views/Pinned/PinBoard.h"
#include "Views/Pinned/PinnedWindow.h"
#include "Views/Popover/BottomBar.h"
#include "Views/Popover/PopoverView.h"
#include "Views/Popover/SingleView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Settings/SettingsWindow.h"
#include "Views/Settings/Sidebar.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <thread>

#include <climits>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using Mode = Viewer::Mode;

namespace {

struct MenuRow {
    QString text;
    bool checked = false;
    bool operator==(const MenuRow&) const = default;
};

// Found by QCOMPARE through argument-dependent lookup.
char* toString(const MenuRow& row)
{
    return QTest::toString(row.text + (row.checked ? u" [x]"_qs : QString()));
}

QList<MenuRow> rows(const QMenu& menu)
{
    QList<MenuRow> list;
    for (const QAction* action : menu.actions())
        list.append({action->isSeparator() ? u"-"_qs : action->text(), action->isChecked()});
    return list;
}

QAction* actionNamed(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

bool hasInk(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() > 128)
                return true;
    return false;
}

} // namespace

class TestShell : public QObject {
    Q_OBJECT

    ColourMJPEGServer m_camera{Qt::yellow};
    std::unique_ptr<TestScope> m_scope;
    std::unique_ptr<SourceStore> m_store;
    std::unique_ptr<AppDelegate> m_app;

    QList<CameraSource> cameras(int count)
    {
        QList<CameraSource> list;
        const QList<SourceKind> kinds{SourceKind::MJPEG, SourceKind::Snapshot, SourceKind::MJPEG};
        for (int i = 0; i < count; ++i) {
            list.append(cameraRecord(kinds[i % kinds.size()], m_camera.url(), u"Cam %1"_qs.arg(i), true));
        }
        return list;
    }

private slots:
    void init()
    {
        m_scope = std::make_unique<TestScope>(Durations{.listDebounce = std::chrono::milliseconds(20),
                                                        .launchAction = std::chrono::milliseconds(30)});
        m_store = std::make_unique<SourceStore>(m_scope->settings(), m_scope->keychain);
        m_app = std::make_unique<AppDelegate>(*m_store, m_scope->settings(), m_scope->keychain,
                                              m_scope->services, m_scope->desktop, m_scope->loginItem());
        // A tray shows the icon, as on the desktops these cases stand for.
        m_app->trayPresenceChanged(true);
    }

    // A delegate that waits only briefly for a tray, of which none ever shows the icon here.
    std::unique_ptr<AppDelegate> withoutTray(TestScope& scope)
    {
        return std::make_unique<AppDelegate>(*m_store, scope.settings(), scope.keychain, scope.services,
                                             scope.desktop, scope.loginItem());
    }

    void cleanup()
    {
        m_app->terminate();
        m_app.reset();
        m_store.reset();
    }

    void menuItems_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QList<MenuRow>>("expected");
        const QList<MenuRow> tail{{u"-"_qs}, {u"Settings\u2026"_qs}, {u"-"_qs}, {u"Quit Vistrel"_qs}};
        const MenuRow add{u"Add Camera\u2026"_qs};
        QTest::newRow("no cameras") << 0 << Mode::Single
                                    << (QList<MenuRow>{add, {u"-"_qs}, {u"Multi-camera view"_qs}} + tail);
        QTest::newRow("single mode") << 3 << Mode::Single
                                     << (QList<MenuRow>{{u"Cam 0"_qs, true},
                                                        {u"Cam 1"_qs},
                                                        {u"Cam 2"_qs},
                                                        {u"Pin Cam 0"_qs},
                                                        add,
                                                        {u"-"_qs},
                                                        {u"Multi-camera view"_qs}} +
                                         tail);
        QTest::newRow("grid mode") << 3 << Mode::Grid
                                   << (QList<MenuRow>{{u"Cam 0"_qs},
                                                      {u"Cam 1"_qs},
                                                      {u"Cam 2"_qs},
                                                      {u"Pin Cam 0"_qs},
                                                      add,
                                                      {u"-"_qs},
                                                      {u"Multi-camera view"_qs, true}} +
                                       tail);
    }

    void menuItems()
    {
        QFETCH(int, count);
        QFETCH(Mode, mode);
        QFETCH(QList<MenuRow>, expected);
        m_store->setSources(cameras(count));
        m_app->launch(false, false);
        m_app->viewer().setMode(mode);

        std::unique_ptr<QMenu> menu(m_app->buildMenu());
        QCOMPARE(rows(*menu), expected);
        QCOMPARE(actionNamed(*menu, u"Settings\u2026"_qs)->shortcut(),
                 QKeySequence(Qt::CTRL | Qt::Key_Comma));
        QCOMPARE(actionNamed(*menu, u"Quit Vistrel"_qs)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        QVERIFY(!actionNamed(*menu, u"Multi-camera view"_qs)->icon().isNull());
        for (int i = 0; i < count; ++i)
            QVERIFY(!menu->actions()[i]->icon().isNull());
    }

    // The current camera shows a clear check mark and its kind icon, each in a column of its own.
    void menuShowsTheCheckMarkAndTheIcon()
    {
        const QList<CameraSource> list = cameras(3);
        m_store->setSources(list);
        m_store->setSelectedID(list[1].id);
        m_app->launch(false, false);
        std::unique_ptr<QMenu> menu(m_app->buildMenu());
        menu->adjustSize();
        const QImage shot = menu->grab().toImage();
        const auto inkIn = [&](QRect area) {
            const QColor paper = menu->palette().color(QPalette::Window);
            area.adjust(0, 2, 0, -2); // not the menu's frame
            int ink = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (const QColor c = shot.pixelColor(x, y);
                        std::abs(c.lightness() - paper.lightness()) > 60)
                        ++ink;
            return ink;
        };
        for (int i = 0; i < 3; ++i) {
            const QRect row = menu->actionGeometry(menu->actions()[i]);
            QVERIFY2((inkIn(MenuStyle::checkRect(row)) > 10) == (i == 1), qPrintable(list[i].name));
            QVERIFY2(inkIn(MenuStyle::iconRect(row)) > 10, qPrintable(list[i].name));
        }
        // "Multi-camera view" in grid mode: the same.
        m_app->viewer().setMode(Mode::Grid);
        menu.reset(m_app->buildMenu());
        menu->adjustSize();
        const QImage grid = menu->grab().toImage();
        const QRect row = menu->actionGeometry(actionNamed(*menu, u"Multi-camera view"_qs));
        const QRect check = MenuStyle::checkRect(row);
        int dark = 0;
        for (int y = check.top(); y <= check.bottom(); ++y)
            for (int x = check.left(); x <= check.right(); ++x)
                dark += grid.pixelColor(x, y).lightness() < 100;
        QVERIFY(dark > 10);
    }

    void menuFollowsTheStoredSelection()
    {
        const QList<CameraSource> list = cameras(3);
        m_store->setSources(list);
        m_store->setSelectedID(list[2].id);
        m_app->launch(false, false);
        std::unique_ptr<QMenu> menu(m_app->buildMenu());
        QCOMPARE(rows(*menu).mid(0, 3), (QList<MenuRow>{{u"Cam 0"_qs}, {u"Cam 1"_qs}, {u"Cam 2"_qs, true}}));
    }

    void menuShowsNamesAsTyped()
    {
        const QStringList names{u"Front & Back"_qs, u"R&D"_qs, u"&"_qs, u"A && B"_qs, u"Cam & "_qs};
        QList<CameraSource> list = cameras(int(names.size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            list[i].name = names[i];
        m_store->setSources(list);
        m_app->launch(false, false);
        std::unique_ptr<QMenu> menu(m_app->buildMenu());
        for (qsizetype i = 0; i < names.size(); ++i)
            QCOMPARE(shownText(menu->actions()[i]), names[i]);
        menu->actions()[1]->trigger();
        QCOMPARE(m_store->selectedID(), std::optional(list[1].id));
    }

    void pickingACameraOpensThePopoverOnIt()
    {
        const QList<CameraSource> list = cameras(3);
        m_store->setSources(list);
        m_app->launch(false, false);
        m_app->viewer().setMode(Mode::Grid);
        QVERIFY(!m_app->popover()->isVisible());

        std::unique_ptr<QMenu> menu(m_app->buildMenu());
        menu->actions()[1]->trigger();
        QCOMPARE(m_store->selectedID(), std::optional(list[1].id));
        QCOMPARE(m_app->viewer().mode(), Mode::Single);
        QCOMPARE(Settings(m_scope->path()).value(SettingsKey::viewMode).toString(), u"single"_qs);
        QVERIFY(m_app->popover()->isVisible());
        QVERIFY(m_app->viewer().visible());
        QCOMPARE(m_app->viewer().single().source(), std::optional(list[1]));

        // Closing stops every camera.
        m_app->popover()->close();
        QVERIFY(!m_app->viewer().visible());
        QCOMPARE(m_app->viewer().single().status(), StreamStatus::idle());
        QTRY_COMPARE(m_camera.openConnections(), 0);

        // Anything but a camera id does nothing.
        m_app->pickSource(QVariant(u"not an id"_qs));
        m_app->pickSource(QVariant());
        QVERIFY(!m_app->popover()->isVisible());
    }

    void multiCameraViewFromTheMenu()
    {
        m_store->setSources(cameras(2));
        m_app->launch(false, false);
        std::unique_ptr<QMenu> menu(m_app->buildMenu());
        actionNamed(*menu, u"Multi-camera view"_qs)->trigger();
        QCOMPARE(m_app->viewer().mode(), Mode::Grid);
        QVERIFY(m_app->popover()->isVisible());
        QCOMPARE(m_app->viewer().tiles().size(), 2);
        m_app->popover()->close();
        QVERIFY(m_app->viewer().tiles().isEmpty());
    }

    // Quit stops the cameras and asks to end at once, with the popover and the settings window open.
    void quitStopsEveryCamera()
    {
        m_store->setSources(cameras(1));
        m_app->launch(false, false);
        m_app->openSettings();
        m_app->showPopover();
        QVERIFY(m_app->settingsWindow()->isVisible());
        QVERIFY(m_app->popover()->isVisible());
        QCOMPARE(m_app->viewer().single().status().kind, StreamStatus::Kind::Connecting);
        QSignalSpy quit(m_app.get(), &AppDelegate::quitRequested);
        std::unique_ptr<QMenu> menu(m_app->buildMenu());
        actionNamed(*menu, u"Quit Vistrel"_qs)->trigger();
        QTRY_COMPARE(quit.size(), 1);
        QCOMPARE(m_app->viewer().single().status(), StreamStatus::idle());
        QVERIFY(!m_app->viewer().visible());
    }

    // The keys the menu shows work wherever Vistrel has the keyboard: in the menu, the popover and
    // the settings window; Ctrl+W and Escape close the settings window.
    void keyboardShortcuts()
    {
        m_store->setSources(cameras(1));
        m_app->launch(false, false);
        QSignalSpy quit(m_app.get(), &AppDelegate::quitRequested);
        const auto settingsShown = [this] {
            return m_app->settingsWindow() && m_app->settingsWindow()->isVisible();
        };

        // Popover: Ctrl+, opens the settings, which close with Ctrl+W, and Escape.
        m_app->showPopover();
        QTest::keyClick(m_app->popover(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(settingsShown());
        QVERIFY(!m_app->popover()->isVisible());
        QWidget* window = m_app->settingsWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!settingsShown());
        m_app->openSettings();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Escape);
        QVERIFY(!settingsShown());

        // The menu: Ctrl+, closes it and opens the settings.
        m_app->showMenu();
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QTest::keyClick(menu, Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(settingsShown());
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(quit.size(), 0);

        // Ctrl+Q quits from each of them.
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.size(), 1);
        m_app->showPopover();
        QTest::keyClick(m_app->popover(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.size(), 2);
        QVERIFY(!m_app->popover()->isVisible());
        m_app->showMenu();
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QTest::keyClick(menu, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.size(), 3);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        // The application keeps the modifiers of the last key: leave no Control held for what follows.
        QTest::keyClick(m_app->popover(), Qt::Key_A);
        QCOMPARE(QGuiApplication::queryKeyboardModifiers(), Qt::NoModifier);
    }

    // The press that closes the open popover reaches the icon as its activation too: a left press
    // leaves the popover closed, but after a right press (the menu's gesture) the next left click
    // opens it again, however soon it comes.
    void clickAfterAMenuPressOpensThePopover_data()
    {
        QTest::addColumn<Qt::MouseButton>("button");
        QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
        QTest::addColumn<bool>("opensAgain");
        QTest::newRow("left press") << Qt::LeftButton << Qt::KeyboardModifiers() << false;
        QTest::newRow("right press") << Qt::RightButton << Qt::KeyboardModifiers() << true;
        QTest::newRow("Control-click")
            << Qt::LeftButton << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    }

    void clickAfterAMenuPressOpensThePopover()
    {
        QFETCH(Qt::MouseButton, button);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        QFETCH(bool, opensAgain);
        m_store->setSources(cameras(1));
        m_app->launch(false, false);
        m_app->showPopover();
        QWidget* popover = m_app->popover();
        QVERIFY(QTest::qWaitForWindowExposed(popover));
        QTest::mousePress(popover, button, modifiers, QPoint(-5, -5));
        QVERIFY(!popover->isVisible());
        QTest::keyClick(popover, Qt::Key_A); // no Control held for what follows
        m_app->statusItemClicked(QSystemTrayIcon::Trigger);
        QCOMPARE(popover->isVisible(), opensAgain);
        popover->close();
    }

    void trayClicksToggleThePopover()
    {
        m_store->setSources(cameras(1));
        m_app->launch(false, false);
        m_app->statusItemClicked(QSystemTrayIcon::Trigger);
        QVERIFY(m_app->popover()->isVisible());
        QVERIFY(m_app->viewer().single().status().kind != StreamStatus::Kind::Idle);
        m_app->statusItemClicked(QSystemTrayIcon::Trigger);
        QVERIFY(!m_app->popover()->isVisible());
        QCOMPARE(m_app->viewer().single().status(), StreamStatus::idle());

        // A right click shows the menu, never the popover.
        m_app->statusItemClicked(QSystemTrayIcon::Context);
        QVERIFY(!m_app->popover()->isVisible());
        QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        QApplication::activePopupWidget()->close();
    }

    void settingsClosesThePopoverAndKeepsItsWindow()
    {
        m_store->setSources(cameras(1));
        m_app->launch(false, false);
        m_app->showPopover();
        QVERIFY(m_app->popover()->isVisible());
        m_app->openSettings();
        QVERIFY(!m_app->popover()->isVisible());
        QWidget* window = m_app->settingsWindow();
        QVERIFY(window && window->isVisible());
        window->close();
        QVERIFY(!window->isVisible());
        m_app->openSettings();
        QCOMPARE(m_app->settingsWindow(), window);
        QVERIFY(window->isVisible());
        window->close();
    }

    // While the keyring is locked, opening the popover or the settings window asks once to
    // unlock the tokens of the cameras shown there; the shown camera starts again once it is.
    void openingViewsAsksToUnlockTheirTokens()
    {
        QList<CameraSource> list = cameras(3);
        list[1].inGrid = false;
        m_store->setSources(list);
        QStringList accounts;
        for (const CameraSource& source : list) {
            accounts.append(canonicalText(source.id));
            m_scope->keychain.set(u"tok"_qs, accounts.last());
        }
        MemoryKeychain& backend = *m_scope->backend;
        backend.setLocked(true);
        m_app->launch(false, false);

        m_app->showPopover();
        QCOMPARE(backend.unlockRequests, QList<QStringList>{{accounts[0]}});
        StreamController& single = m_app->viewer().single();
        const int64_t before = single.generation();
        backend.finishUnlock(true);
        QVERIFY(single.generation() > before);
        QCOMPARE(single.source(), std::optional(list[0]));
        m_app->popover()->close();

        backend.setLocked(true);
        m_app->viewer().setMode(Mode::Grid);
        m_app->showPopover();
        QCOMPARE(backend.unlockRequests.size(), 2);
        QCOMPARE(backend.unlockRequests.last(), (QStringList{accounts[0], accounts[2]}));
        // Still unanswered: the settings window asks no second time.
        m_app->openSettings();
        QCOMPARE(backend.unlockRequests.size(), 2);
        backend.finishUnlock(false);
        m_app->settingsWindow()->close();
        m_app->openSettings();
        QCOMPARE(backend.unlockRequests.size(), 3);
        QCOMPARE(backend.unlockRequests.last(), accounts);
        m_app->settingsWindow()->close();
    }

    // "Add Camera…" of the empty popover and of the tray menu: the settings window opens with its
    // add menu, whose choice adds the camera and shows its editor.
    void addCamera_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("empty popover") << false;
        QTest::newRow("tray menu") << true;
    }
    void addCamera()
    {
        QFETCH(bool, fromMenu);
        m_store->setSources({});
        m_app->launch(false, false);
        m_app->showPopover();
        if (fromMenu) {
            m_app->showMenu();
            QMenu* tray = nullptr;
            QTRY_VERIFY((tray = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
            // As a click does: the menu closes, then its item acts.
            QAction* item = actionNamed(*tray, u"Add Camera\u2026"_qs);
            tray->close();
            item->trigger();
        } else {
            QPushButton* add = m_app->popoverView()->singleView()->overlay()->addButton();
            QVERIFY(add->isVisible());
            QTest::mouseClick(add, Qt::LeftButton);
        }
        QVERIFY(!m_app->popover()->isVisible());
        auto* window = qobject_cast<SettingsWindow*>(m_app->settingsWindow());
        QVERIFY(window && window->isVisible());
        QMenu* menu = window->view()->sidebar()->addButton()->menu();
        QTRY_COMPARE(QApplication::activePopupWidget(), menu);
        // At the add button (moved up where the screen ends below it).
        QToolButton* button = window->view()->sidebar()->addButton();
        QCOMPARE(menu->x(), button->mapToGlobal(QPoint(0, 0)).x());

        actionNamed(*menu, u"MJPEG stream (HTTP)"_qs)->trigger();
        menu->close();
        QCOMPARE(m_store->sources().size(), 1);
        QCOMPARE(m_store->sources()[0].kind, SourceKind::MJPEG);
        QCOMPARE(window->view()->sidebar()->selectedCamera(), std::optional(m_store->sources()[0].id));
        window->close();
    }

    void commandLineActions()
    {
        m_store->setSources(cameras(1));
        m_app->launch(true, false);
        QVERIFY(!m_app->popover()->isVisible());
        QTRY_VERIFY(m_app->popover()->isVisible());
        m_app->popover()->close();

        // A second launch hands over its options.
        m_app->handleArguments({u"--settings"_qs});
        QVERIFY(m_app->settingsWindow()->isVisible());
        QVERIFY(!m_app->popover()->isVisible());
        m_app->settingsWindow()->close();
        m_app->handleArguments({});
        QVERIFY(m_app->popover()->isVisible());
    }

    // A camera is pinned from the tray menu, from the popover and from a second launch: each once,
    // in a window of its own, and the popover closes; the pinned cameras come back at the next start.
    void pinning()
    {
        const QList<CameraSource> list = cameras(3);
        m_store->setSources(list);
        m_store->setSelectedID(list[0].id);
        m_app->launch(false, false);
        m_app->showPopover();
        QVERIFY(m_app->popover()->isVisible());
        {
            std::unique_ptr<QMenu> menu(m_app->buildMenu());
            QAction* pin = actionNamed(*menu, u"Pin Cam 0"_qs);
            QVERIFY(pin && !pin->icon().isNull());
            pin->trigger();
        }
        QVERIFY(!m_app->popover()->isVisible());
        QCOMPARE(m_app->pins().windows().size(), 1);
        PinnedWindow* window = m_app->pins().window(list[0].id);
        QVERIFY(window && window->isVisible());
        QCOMPARE(window->windowTitle(), u"Cam 0"_qs);
        QTRY_COMPARE(window->stream().status(), StreamStatus::live());

        // Pinned again: the same window, in front.
        m_app->showPopover();
        m_app->popoverView()->bottomBar()->pinButton()->click();
        QVERIFY(!m_app->popover()->isVisible());
        QCOMPARE(m_app->pins().windows().size(), 1);

        // A second launch hands over cameras to pin, and shows no popover for that.
        m_app->handleArguments(
            {SingleInstance::pinArgument(list[2].id), SingleInstance::pinArgument(list[1].id)});
        QVERIFY(!m_app->popover()->isVisible());
        QCOMPARE(m_app->pins().windows().size(), 3);
        QCOMPARE(m_app->pins().storedIDs(), (QStringList{canonicalText(list[0].id), canonicalText(list[2].id),
                                                         canonicalText(list[1].id)}));

        // The user closes one; the others stay pinned for the next start, at their places.
        m_app->pins().window(list[2].id)->close();
        QCOMPARE(m_app->pins().windows().size(), 2);
        const QRect placed = m_app->pins().window(list[0].id)->geometry();
        m_app->terminate();
        QCOMPARE(m_app->pins().windows().size(), 0);
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_app = std::make_unique<AppDelegate>(*m_store, m_scope->settings(), m_scope->keychain,
                                              m_scope->services, m_scope->desktop, m_scope->loginItem());
        m_app->trayPresenceChanged(true);
        m_app->launch(false, false, {list[2].id});
        QCOMPARE(m_app->pins().windows().size(), 2);
        QVERIFY(m_app->pins().window(list[0].id) && m_app->pins().window(list[1].id));
        QCOMPARE(m_app->pins().window(list[0].id)->geometry(), placed);
        QTRY_COMPARE(m_app->pins().windows().size(), 3); // and the one the command line asked for
        QVERIFY(!m_app->popover()->isVisible());
    }

    // What "--pin" takes on the command line, and what a launch makes of the names.
    void pinOnTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("outcome"); // the cameras found by name, or the line said
        QTest::newRow("a name") << QStringList{u"--pin"_qs, u"Front door"_qs} << u"Front door"_qs;
        QTest::newRow("joined, twice")
            << QStringList{u"--pin=Shed"_qs, u"--pin"_qs, u"Front door"_qs} << u"Shed,Front door"_qs;
        QTest::newRow("the same camera twice")
            << QStringList{u"--pin=Shed"_qs, u"--pin=Shed"_qs} << u"Shed"_qs;
        QTest::newRow("by its id") << QStringList{u"--pin"_qs, u"ID"_qs} << u"Shed"_qs;
        QTest::newRow("a name shared: the first") << QStringList{u"--pin"_qs, u"Twin"_qs} << u"Twin 1"_qs;
        QTest::newRow("unknown") << QStringList{u"--pin"_qs, u"Garage"_qs}
                                 << u"vistrel: no camera is named \"Garage\""_qs;
        QTest::newRow("unknown, shown on one line") << QStringList{u"--pin"_qs, u"http://u:s3cr3t@cam/\nx"_qs}
                                                    << u"vistrel: no camera is named \"http://cam/\\nx\""_qs;
        QTest::newRow("no name") << QStringList{u"--open"_qs, u"--pin"_qs}
                                 << u"vistrel: --pin needs the name or id of a camera"_qs;
    }

    void pinOnTheCommandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, outcome);
        QList<CameraSource> list{cameraRecord(SourceKind::MJPEG, m_camera.url(), u"Front door"_qs),
                                 cameraRecord(SourceKind::MJPEG, m_camera.url(), u"Shed"_qs),
                                 cameraRecord(SourceKind::MJPEG, m_camera.url(), u"Twin"_qs),
                                 cameraRecord(SourceKind::MJPEG, m_camera.url(), u"Twin"_qs)};
        for (QString& argument : arguments)
            argument.replace(u"ID"_qs, canonicalText(list[1].id).toLower());
        const CommandLine line = CommandLine::parse(QStringList{u"vistrel"_qs} + arguments);
        QVERIFY(line.unknown.isEmpty());
        const auto found = line.pinnedCameras(list);
        if (const auto* said = std::get_if<QString>(&found)) {
            QCOMPARE(*said, outcome);
            return;
        }
        QStringList names;
        for (const QUuid& id : std::get<QList<QUuid>>(found)) {
            const qsizetype at =
                std::find_if(list.begin(), list.end(), [&](const CameraSource& c) { return c.id == id; }) -
                list.begin();
            names.append(at == 3 ? u"Twin 2"_qs : at == 2 ? u"Twin 1"_qs : list[at].name);
        }
        QCOMPARE(names.join(u','), outcome);
    }

    // A StatusNotifier host's clicks come with its point: the popover opens there, a second click
    // closes it, and the context menu opens at its own point.
    void statusNotifierClicks()
    {
        m_store->setSources(cameras(1));
        m_app->launch(false, false);
        PopoverWindow* popover = m_app->popover();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QPoint bottom(screen.center().x(), screen.bottom() - 10);
        m_app->activateAt(bottom);
        QVERIFY(popover->isVisible());
        QCOMPARE(popover->geometry().bottom(), bottom.y() - 4 - 1);
        QCOMPARE(popover->geometry().left(), bottom.x() - popover->width() / 2);
        QVERIFY(m_app->viewer().single().status().kind != StreamStatus::Kind::Idle);
        // Closed by the host's own click: the next click opens it again at once.
        m_app->activateAt(bottom);
        QVERIFY(!popover->isVisible());
        QCOMPARE(m_app->viewer().single().status(), StreamStatus::idle());
        m_app->activateAt(bottom);
        QVERIFY(popover->isVisible());
        // Closed by the press that goes on to the host's icon: its click leaves it closed.
        QTest::mousePress(popover, Qt::LeftButton, {}, QPoint(-5, -5));
        QVERIFY(!popover->isVisible());
        m_app->activateAt(bottom);
        QVERIFY(!popover->isVisible());

        // A camera picked in the host's menu opens where the host's last click was.
        const QPoint top(200, 10);
        m_app->contextMenuAt(top);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QCOMPARE(menu->pos(), top);
        actionNamed(*menu, u"Cam 0"_qs)->trigger();
        menu->close();
        QVERIFY(popover->isVisible());
        QCOMPARE(popover->geometry().top(), top.y() + 1 + 4);
        popover->close();
    }

    // A host's point comes over the session bus from another process and may be any number at
    // all: the popover and the menu still open on the screen, at its nearest edge.
    void statusNotifierPointsOffTheScreen_data()
    {
        QTest::addColumn<QPoint>("at");
        // The screen's edge the popover keeps to: -1 left, 1 right, 0 just somewhere on the screen
        // (the corner at (0, 0) is a host's "no point", and the pointer's position stands in).
        QTest::addColumn<int>("side");
        QTest::newRow("far right and down") << QPoint(INT_MAX, INT_MAX) << 1;
        QTest::newRow("far left and up") << QPoint(INT_MIN, INT_MIN) << 0;
        QTest::newRow("far left") << QPoint(INT_MIN, 10) << -1;
        QTest::newRow("far right, up") << QPoint(INT_MAX, INT_MIN) << 1;
        QTest::newRow("far left, down") << QPoint(INT_MIN, INT_MAX) << -1;
        QTest::newRow("just off the right") << QPoint(5000, 10) << 1;
        QTest::newRow("on the screen") << QPoint(300, 10) << 0;
    }

    void statusNotifierPointsOffTheScreen()
    {
        QFETCH(QPoint, at);
        QFETCH(int, side);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"panel"_qs);
        auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(u"panel"_qs); });
        if (!bus.isConnected())
            QSKIP("needs a session bus (tests/run-with-services.sh)");
        m_store->setSources(cameras(1));
        m_app->launch(false, false);
        const QString item = u"org.kde.StatusNotifierItem-%1-1"_qs.arg(QCoreApplication::applicationPid());
        const auto click = [&](const QString& method) {
            QDBusMessage call = QDBusMessage::createMethodCall(item, u"/StatusNotifierItem"_qs,
                                                               u"org.kde.StatusNotifierItem"_qs, method);
            call << at.x() << at.y();
            bus.call(call, QDBus::NoBlock);
        };
        const QRect screen = QGuiApplication::primaryScreen()->geometry();

        click(u"Activate"_qs);
        PopoverWindow* popover = m_app->popover();
        QTRY_VERIFY(popover->isVisible());
        const QRect panel = popover->geometry();
        QVERIFY2(screen.contains(panel), qPrintable(QDebug::toString(panel)));
        if (side < 0)
            QCOMPARE(panel.left(), screen.left());
        else if (side > 0)
            QCOMPARE(panel.right(), screen.right());
        else if (screen.contains(at))
            QCOMPARE(panel.left(), at.x() - panel.width() / 2);

        click(u"ContextMenu"_qs);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QVERIFY(!popover->isVisible());
        QVERIFY2(screen.contains(menu->geometry()), qPrintable(QDebug::toString(menu->geometry())));
        menu->close();
    }

    // With several screens a host's point goes to the nearest one, also across a gap between them.
    void statusNotifierPointOnTheNearestScreen_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QPoint>("onScreen");
        QTest::newRow("on the left screen") << QPoint(100, 50) << QPoint(100, 50);
        QTest::newRow("in the gap, nearer the right") << QPoint(1900, 50) << QPoint(1920, 50);
        QTest::newRow("in the gap, nearer the left") << QPoint(1300, 50) << QPoint(1279, 50);
        QTest::newRow("below the short screen") << QPoint(500, 1000) << QPoint(500, 799);
        QTest::newRow("far down on the right") << QPoint(INT_MAX, INT_MAX) << QPoint(3839, 1079);
        QTest::newRow("far up on the left") << QPoint(INT_MIN, INT_MIN) << QPoint(0, -200);
        QTest::newRow("far left, high up") << QPoint(INT_MIN, -150) << QPoint(0, -150);
    }

    void statusNotifierPointOnTheNearestScreen()
    {
        QFETCH(QPoint, at);
        QFETCH(QPoint, onScreen);
        // A short screen raised by 200 pixels, and a taller one 640 pixels to its right.
        const QList<QRect> screens{QRect(0, -200, 1280, 1000), QRect(1920, 0, 1920, 1080)};
        QCOMPARE(StatusNotifierItem::nearestOnScreens(at.x(), at.y(), screens), onScreen);
        QCOMPARE(StatusNotifierItem::nearestOnScreens(at.x(), at.y(), {}), QPoint());
    }

    // No tray shows the icon for the wait after launch: the settings window opens with its
    // notice, the popover is an ordinary window, and closing the last window ends Vistrel.
    void withoutATray()
    {
        TestScope scope(Durations{.launchAction = std::chrono::milliseconds(10),
                                  .trayWait = std::chrono::milliseconds(60)});
        m_store->setSources(cameras(1));
        auto app = withoutTray(scope);
        QSignalSpy quit(app.get(), &AppDelegate::quitRequested);
        app->launch(true, false);
        QTRY_VERIFY(app->trayMissing());
        auto* settings = qobject_cast<SettingsWindow*>(app->settingsWindow());
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->notice(), AppDelegate::noTrayNotice());
        QVERIFY(settings->findChild<QLabel*>(u"notice"_qs)->isVisibleTo(settings));
        // The popover "--open" showed comes back as an ordinary window in front.
        PopoverWindow* popover = app->popover();
        QVERIFY(popover->isVisible());
        QVERIFY(popover->windowed());
        QCOMPARE(popover->windowFlags() & Qt::WindowType_Mask, Qt::Window);
        QVERIFY(app->viewer().single().status().kind != StreamStatus::Kind::Idle);

        popover->close();
        QCoreApplication::processEvents();
        QCOMPARE(quit.size(), 0); // the settings window is still open
        app->showPopover();
        settings->close();
        QCoreApplication::processEvents();
        QCOMPARE(quit.size(), 0); // the popover's window is
        popover->close();
        QTRY_COMPARE(quit.size(), 1);
        QCOMPARE(app->viewer().single().status(), StreamStatus::idle());
        app->terminate();
    }

    // "--open" while Vistrel still waits for a tray, with none there: an ordinary window at once,
    // not a panel that any click closes. (The command line's "--open" is the end-to-end run's.)
    void openWithoutATrayShowsAnOrdinaryWindow()
    {
        TestScope scope(Durations{.trayWait = std::chrono::hours(1)});
        m_store->setSources(cameras(1));
        auto app = withoutTray(scope);
        app->launch(false, false);
        // Once the session bus has said that it has no StatusNotifier host either.
        QTRY_VERIFY(!app->trayIcon()->trayAvailable());
        app->handleArguments({u"--open"_qs});
        QVERIFY(app->popover()->isVisible());
        QVERIFY(!app->trayMissing());
        QVERIFY(app->popover()->windowed());
        QCOMPARE(app->popover()->windowFlags() & Qt::WindowType_Mask, Qt::Window);
        app->terminate();
    }

    // A tray that goes away after it showed the icon has the same wait to come back as at start;
    // then Vistrel works without it. One that comes back in time changes nothing.
    void aTrayThatGoesAway_data()
    {
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("for good") << false;
        QTest::newRow("and comes back") << true;
    }
    void aTrayThatGoesAway()
    {
        QFETCH(bool, comesBack);
        TestScope scope(Durations{.trayWait = std::chrono::milliseconds(60)});
        m_store->setSources(cameras(1));
        auto app = withoutTray(scope);
        app->launch(false, false);
        // Once the session bus has said that it has no StatusNotifier host either.
        QTRY_VERIFY(!app->trayIcon()->trayAvailable());
        app->trayPresenceChanged(true);
        app->trayPresenceChanged(false);
        // Meanwhile the popover is an ordinary window: no icon is there to open it again.
        app->showPopover();
        QVERIFY(app->popover()->windowed());
        app->popover()->close();
        if (comesBack) {
            app->trayPresenceChanged(true);
            QTest::qWait(200); // well past the wait: nothing is to happen
            QVERIFY(!app->trayMissing());
            QVERIFY(!app->settingsWindow());
            app->showPopover();
            QVERIFY(!app->popover()->windowed());
            app->popover()->close();
            app->terminate();
            return;
        }
        QTRY_VERIFY(app->trayMissing());
        auto* settings = qobject_cast<SettingsWindow*>(app->settingsWindow());
        QVERIFY(settings && settings->isVisible());
        QCOMPARE(settings->notice(), AppDelegate::noTrayNotice());
        settings->close();
        app->terminate();
    }

    // A tray that shows the icon after the wait takes over: the notice goes, the popover is a
    // panel again, and closing every window leaves Vistrel running.
    void aTrayThatAppearsLaterTakesOver()
    {
        TestScope scope(Durations{.trayWait = std::chrono::milliseconds(20)});
        m_store->setSources(cameras(1));
        auto app = withoutTray(scope);
        QSignalSpy quit(app.get(), &AppDelegate::quitRequested);
        app->launch(false, false);
        QTRY_VERIFY(app->trayMissing());
        auto* settings = qobject_cast<SettingsWindow*>(app->settingsWindow());
        app->trayPresenceChanged(true);
        QVERIFY(!app->trayMissing());
        QCOMPARE(settings->notice(), QString());
        QVERIFY(!settings->findChild<QLabel*>(u"notice"_qs)->isVisibleTo(settings));
        settings->close();
        app->showPopover();
        QVERIFY(!app->popover()->windowed());
        QCOMPARE(app->popover()->windowFlags() & Qt::WindowType_Mask, Qt::Popup);
        app->popover()->close();
        QCoreApplication::processEvents();
        QCOMPARE(quit.size(), 0);
        app->terminate();
    }

    // Which platform Vistrel asks Qt for: X11 through XWayland in a Wayland session, unless
    // the user chose one or there is no XWayland.
    void platformChoice_data()
    {
        QTest::addColumn<QString>("sessionType");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("qpaPlatform");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("chosen");
        const QStringList none;
        QTest::newRow("wayland session with XWayland")
            << u"wayland"_qs << u"wayland-0"_qs << u":0"_qs << QString() << none << u"xcb"_qs;
        QTest::newRow("wayland display only")
            << QString() << u"wayland-1"_qs << u":1"_qs << QString() << none << u"xcb"_qs;
        QTest::newRow("session type only")
            << u"Wayland"_qs << QString() << u":0"_qs << QString() << none << u"xcb"_qs;
        QTest::newRow("no XWayland") << u"wayland"_qs << u"wayland-0"_qs << QString() << QString() << none
                                     << QString();
        QTest::newRow("X11 session") << u"x11"_qs << QString() << u":0"_qs << QString() << none << QString();
        QTest::newRow("no session type")
            << QString() << QString() << u":0"_qs << QString() << none << QString();
        QTest::newRow("user's QT_QPA_PLATFORM")
            << u"wayland"_qs << u"wayland-0"_qs << u":0"_qs << u"wayland"_qs << none << QString();
        QTest::newRow("empty QT_QPA_PLATFORM")
            << u"wayland"_qs << u"wayland-0"_qs << u":0"_qs << u" "_qs << none << u"xcb"_qs;
        QTest::newRow("-platform") << u"wayland"_qs << u"wayland-0"_qs << u":0"_qs << QString()
                                   << QStringList{u"-platform"_qs, u"wayland"_qs} << QString();
        QTest::newRow("--platform") << u"wayland"_qs << u"wayland-0"_qs << u":0"_qs << QString()
                                    << QStringList{u"--open"_qs, u"--platform"_qs, u"wayland"_qs}
                                    << QString();
        QTest::newRow("other options") << u"wayland"_qs << u"wayland-0"_qs << u":0"_qs << QString()
                                       << QStringList{u"--open"_qs, u"platform"_qs} << u"xcb"_qs;
    }

    void platformChoice()
    {
        QFETCH(QString, sessionType);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, display);
        QFETCH(QString, qpaPlatform);
        QFETCH(QStringList, arguments);
        QFETCH(QString, chosen);
        const PlatformChoice::Environment environment{sessionType, waylandDisplay, display, qpaPlatform};
        QCOMPARE(PlatformChoice::choose(environment, QStringList{u"vistrel"_qs} + arguments), chosen);
    }

    void popoverPlacement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("placed");
        const QSize panel(400, 262);
        QTest::newRow("centred under the icon") << QRect(600, 0, 22, 30) << QRect(QPoint(411, 34), panel);
        QTest::newRow("kept on the screen") << QRect(1257, 1, 22, 30) << QRect(QPoint(880, 35), panel);
        QTest::newRow("left edge") << QRect(0, 0, 22, 30) << QRect(QPoint(0, 34), panel);
        QTest::newRow("bottom panel: above") << QRect(1000, 770, 24, 30) << QRect(QPoint(812, 504), panel);
    }

    void popoverPlacement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, placed);
        QCOMPARE(PopoverWindow::placement({400, 262}, anchor, QRect(0, 0, 1280, 800)), placed);
    }

    void singleInstanceHandsOverKnownOptionsOnly()
    {
        QTemporaryDir runtime;
        const QString path = runtime.filePath(u"vistrel.socket"_qs);
        QVERIFY(!SingleInstance::handOver(path, {u"vistrel"_qs, u"--open"_qs}));

        SingleInstance instance;
        QVERIFY(instance.listen(path));
        const QFile::Permissions perms = QFileInfo(path).permissions();
        QVERIFY(!(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther)));

        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        QVERIFY(
            SingleInstance::handOver(path, {u"vistrel"_qs, u"--settings"_qs, u"--probe"_qs, u"--open"_qs}));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toStringList(), (QStringList{u"--open"_qs, u"--settings"_qs}));

        // Garbage, or far too much of it, is dropped without harm.
        QLocalSocket hostile;
        hostile.connectToServer(path);
        QVERIFY(hostile.waitForConnected(1000));
        hostile.write(QByteArray(64 * 1024, '\xff') + "\n--open\n");
        hostile.flush();
        hostile.disconnectFromServer();
        QVERIFY(SingleInstance::handOver(path, {u"vistrel"_qs, u"--settings"_qs}));
        QTRY_COMPARE(received.last()[0].toStringList(), QStringList{u"--settings"_qs});
        for (const QList<QVariant>& arguments : std::as_const(received))
            for (const QString& option : arguments[0].toStringList())
                QVERIFY(option == u"--open" || option == u"--settings");

        // Cameras to pin travel by id, at most 64 of them; names and anything else do not.
        const QUuid porch = QUuid::createUuid();
        QStringList many{u"vistrel"_qs,
                         u"--pin"_qs,
                         u"Porch"_qs,
                         u"--pin=Porch"_qs,
                         u"--pin=12345"_qs,
                         SingleInstance::pinArgument(porch),
                         SingleInstance::pinArgument(porch)};
        for (int i = 0; i < 80; ++i)
            many.append(SingleInstance::pinArgument(QUuid::createUuid()));
        QVERIFY(SingleInstance::handOver(path, many));
        QTRY_COMPARE(received.size(), 3);
        const QStringList pins = received.last()[0].toStringList();
        QCOMPARE(pins.size(), SingleInstance::kMaxPins);
        QCOMPARE(pins.first(), SingleInstance::pinArgument(porch));
        QCOMPARE(SingleInstance::pinnedIDs(pins).first(), porch);

        // A second listener on a live socket steps back.
        SingleInstance second;
        QVERIFY(!second.listen(path));

        // A socket file left by a process that is gone is replaced.
        const QString stale = runtime.filePath(u"stale.socket"_qs);
        {
            QLocalServer ended;
            ended.setSocketOptions(QLocalServer::UserAccessOption);
            QVERIFY(ended.listen(stale));
            ended.close();
        }
        QFile leftover(stale);
        if (!leftover.exists()) {
            // Qt removed it on close; leave a plain file where the socket was.
            QVERIFY(leftover.open(QIODevice::WriteOnly));
            leftover.close();
        }
        SingleInstance next;
        QVERIFY(next.listen(stale));
    }

    // A connection that is not a launch handing over its options (far too much, or nothing
    // until the deadline) is dropped without a word, and the next launch is heard as before.
    void singleInstanceDropsStrangersQuietly_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("leaves"); // the stranger disconnects itself after sending
        QTest::newRow("too much, connection kept") << QByteArray(64 * 1024, '-') << false;
        QTest::newRow("too much, then gone") << QByteArray(64 * 1024, '-') << true;
        QTest::newRow("nothing until the deadline") << QByteArray() << false;
        QTest::newRow("half a line until the deadline") << QByteArray("--op") << false;
        QTest::newRow("an import that is none") << QByteArray("--import\n{\"address\": 7}\n") << false;
        QTest::newRow("an import without end")
            << QByteArray("--import\n") + QByteArray(70 * 1024, 'x') << false;
        QTest::newRow("half an import until the deadline") << QByteArray("--import\n{\"address\"") << false;
    }

    void singleInstanceDropsStrangersQuietly()
    {
        QFETCH(QByteArray, sent);
        QFETCH(bool, leaves);
        QTest::failOnWarning(QRegularExpression(u".*"_qs));
        QTemporaryDir runtime;
        const QString path = runtime.filePath(u"vistrel.socket"_qs);
        SingleInstance instance(std::chrono::milliseconds(100));
        QVERIFY(instance.listen(path));
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        int imports = 0;
        connect(&instance, &SingleInstance::importRequested, this, [&imports] { ++imports; });

        QLocalSocket stranger;
        stranger.connectToServer(path);
        QVERIFY(stranger.waitForConnected(1000));
        stranger.write(sent);
        stranger.flush();
        if (leaves)
            stranger.disconnectFromServer();
        else
            QTRY_COMPARE(stranger.state(), QLocalSocket::UnconnectedState);
        QTRY_VERIFY(instance.findChildren<QLocalSocket*>().isEmpty());
        QCOMPARE(received.size(), 0);
        QCOMPARE(imports, 0);

        QVERIFY(SingleInstance::handOver(path, {u"vistrel"_qs, u"--open"_qs}));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toStringList(), QStringList{u"--open"_qs});
    }

    // An import waits on its connection for the running Vistrel's outcome, token included (the
    // socket is the user's own); nobody listening is told apart from an answer.
    void singleInstanceAnswersAnImport()
    {
        QTemporaryDir runtime;
        const QString path = runtime.filePath(u"vistrel.socket"_qs);
        QVERIFY(!SingleInstance::handOverImport(path, {}, std::chrono::seconds(1)).reached);
        SingleInstance instance;
        QVERIFY(instance.listen(path));
        std::optional<ImportCommand::Request> asked;
        connect(&instance, &SingleInstance::importRequested, this,
                [&](const ImportCommand::Request& request, const SingleInstance::ImportAnswer& answer) {
                    asked = request;
                    answer({0, {u"added\tPorch\tmjpeg\thttp://p/"_qs}, {u"vistrel --import: note"_qs}});
                });

        // Blocking, as the command's own process waits: on a thread of its own here.
        const ImportCommand::Request request{{u"http://h:8123"_qs, ServerKind::HomeAssistant, u"tok"_qs},
                                             false};
        SingleInstance::ImportHandOver handedOver;
        std::atomic<bool> done = false;
        std::thread launch([&] {
            handedOver = SingleInstance::handOverImport(path, request, std::chrono::seconds(20));
            done = true;
        });
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 25000);
        launch.join();
        QVERIFY(ended);
        QVERIFY(asked);
        QCOMPARE(asked->server.address, request.server.address);
        QCOMPARE(asked->server.token, u"tok"_qs);
        QVERIFY(handedOver.reached);
        QVERIFY(handedOver.outcome);
        QCOMPARE(handedOver.outcome->out, QStringList{u"added\tPorch\tmjpeg\thttp://p/"_qs});
        QCOMPARE(handedOver.outcome->err, QStringList{u"vistrel --import: note"_qs});
        QTRY_VERIFY(instance.findChildren<QLocalSocket*>().isEmpty());
    }

    // Without a usable runtime folder the socket goes to a folder of the user's own, never to a
    // name in the shared temporary folder that another user could be listening on.
    void singleInstanceWithoutARuntimeFolder_data()
    {
        QTest::addColumn<QString>("taken"); // what is at TMPDIR/vistrel-UID already
        QTest::addColumn<bool>("usable");
        QTest::newRow("nothing yet") << QString() << true;
        QTest::newRow("our own folder") << u"folder 700"_qs << true;
        QTest::newRow("a folder others may enter") << u"folder 777"_qs << false;
        QTest::newRow("a folder others may read") << u"folder 750"_qs << false;
        QTest::newRow("a link to a folder") << u"link"_qs << false;
        QTest::newRow("a file") << u"file"_qs << false;
        QTest::newRow("another user's folder") << u"foreign"_qs << false;
    }

    void singleInstanceWithoutARuntimeFolder()
    {
        QFETCH(QString, taken);
        QFETCH(bool, usable);
        if (taken == u"foreign" && ::geteuid() != 0)
            QSKIP("needs root to give a folder to another user");

        QTemporaryDir tmp;
        const QByteArray oldTmp = qgetenv("TMPDIR");
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        auto restore = qScopeGuard([&] {
            qputenv("TMPDIR", oldTmp);
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        // Neither the runtime folder nor Qt's own fallback for it can be used.
        const auto plainFile = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly);
        };
        QVERIFY(plainFile(tmp.filePath(u"runtime"_qs)));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmp.filePath(u"runtime"_qs)));
        QVERIFY(plainFile(
            tmp.filePath(u"runtime-"_qs + QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name))));
        QVERIFY(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).isEmpty());

        const QString folder = tmp.filePath(u"vistrel-%1"_qs.arg(::geteuid()));
        const QByteArray name = QFile::encodeName(folder);
        if (taken.startsWith(u"folder")) {
            QVERIFY(::mkdir(name.constData(), 0700) == 0);
            QVERIFY(::chmod(name.constData(), mode_t(taken.mid(7).toInt(nullptr, 8))) == 0);
        } else if (taken == u"link") {
            QVERIFY(QDir(tmp.path()).mkdir(u"elsewhere"_qs));
            QVERIFY(::chmod(QFile::encodeName(tmp.filePath(u"elsewhere"_qs)).constData(), 0700) == 0);
            QVERIFY(QFile::link(tmp.filePath(u"elsewhere"_qs), folder));
        } else if (taken == u"file") {
            QVERIFY(plainFile(folder));
        } else if (taken == u"foreign") {
            QVERIFY(::mkdir(name.constData(), 0700) == 0);
            QVERIFY(::chown(name.constData(), 65534, 65534) == 0);
        }

        const QString path = SingleInstance::defaultPath();
        if (!usable) {
            QCOMPARE(path, QString());
            return;
        }
        QCOMPARE(path, folder + u"/vistrel.socket"_qs);
        struct stat info {};
        QVERIFY(::lstat(name.constData(), &info) == 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_uid, ::geteuid());
        QCOMPARE(int(info.st_mode & 07777), 0700);

        SingleInstance instance;
        QVERIFY(instance.listen(path));
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        QVERIFY(SingleInstance::handOver(path, {u"vistrel"_qs, u"--open"_qs}));
        QTRY_COMPARE(received.size(), 1);
    }

    void everySymbolIsDrawn()
    {
        QStringList names{u"web.camera"_qs,
                          u"video"_qs,
                          u"video.slash"_qs,
                          u"photo"_qs,
                          u"play.rectangle"_qs,
                          u"house"_qs,
                          u"antenna.radiowaves.left.and.right"_qs,
                          u"square.grid.2x2"_qs,
                          u"rectangle"_qs,
                          u"gearshape"_qs,
                          u"gearshape.fill"_qs,
                          u"globe"_qs,
                          u"plus"_qs,
                          u"minus"_qs,
                          u"arrow.clockwise"_qs,
                          u"exclamationmark.triangle.fill"_qs,
                          u"safari"_qs};
        for (SourceKind kind : SourceKinds::allCases())
            names.append(SourceKinds::symbol(kind));
        for (const QString& name : std::as_const(names)) {
            QVERIFY2(Symbols::contains(name), qPrintable(name));
            for (const QColor& tint : {QColor(Qt::black), QColor(Qt::white)}) {
                const QImage image = Symbols::pixmap(name, {16, 16}, tint).toImage();
                QVERIFY2(hasInk(image), qPrintable(name));
            }
        }
        // An unknown name still draws something.
        QVERIFY(!Symbols::contains(u"no.such.symbol"_qs));
        QVERIFY(hasInk(Symbols::pixmap(u"no.such.symbol"_qs, {16, 16}, Qt::black).toImage()));

        const QImage tray = Symbols::menuIcon(Qt::black, Qt::white).pixmap(18, 18).toImage();
        QCOMPARE(tray.size(), QSize(18, 18));
        QVERIFY(hasInk(tray));
        QVERIFY(!Symbols::appIcon().isNull());
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
