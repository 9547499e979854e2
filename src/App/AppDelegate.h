#pragma once

#include "Platform/LoginItem.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUuid>

#include <optional>

struct CameraSource;
struct CommandLine;
class Desktop;
class Keychain;
class PopoverView;
class PopoverWindow;
class MenuStyle;
class PinBoard;
class QMenu;
class Settings;
class SourceStore;
struct StreamServices;
class TrayIcon;
class Viewer;

// The application shell: the tray icon, the popover under it, the camera menu and the
// settings window. It tells the viewer when the popover's content is on screen, so cameras
// run only while it is. Lives for the whole process; main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(SourceStore& store, Settings& settings, const Keychain& keychain, StreamServices& services,
                Desktop& desktop, LoginItem loginItem, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Puts up the tray icon and the popover and pins again the cameras pinned last time, then
    // runs the command line's actions shortly after.
    void launch(bool open, bool settings, const QList<QUuid>& pins = {});
    // Arguments handed over by a second launch: it asks to show the popover or the settings.
    void handleArguments(const QStringList& arguments);
    // Stops every camera before the process ends.
    void terminate();
    // "Quit Vistrel": stops every camera and asks to end the process, whatever window is open.
    void quit();

    // A click on the icon in an XEmbed tray.
    void statusItemClicked(QSystemTrayIcon::ActivationReason reason);
    // A StatusNotifier host's left click and context-menu request, at the host's point (a null
    // point: the host gave none, the pointer's position stands in).
    void activateAt(const QPoint& at);
    void contextMenuAt(const QPoint& at);
    // Whether a tray shows the icon. Without one for the tray wait after launch, or for as long
    // after a tray went away, Vistrel works from ordinary windows; a tray that appears later
    // takes over.
    void trayPresenceChanged(bool present);
    bool trayMissing() const { return m_trayState == TrayState::Missing; }
    // The settings window's line at its top while no tray shows the icon.
    static QString noTrayNotice();

    void showPopover();
    void showMenu();
    // The camera menu as it would show now; the caller owns it.
    QMenu* buildMenu();
    void pickSource(const QVariant& id);
    void showGrid();
    // Keeps the camera in a pinned window (the popover closes: it is on screen there now).
    void pin(const QUuid& id);
    void openSettings();
    // The settings window with its add menu open: the empty states' "Add Camera…".
    void addCamera();

    Viewer& viewer() const { return *m_viewer; }
    PopoverWindow* popover() const { return m_popover; }
    PopoverView* popoverView() const { return m_popoverView; }
    TrayIcon* trayIcon() const { return m_tray; }
    PinBoard& pins() const { return *m_pins; }
    QWidget* settingsWindow() const { return m_settingsWindow; }

signals:
    // The process should end now (main ends the event loop).
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class TrayState { Waiting, Present, Missing };

    QRect iconGeometry() const;
    // Where the popover and the menu open: the XEmbed icon, else the point of the host's last
    // click; empty when neither is known.
    QRect anchor() const;
    void showMenuAt(const QPoint& at);
    void trayWaitEnded();
    // While no tray shows the icon, closing the last window of Vistrel ends it.
    void quitIfNoWindowLeft();
    // Cameras are coming on screen: if the keyring holding their tokens is locked, ask once to
    // unlock it, without waiting (their controllers restart once it is).
    void askToUnlock(const QList<CameraSource>& sources) const;
    // Ctrl+, (settings) and Ctrl+Q (quit) while a window of ours has the keyboard.
    void addShortcuts(QWidget* window);
    void popoverClosedByPress(const QPoint& at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

    SourceStore& m_store;
    Settings& m_settings;
    const Keychain& m_keychain;
    StreamServices& m_services;
    Desktop& m_desktop;
    const LoginItem m_loginItem;
    Viewer* m_viewer;
    PopoverView* m_popoverView = nullptr;
    PopoverWindow* m_popover = nullptr;
    TrayIcon* m_tray = nullptr;
    TrayState m_trayState = TrayState::Waiting;
    QTimer m_trayWait;
    std::optional<QPoint> m_hostPoint;
    QPointer<QMenu> m_menu;
    MenuStyle* m_menuStyle = nullptr; // shows the current camera's check mark beside its kind icon
    QWidget* m_settingsWindow = nullptr;
    // Waits for the settings window to become active, to open its add menu then.
    QPointer<QObject> m_addWhenActive;
    PinBoard* m_pins;
};
