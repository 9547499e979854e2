/*
 * Plays the StatusNotifier watcher on the given bus and acts on the newest registered item.
 * start() exports the object and claims the name; registrations then arrive as D-Bus calls and are
 * kept as "service/path" strings. Clicks and property reads split the last string again to address
 * a call to that item. With no item registered, clicks do nothing and property reads give an
 * invalid QVariant.
 */
#include "StatusNotifierHost.h"

#include <QDBusVariant>

namespace {
const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// "service/path" split into its service and its object path.
std::pair<QString, QString> splitItem(const QString& item)
{
    // The first slash starts the path, as a bus name holds none: ":1.7/StatusNotifierItem" gives
    // ":1.7" and "/StatusNotifierItem".
    const qsizetype slash = item.indexOf(u'/');
    return {item.left(slash), item.mid(slash)};
}
} // namespace

StatusNotifierHost::StatusNotifierHost(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
}

StatusNotifierHost::~StatusNotifierHost() { stop(); }

bool StatusNotifierHost::start()
{
    if (m_running)
        return true;
    // The object is exported before the name is claimed, so a client that sees the name appear can
    // already call it. If the name is refused, the export is undone and start() can be tried
    // again.
    if (!m_bus.registerObject(kPath, this,
                              QDBusConnection::ExportScriptableSlots |
                                  QDBusConnection::ExportScriptableSignals |
                                  QDBusConnection::ExportAllProperties))
        return false;
    if (!m_bus.registerService(kService)) {
        m_bus.unregisterObject(kPath);
        return false;
    }
    m_running = true;
    // Only the current items are forgotten; m_registrations keeps its entries across restarts.
    m_items.clear();
    emit StatusNotifierHostRegistered();
    return true;
}

void StatusNotifierHost::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    m_items.clear();
}

void StatusNotifierHost::RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
{
    // Items give their bus name (their object then is /StatusNotifierItem) or their object path.
    const QString item = service.startsWith(u'/') ? message.service() + service
                                                  : service + QStringLiteral("/StatusNotifierItem");
    m_registrations.append(item);
    // An item that registers again moves to the end instead of appearing twice, which makes it the
    // newest one for callItem() and itemProperty().
    m_items.removeAll(item);
    m_items.append(item);
    emit StatusNotifierItemRegistered(item);
}

void StatusNotifierHost::RegisterStatusNotifierHost(const QString&) {}

void StatusNotifierHost::callItem(const QString& method, const QPoint& at)
{
    if (m_items.isEmpty())
        return;
    const auto [service, path] = splitItem(m_items.last());
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, kItemInterface, method);
    call << at.x() << at.y();
    m_bus.call(call, QDBus::NoBlock);
}

void StatusNotifierHost::activate(const QPoint& at) { callItem(QStringLiteral("Activate"), at); }

void StatusNotifierHost::contextMenu(const QPoint& at) { callItem(QStringLiteral("ContextMenu"), at); }

QVariant StatusNotifierHost::itemProperty(const QString& name) const
{
    if (m_items.isEmpty())
        return {};
    const auto [service, path] = splitItem(m_items.last());
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kItemInterface << name;
    // Blocks the calling thread for up to 5 s; an error reply or a timeout ends as an invalid
    // QVariant.
    const QDBusMessage reply = m_bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}
