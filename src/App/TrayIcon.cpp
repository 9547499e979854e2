#include "App/TrayIcon.h"

#include "App/StatusNotifierItem.h"

#include <QIcon>

namespace {
constexpr int kPollMs = 1000;
constexpr int kFallbackMs = 3000;
} // namespace

TrayIcon::TrayIcon(QDBusConnection bus, const QIcon& icon, const QString& title, QObject* parent)
    : QObject(parent)
    , m_icon(icon)
    , m_title(title)
    , m_item(new StatusNotifierItem(std::move(bus), icon.pixmap(48, 48).toImage(), title, this))
{
    connect(m_item, &StatusNotifierItem::activated, this, &TrayIcon::activatedAt);
    connect(m_item, &StatusNotifierItem::contextMenuRequested, this, &TrayIcon::contextMenuAt);
    connect(m_item, &StatusNotifierItem::hostAvailableChanged, this, &TrayIcon::follow);
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &TrayIcon::checkPresence);
    m_fallback.setSingleShot(true);
    m_fallback.setInterval(kFallbackMs);
    connect(&m_fallback, &QTimer::timeout, this, &TrayIcon::showXEmbed);
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::show()
{
    m_shown = true;
    m_item->start();
    follow();
}

bool TrayIcon::usesStatusNotifier() const { return m_item->hostAvailable(); }

QRect TrayIcon::geometry() const
{
    return m_tray && m_tray->isVisible() && !usesStatusNotifier() ? m_tray->geometry() : QRect();
}

void TrayIcon::follow()
{
    if (!m_shown)
        return;
    if (usesStatusNotifier()) {
        m_fallback.stop();
        m_usedStatusNotifier = true;
        // Qt's icon would show a second one, over D-Bus or in an XEmbed tray.
        if (m_tray)
            m_tray->hide();
    } else if (m_tray || !m_usedStatusNotifier) {
        showXEmbed();
    } else if (!m_fallback.isActive()) {
        m_fallback.start();
    }
    checkPresence();
}

void TrayIcon::showXEmbed()
{
    if (usesStatusNotifier())
        return;
    if (!m_tray) {
        // Made only while no StatusNotifier host is registered: Qt chooses between its own
        // StatusNotifier item and the XEmbed tray once, when the icon is made.
        if (m_item->hostRegisteredNow())
            return;
        m_tray = new QSystemTrayIcon(m_icon, this);
        m_tray->setToolTip(m_title);
        connect(m_tray, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    }
    m_tray->show();
    checkPresence();
}

void TrayIcon::checkPresence()
{
    const bool present = usesStatusNotifier() || (m_tray && QSystemTrayIcon::isSystemTrayAvailable() &&
                                                  !m_tray->geometry().isEmpty());
    if (present)
        m_poll.stop();
    else if (!m_poll.isActive())
        m_poll.start();
    if (present == m_present)
        return;
    m_present = present;
    emit presenceChanged(present);
}
