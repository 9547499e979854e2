#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>

class QDBusServiceWatcher;

// The tray icon as a StatusNotifier item on the session bus, for the panels that host icons over
// D-Bus (KDE Plasma, GNOME's AppIndicator extension, most Wayland panels). It exports no menu, so
// hosts ask for the context menu; both clicks come with the point where the host wants the popup,
// which Qt's own tray icon drops. It registers with the watcher whenever one appears (a panel that
// restarts) and says whether a host shows it. Main thread only.
class StatusNotifierItem : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category CONSTANT)
    Q_PROPERTY(QString Id READ id CONSTANT)
    Q_PROPERTY(QString Title READ title CONSTANT)
    Q_PROPERTY(QString Status READ status CONSTANT)
    Q_PROPERTY(int WindowId READ windowId CONSTANT)
    Q_PROPERTY(QString IconThemePath READ emptyText CONSTANT)
    Q_PROPERTY(QString IconName READ emptyText CONSTANT)
    Q_PROPERTY(StatusNotifierItem::Pixmaps IconPixmap READ iconPixmap CONSTANT)
    Q_PROPERTY(QString OverlayIconName READ emptyText CONSTANT)
    Q_PROPERTY(StatusNotifierItem::Pixmaps OverlayIconPixmap READ noPixmaps CONSTANT)
    Q_PROPERTY(QString AttentionIconName READ emptyText CONSTANT)
    Q_PROPERTY(StatusNotifierItem::Pixmaps AttentionIconPixmap READ noPixmaps CONSTANT)
    Q_PROPERTY(QString AttentionMovieName READ emptyText CONSTANT)
    Q_PROPERTY(StatusNotifierItem::ToolTip ToolTip READ toolTip CONSTANT)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu CONSTANT)

public:
    // One picture of the icon: width, height and ARGB32 pixels in network byte order.
    struct Pixmap {
        int width = 0;
        int height = 0;
        QByteArray data;
    };
    using Pixmaps = QList<Pixmap>;
    struct ToolTip {
        QString iconName;
        Pixmaps icon;
        QString title;
        QString text;
    };

    StatusNotifierItem(QDBusConnection bus, const QImage& icon, const QString& title,
                       QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Exports the item and registers it with the watcher, now and whenever a watcher appears.
    void start();
    // Whether a watcher with a host is on the bus, as its last answer said: then a panel shows the
    // item.
    bool hostAvailable() const { return m_hostAvailable; }
    // Asks the watcher whether a host is registered, without waiting for the answer, which
    // hostChecked() brings (a watcher that does not answer within a second counts as none).
    // False when there is no bus to ask.
    bool lookUp();
    // A look-up is on its way: until its answer, hostAvailable() is what the last one said.
    bool lookingUp() const { return m_lookingUp; }

    // The point of `screens` nearest to (x, y); a null point when there is no screen.
    static QPoint nearestOnScreens(int x, int y, const QList<QRect>& screens);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("vistrel"); }
    QString title() const { return m_title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString emptyText() const { return {}; }
    Pixmaps iconPixmap() const { return m_pixmaps; }
    Pixmaps noPixmaps() const { return {}; }
    ToolTip toolTip() const { return {QString(), m_pixmaps, m_title, QString()}; }
    bool itemIsMenu() const { return false; }

public slots:
    // Called by the host over D-Bus.
    Q_SCRIPTABLE void Activate(int x, int y);
    Q_SCRIPTABLE void SecondaryActivate(int x, int y);
    Q_SCRIPTABLE void ContextMenu(int x, int y);
    Q_SCRIPTABLE void Scroll(int delta, const QString& orientation);

signals:
    // To the host: nothing of the item ever changes after it is exported.
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString& status);

    // To the shell: a left click, and the context-menu request, at a point in screen
    // coordinates, brought onto the nearest screen (a null point when the host gave none).
    void activated(const QPoint& at);
    void contextMenuRequested(const QPoint& at);
    // After every answer of the watcher, and when it leaves the bus.
    void hostChecked(bool available);

private slots:
    void onHostRegistered();

private:
    // A host's point on the screens, or a null point when it gave none.
    static QPoint hostPoint(int x, int y);
    void registerWithWatcher();
    void watcherLeft();

    QDBusConnection m_bus;
    QString m_title;
    Pixmaps m_pixmaps;
    QString m_serviceName;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_exported = false;
    bool m_hostAvailable = false;
    bool m_lookingUp = false;
    quint64 m_lookups = 0; // only the newest look-up's answer counts
};

Q_DECLARE_METATYPE(StatusNotifierItem::Pixmap)
Q_DECLARE_METATYPE(StatusNotifierItem::ToolTip)

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierItem::Pixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierItem::Pixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierItem::ToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierItem::ToolTip& tip);
