#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPoint>
#include <QStringList>
#include <QVariant>

// A panel's StatusNotifier watcher and host on a test's own session bus: it records every item
// that registers and clicks the newest one as a panel does. Its properties are in its
// introspection data, where Qt reads them. start() and stop() are a panel starting and ending.
class StatusNotifierHost : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    explicit StatusNotifierHost(QDBusConnection bus, QObject* parent = nullptr);
    ~StatusNotifierHost() override;

    // Takes the watcher's name; false when the bus refused it.
    bool start();
    void stop();

    // Every registration since the host was made, as "service/path", in order.
    QStringList registrations() const { return m_registrations; }
    QStringList registeredItems() const { return m_items; }
    bool isHostRegistered() const { return m_running; }
    int protocolVersion() const { return 0; }

    // A click of the panel on the newest item, at a point in screen coordinates. Does not wait
    // for the item's answer.
    void activate(const QPoint& at);
    void contextMenu(const QPoint& at);
    // A property of the newest item, read over the bus; invalid when it has none.
    QVariant itemProperty(const QString& name) const;

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message);
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString& service);

signals:
    Q_SCRIPTABLE void StatusNotifierItemRegistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierItemUnregistered(const QString& item);
    Q_SCRIPTABLE void StatusNotifierHostRegistered();
    Q_SCRIPTABLE void StatusNotifierHostUnregistered();

private:
    void callItem(const QString& method, const QPoint& at);

    QDBusConnection m_bus;
    QStringList m_registrations;
    QStringList m_items;
    bool m_running = false;
};
