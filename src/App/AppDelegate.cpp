#include "App/AppDelegate.h"

#include "App/PopoverWindow.h"
#include "App/SingleInstance.h"
#include "App/TrayIcon.h"
#include "Platform/Settings.h"
#include "Platform/UI/MenuText.h"
#include "Platform/UI/Symbols.h"
#include "Sources/Keychain.h"
#include "Sources/SourceStore.h"
#include "Stream/StreamController.h"
#include "Stream/StreamServices.h"
#include "Viewer/Viewer.h"
#include "Views/Common/MenuStyle.h"
#include "Views/Pinned/PinBoard.h"
#include "Views/Pinned/PinnedWindow.h"
#include "Views/Popover/PopoverView.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QShortcut>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include "Views/Settings/SettingsWindow.h"

AppDelegate::AppDelegate(SourceStore& store, Settings& settings, const Keychain& keychain,
                         StreamServices& services, Desktop& desktop, LoginItem loginItem, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_settings(settings)
    , m_keychain(keychain)
    , m_services(services)
    , m_desktop(desktop)
    , m_loginItem(std::move(loginItem))
    , m_viewer(new Viewer(store, settings, keychain, services, this))
    , m_pins(new PinBoard(store, settings, keychain, services, this))
{
    m_trayWait.setSingleShot(true);
    connect(&m_trayWait, &QTimer::timeout, this, &AppDelegate::trayWaitEnded);
    connect(m_pins, &PinBoard::opened, this, [this](const CameraSource& camera) { askToUnlock({camera}); });
    connect(m_pins, &PinBoard::windowClosed, this, [this] {
        if (m_trayState == TrayState::Missing)
            QMetaObject::invokeMethod(this, &AppDelegate::quitIfNoWindowLeft, Qt::QueuedConnection);
    });
}

AppDelegate::~AppDelegate()
{
    m_pins->closeAll();
    delete m_menu;
    delete m_popover;
    delete m_settingsWindow;
}

void AppDelegate::launch(bool open, bool settings, const QList<QUuid>& pins)
{
    m_tray =
        new TrayIcon(QDBusConnection::sessionBus(), Symbols::menuIcon(), QStringLiteral("Vistrel"), this);
    connect(m_tray, &TrayIcon::activated, this, &AppDelegate::statusItemClicked);
    connect(m_tray, &TrayIcon::activatedAt, this, &AppDelegate::activateAt);
    connect(m_tray, &TrayIcon::contextMenuAt, this, &AppDelegate::contextMenuAt);
    connect(m_tray, &TrayIcon::presenceChanged, this, &AppDelegate::trayPresenceChanged);

    QPointer<AppDelegate> self(this);
    m_popoverView = new PopoverView(
        *m_viewer, m_desktop,
        [self] {
            if (self)
                self->openSettings();
        },
        [self] {
            if (self)
                self->addCamera();
        });
    m_popoverView->setPin([self](const QUuid& id) {
        if (self)
            self->pin(id);
    });
    m_popover = new PopoverWindow(m_popoverView);
    addShortcuts(m_popover);
    connect(m_popover, &PopoverWindow::willShow, this, [this] {
        m_popoverView->refreshWidth();
        m_viewer->setVisible(true);
        m_viewer->sync();
        QList<CameraSource> shown;
        if (const auto& single = m_viewer->single().source())
            shown.append(*single);
        for (const Viewer::Tile& tile : m_viewer->tiles())
            shown.append(tile.source);
        askToUnlock(shown);
    });
    connect(m_popover, &PopoverWindow::didClose, this, [this] {
        m_viewer->setVisible(false);
        m_viewer->sync();
    });
    connect(m_popover, &PopoverWindow::closedByPress, this, &AppDelegate::popoverClosedByPress);
    m_popover->installEventFilter(this);
    // A panel can start late at login: only a tray that has not shown up by then counts as none.
    m_trayWait.start(m_services.durations.trayWait);
    m_tray->show();

    m_pins->restore();
    const auto delay = m_services.durations.launchAction;
    if (open)
        QTimer::singleShot(delay, this, &AppDelegate::showPopover);
    if (settings)
        QTimer::singleShot(delay, this, &AppDelegate::openSettings);
    if (!pins.isEmpty())
        QTimer::singleShot(delay, this, [this, pins] {
            for (const QUuid& id : pins)
                pin(id);
        });
}

void AppDelegate::handleArguments(const QStringList& arguments)
{
    const bool settings = arguments.contains(QStringLiteral("--settings"));
    const QList<QUuid> pins = SingleInstance::pinnedIDs(arguments);
    // A plain second launch (for example from the application menu) shows the cameras.
    if (arguments.contains(QStringLiteral("--open")) || (!settings && pins.isEmpty()))
        showPopover();
    if (settings)
        openSettings();
    for (const QUuid& id : pins)
        pin(id);
}

void AppDelegate::terminate()
{
    // The pinned cameras stay pinned for the next start.
    m_pins->closeAll();
    if (m_popover)
        m_popover->hide();
    m_viewer->setVisible(false);
    m_viewer->sync();
}

void AppDelegate::popoverClosedByPress(const QPoint& at, Qt::MouseButton button,
                                       Qt::KeyboardModifiers modifiers)
{
    // The open panel takes the press that would have reached the icon. A left click there only
    // closes the panel; a right click (or Control-click) still asks for the menu, once the
    // panel has let go of the pointer.
    const bool menuGesture =
        button == Qt::RightButton || (button == Qt::LeftButton && modifiers.testFlag(Qt::ControlModifier));
    const QRect icon = iconGeometry();
    if (menuGesture && !icon.isEmpty() && icon.contains(at))
        QMetaObject::invokeMethod(this, &AppDelegate::showMenu, Qt::QueuedConnection);
}

void AppDelegate::addShortcuts(QWidget* window)
{
    // Shortcuts of a menu's own items do not work while it is open as a pop-up: the menu gets
    // shortcuts of its own.
    const auto closeMenu = [window] {
        if (auto* menu = qobject_cast<QMenu*>(window))
            menu->close();
    };
    auto* settings = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), window);
    connect(settings, &QShortcut::activated, this, [this, closeMenu] {
        closeMenu();
        openSettings();
    });
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), window);
    connect(quit, &QShortcut::activated, this, [this, closeMenu] {
        closeMenu();
        this->quit();
    });
}

void AppDelegate::addCamera()
{
    openSettings();
    auto* window = qobject_cast<SettingsWindow*>(m_settingsWindow);
    if (!window)
        return;
    // A pop-up opened before the window has the keyboard closes again as the application goes
    // inactive on the way (the tray menu or the popover that asked for it has just closed): the add
    // menu opens once the window is active.
    QPointer<SettingsWindow> shown(window);
    const auto popUp = [shown] {
        if (shown && shown->isVisible())
            shown->showAddMenu();
    };
    if (window->isActiveWindow()) {
        QMetaObject::invokeMethod(this, popUp, Qt::QueuedConnection);
        return;
    }
    delete m_addWhenActive;
    m_addWhenActive = new QObject(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, m_addWhenActive,
            [this, shown, popUp](QWindow* focus) {
                if (!shown || !focus || focus != shown->windowHandle())
                    return;
                disconnect(qApp, &QGuiApplication::focusWindowChanged, m_addWhenActive, nullptr);
                m_addWhenActive->deleteLater();
                QMetaObject::invokeMethod(this, popUp, Qt::QueuedConnection);
            });
}

void AppDelegate::quit()
{
    terminate();
    emit quitRequested();
}

QRect AppDelegate::iconGeometry() const { return m_tray ? m_tray->geometry() : QRect(); }

QRect AppDelegate::anchor() const
{
    if (const QRect icon = iconGeometry(); !icon.isEmpty())
        return icon;
    return m_hostPoint ? QRect(*m_hostPoint, QSize(1, 1)) : QRect();
}

QString AppDelegate::noTrayNotice()
{
    return QStringLiteral(
        "No system tray here, so Vistrel shows no icon. On GNOME, install the AppIndicator extension.");
}

void AppDelegate::trayPresenceChanged(bool present)
{
    if (!present) {
        // A tray that goes away after it showed the icon is mostly a panel restarting: it has the
        // same time to come back as a panel that starts late, then Vistrel works without it.
        if (m_trayState == TrayState::Present) {
            m_trayState = TrayState::Waiting;
            m_trayWait.start(m_services.durations.trayWait);
        }
        return;
    }
    if (m_trayState == TrayState::Present)
        return;
    const bool wasMissing = m_trayState == TrayState::Missing;
    m_trayState = TrayState::Present;
    m_trayWait.stop();
    if (wasMissing)
        if (auto* window = qobject_cast<SettingsWindow*>(m_settingsWindow))
            window->setNotice({});
}

void AppDelegate::trayWaitEnded()
{
    if (m_trayState != TrayState::Waiting || !m_popover)
        return;
    m_trayState = TrayState::Missing;
    // An open popover ("--open") comes back as an ordinary window in front of the settings.
    const bool reopen = m_popover->isVisible();
    openSettings();
    if (auto* window = qobject_cast<SettingsWindow*>(m_settingsWindow))
        window->setNotice(noTrayNotice());
    if (reopen)
        showPopover();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && m_trayState == TrayState::Missing)
        // Once whatever replaces the window (the settings after the popover) is up.
        QMetaObject::invokeMethod(this, &AppDelegate::quitIfNoWindowLeft, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void AppDelegate::quitIfNoWindowLeft()
{
    if (m_trayState != TrayState::Missing)
        return;
    const bool popover = m_popover && m_popover->isVisible();
    const bool settings = m_settingsWindow && m_settingsWindow->isVisible();
    if (!popover && !settings && m_pins->windows().isEmpty())
        quit();
}

void AppDelegate::activateAt(const QPoint& at)
{
    m_hostPoint = at.isNull() ? QCursor::pos() : at;
    if (!m_popover)
        return;
    if (m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    // The press that closed the open panel on its way to the host's icon: the same click.
    if (m_popover->justClosedByPressAt(QRect()))
        return;
    showPopover();
}

void AppDelegate::contextMenuAt(const QPoint& at)
{
    m_hostPoint = at.isNull() ? QCursor::pos() : at;
    if (m_popover)
        m_popover->close();
    showMenuAt(*m_hostPoint);
}

void AppDelegate::statusItemClicked(QSystemTrayIcon::ActivationReason reason)
{
    if (!m_popover)
        return;
    switch (reason) {
    case QSystemTrayIcon::Context: showMenu(); return;
    case QSystemTrayIcon::Trigger: break;
    default: return;
    }
    if (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) {
        showMenu();
        return;
    }
    if (m_popover->isVisible()) {
        m_popover->close();
        return;
    }
    // The press on the icon that closed the open panel is the same click: leave it closed.
    if (m_popover->justClosedByPressAt(iconGeometry()))
        return;
    showPopover();
}

void AppDelegate::showPopover()
{
    if (!m_popover || m_popover->isVisible())
        return;
    // A panel at the icon where a tray shows it (or is about to), else an ordinary window: a
    // panel that any click closes, with no icon to open it again, would leave the user nothing.
    const bool trayAhead = m_trayState == TrayState::Waiting && m_tray && m_tray->trayAvailable();
    m_popover->setWindowed(m_trayState == TrayState::Missing ||
                           (m_trayState == TrayState::Waiting && !trayAhead));
    if (m_popover->windowed())
        m_popover->showWindowed();
    else
        m_popover->showAnchored(anchor());
}

QMenu* AppDelegate::buildMenu()
{
    auto* menu = new QMenu;
    if (!m_menuStyle) {
        m_menuStyle = new MenuStyle(QStyleFactory::create(QApplication::style()->name()));
        m_menuStyle->setParent(this);
    }
    menu->setStyle(m_menuStyle);
    const QColor tint = menu->palette().color(QPalette::WindowText);
    const bool single = m_viewer->mode() == Viewer::Mode::Single;
    const std::optional<CameraSource> selected = m_store.selected();

    for (const CameraSource& source : m_store.sources()) {
        QAction* item =
            menu->addAction(Symbols::icon(SourceKinds::symbol(source.kind), tint), menuText(source.name));
        item->setData(QVariant::fromValue(source.id));
        item->setCheckable(true);
        item->setChecked(single && selected && selected->id == source.id);
        connect(item, &QAction::triggered, this, [this, item] { pickSource(item->data()); });
    }
    if (selected) {
        QAction* pinItem = menu->addAction(Symbols::icon(QStringLiteral("pin"), tint),
                                           menuText(QStringLiteral("Pin ") + selected->name));
        const QUuid id = selected->id;
        connect(pinItem, &QAction::triggered, this, [this, id] { pin(id); });
    }
    // The camera list ends with the way to add one, also while it is empty.
    QAction* add = menu->addAction(QStringLiteral("Add Camera\u2026"));
    connect(add, &QAction::triggered, this, &AppDelegate::addCamera);
    menu->addSeparator();

    QAction* grid = menu->addAction(Symbols::icon(QStringLiteral("square.grid.2x2"), tint),
                                    QStringLiteral("Multi-camera view"));
    grid->setCheckable(true);
    grid->setChecked(!single);
    connect(grid, &QAction::triggered, this, &AppDelegate::showGrid);
    menu->addSeparator();

    QAction* settings = menu->addAction(QStringLiteral("Settings\u2026"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &AppDelegate::openSettings);
    menu->addSeparator();

    QAction* quit = menu->addAction(QStringLiteral("Quit Vistrel"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, this, &AppDelegate::quit, Qt::QueuedConnection);
    return menu;
}

void AppDelegate::showMenu()
{
    const QRect icon = iconGeometry();
    if (!icon.isEmpty())
        showMenuAt(QPoint(icon.left(), icon.bottom() + 1 + 4));
    else
        showMenuAt(m_hostPoint.value_or(QCursor::pos()));
}

void AppDelegate::showMenuAt(const QPoint& at)
{
    delete m_menu;
    m_menu = buildMenu();
    addShortcuts(m_menu);
    // Gone once closed; actions run before the deferred deletion.
    connect(m_menu, &QMenu::aboutToHide, m_menu, &QObject::deleteLater);
    // At a bottom panel the menu opens above the point, not pushed up over it.
    QPoint topLeft = at;
    if (QScreen* screen = QGuiApplication::screenAt(at)) {
        const int height = m_menu->sizeHint().height();
        if (at.y() + height > screen->geometry().bottom() + 1 && at.y() - height >= screen->geometry().top())
            topLeft.setY(at.y() - height);
    }
    m_menu->popup(topLeft);
}

void AppDelegate::pickSource(const QVariant& id)
{
    if (id.typeId() != QMetaType::QUuid)
        return;
    m_store.setSelectedID(id.value<QUuid>());
    m_viewer->setMode(Viewer::Mode::Single);
    showPopover();
}

void AppDelegate::pin(const QUuid& id)
{
    if (m_popover)
        m_popover->close();
    m_pins->pin(id);
}

void AppDelegate::showGrid()
{
    m_viewer->setMode(Viewer::Mode::Grid);
    showPopover();
}

void AppDelegate::openSettings()
{
    if (m_popover)
        m_popover->close();
    if (!m_settingsWindow) {
        // Created once, then only hidden and shown again; it keeps its own place and size.
        auto* window =
            new SettingsWindow(SettingsEnvironment{m_store, m_keychain, m_settings, m_services, m_loginItem});
        window->setWindowIcon(Symbols::appIcon());
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->installEventFilter(this);
        addShortcuts(window);
        connect(window, &SettingsWindow::popoverWidthChanged, this, [this] {
            if (m_popoverView)
                m_popoverView->refreshWidth();
        });
        m_settingsWindow = window;
    }
    m_settingsWindow->show();
    m_settingsWindow->setWindowState(m_settingsWindow->windowState() & ~Qt::WindowMinimized);
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    askToUnlock(m_store.sources());
}

void AppDelegate::askToUnlock(const QList<CameraSource>& sources) const
{
    QStringList accounts;
    for (const CameraSource& source : sources)
        accounts.append(canonicalText(source.id));
    m_keychain.requestUnlock(accounts);
}
