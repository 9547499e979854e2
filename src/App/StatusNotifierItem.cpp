/*
 * Puts a tray item on the session bus and tracks whether a host shows it. start() exports the
 * object, then announces it to the watcher, and lookUp() asks whether a host is registered; the
 * answer sets m_hostAvailable and goes out through hostChecked(). A watcher appearing or a host
 * coming or going leads to a fresh look-up, while a watcher leaving settles the answer at once.
 * Clicks arrive as host calls, whose raw coordinates are brought onto a screen before they are
 * passed on.
 */
#include "App/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QScreen>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// A watcher that does not answer within this time is taken as absent.
constexpr int kCallTimeoutMs = 1000;

// Stores each pixel as A, R, G, B bytes whatever the machine's byte order: opaque red, 0xffff0000,
// becomes ff ff 00 00. A 22 by 22 image takes 22 * 22 * 4 = 1936 bytes.
StatusNotifierItem::Pixmap pixmapOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierItem::Pixmap pixmap{argb.width(), argb.height(), {}};
    pixmap.data.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* out = reinterpret_cast<uchar*>(pixmap.data.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x, out += 4)
            qToBigEndian(line[x], out);
    }
    return pixmap;
}

} // namespace

// The member order fixes the D-Bus type, (iiay), and operator>> must read in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierItem::Pixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierItem::Pixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.data;
    argument.endStructure();
    return argument;
}

// Marshals as (sa(iiay)ss); the nested list relies on the Pixmap operators above.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierItem::ToolTip& tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.icon << tip.title << tip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierItem::ToolTip& tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.icon >> tip.title >> tip.text;
    argument.endStructure();
    return argument;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QImage& icon, const QString& title,
                                       QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_title(title)
{
    qDBusRegisterMetaType<Pixmap>();
    qDBusRegisterMetaType<Pixmaps>();
    qDBusRegisterMetaType<ToolTip>();
    // Hosts pick the size closest to their panel's.
    for (const int side : {16, 22, 32, 48})
        if (!icon.isNull())
            m_pixmaps.append(
                pixmapOf(icon.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (m_exported) {
        m_bus.unregisterObject(kItemPath);
        m_bus.unregisterService(m_serviceName);
    }
}

// Returns once the question is sent. Its answer is reported unless a newer look-up or the
// watcher's leaving overtakes it.
bool StatusNotifierItem::lookUp()
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherInterface << QStringLiteral("IsStatusNotifierHostRegistered");
    const quint64 lookup = ++m_lookups;
    m_lookingUp = true;
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(get, kCallTimeoutMs), this);
    connect(
        call, &QDBusPendingCallWatcher::finished, this, [this, lookup](QDBusPendingCallWatcher* answered) {
            answered->deleteLater();
            // With look-ups 1 and 2 under way, m_lookups is 2: answer 1 is dropped here and
            // m_lookingUp stays true until answer 2.
            if (lookup != m_lookups)
                return;
            m_lookingUp = false;
            const QDBusMessage reply = answered->reply();
            // An error, which a timeout also yields, or an empty reply counts as no host. Get
            // wraps the property's value in a variant, hence the unwrapping.
            m_hostAvailable = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                              reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
            emit hostChecked(m_hostAvailable);
        });
    return true;
}

void StatusNotifierItem::watcherLeft()
{
    // Whatever a look-up still on its way would say, the watcher is gone.
    ++m_lookups;
    // The outdated answer returns before it would clear this flag, so it is cleared here.
    m_lookingUp = false;
    m_hostAvailable = false;
    emit hostChecked(false);
}

void StatusNotifierItem::start()
{
    if (m_exported || !m_bus.isConnected())
        return;
    // The name hosts know items by: one per process.
    m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid());
    m_bus.registerService(m_serviceName);
    // Exported before the watcher hears of it, since a host may read the properties at once. Only
    // the slots and signals marked Q_SCRIPTABLE are reachable.
    m_exported = m_bus.registerObject(kItemPath, this,
                                      QDBusConnection::ExportScriptableSlots |
                                          QDBusConnection::ExportScriptableSignals |
                                          QDBusConnection::ExportAllProperties);
    if (!m_exported)
        return;

    m_watcher = new QDBusServiceWatcher(
        kWatcherService, m_bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &StatusNotifierItem::watcherLeft);
    // A D-Bus signal has no connect of its own but this one, by the receiver's slot name.
    m_bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
                  QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(onHostRegistered()));
    // A host leaving also asks anew instead of assuming none, as another host may still be
    // registered.
    m_bus.connect(kWatcherService, kWatcherPath, kWatcherInterface,
                  QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(onHostRegistered()));
    // A watcher already on the bus triggers no serviceRegistered, so the first registration is
    // made directly.
    registerWithWatcher();
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherInterface,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // The reply is not awaited; when no watcher answers, the look-up that follows reports no host.
    m_bus.call(call, QDBus::NoBlock);
    lookUp();
}

void StatusNotifierItem::onHostRegistered() { lookUp(); }

// Clamps the point into each screen and keeps the smallest |dx| + |dy|; a tie keeps the earlier
// screen. For two 1920 by 1080 screens side by side from (0, 0), the point (2000, 1200) gives
// (1919, 1079) at distance 202 and (2000, 1079) at 121, so the second wins.
QPoint StatusNotifierItem::nearestOnScreens(int x, int y, const QList<QRect>& screens)
{
    std::optional<QPoint> nearest;
    qint64 nearestDistance = 0;
    for (const QRect& screen : screens) {
        // An empty rectangle has right() below left() or bottom() below top(), and std::clamp is
        // undefined when its bounds are reversed.
        if (screen.isEmpty())
            continue;
        const QPoint point(std::clamp(x, screen.left(), screen.right()),
                           std::clamp(y, screen.top(), screen.bottom()));
        // Each difference is below 2^32, so their sum fits.
        const qint64 distance = std::abs(qint64(x) - point.x()) + std::abs(qint64(y) - point.y());
        if (!nearest || distance < nearestDistance) {
            nearest = point;
            nearestDistance = distance;
        }
    }
    return nearest.value_or(QPoint());
}

QPoint StatusNotifierItem::hostPoint(int x, int y)
{
    // (0, 0) is a host's way of giving no point.
    if (x == 0 && y == 0)
        return {};
    // Any other pair is any two numbers another process sent: they are brought onto a screen
    // before anything computes with them.
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    return nearestOnScreens(x, y, screens);
}

void StatusNotifierItem::Activate(int x, int y) { emit activated(hostPoint(x, y)); }

// Accepted and ignored, so that a host's call gets a normal reply rather than an unknown-method
// error.
void StatusNotifierItem::SecondaryActivate(int, int) {}

void StatusNotifierItem::ContextMenu(int x, int y) { emit contextMenuRequested(hostPoint(x, y)); }

void StatusNotifierItem::Scroll(int, const QString&) {}
