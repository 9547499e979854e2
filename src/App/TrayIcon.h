#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>

class StatusNotifierItem;

// The tray icon wherever the desktop hosts one: a StatusNotifier item while a host is registered
// on the session bus, otherwise Qt's icon in an XEmbed tray. It follows hosts that come and go
// (a panel restarting or starting late) and says whether any tray shows the icon. Main thread only.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(QDBusConnection bus, const QIcon& icon, const QString& title, QObject* parent = nullptr);
    ~TrayIcon() override;

    void show();
    // A tray shows the icon now.
    bool present() const { return m_present; }
    // The desktop has a tray that shows the icon or is about to (its host is known, or still
    // being asked for).
    bool trayAvailable() const;
    bool usesStatusNotifier() const;
    // The XEmbed icon's rectangle on the screen; empty for a StatusNotifier item, whose host gives
    // a point with every click instead.
    QRect geometry() const;

signals:
    // A click on the XEmbed icon.
    void activated(QSystemTrayIcon::ActivationReason reason);
    // A StatusNotifier host's left click and context-menu request, at its point in screen
    // coordinates (a null point when it gave none).
    void activatedAt(const QPoint& at);
    void contextMenuAt(const QPoint& at);
    void presenceChanged(bool present);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the icon where it can show now: the StatusNotifier host if there is one, else the XEmbed tray.
    void follow();
    void showXEmbed();
    void watchXEmbed();
    void checkPresence();

    QIcon m_icon;
    QString m_title;
    StatusNotifierItem* m_item;
    QSystemTrayIcon* m_tray = nullptr;
    // Qt says nothing when an XEmbed tray embeds its icon: looked at while no tray shows it.
    QTimer m_poll;
    // A StatusNotifier host that goes away is mostly a panel restarting: the XEmbed icon waits
    // this long for it to come back.
    QTimer m_fallback;
    bool m_shown = false;
    bool m_usedStatusNotifier = false;
    bool m_fallbackDue = false; // the host is gone for longer than the fallback's wait
    bool m_present = false;
};
