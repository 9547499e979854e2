#include "App/TrayIcon.h"

#include "App/StatusNotifierItem.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QWidget>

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
    connect(m_item, &StatusNotifierItem::hostChecked, this, &TrayIcon::follow);
    m_poll.setInterval(kPollMs);
    connect(&m_poll, &QTimer::timeout, this, &TrayIcon::checkPresence);
    m_fallback.setSingleShot(true);
    m_fallback.setInterval(kFallbackMs);
    connect(&m_fallback, &QTimer::timeout, this, [this] {
        // The host has not come back: the XEmbed icon, once the bus confirms that none is there.
        m_fallbackDue = true;
        if (!m_item->lookUp())
            follow();
    });
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::show()
{
    // Set before start(), which can emit hostAvailableChanged while it runs; follow() would ignore
    // that signal otherwise. With no host nothing is emitted, hence the direct call afterwards.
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
        m_fallbackDue = false;
        m_usedStatusNotifier = true;
        // Qt's icon would show a second one, over D-Bus or in an XEmbed tray.
        if (m_tray)
            m_tray->hide();
    } else if (m_tray || !m_usedStatusNotifier || m_fallbackDue) {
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
        // Made only once the bus has said that no StatusNotifier host is registered: Qt chooses
        // between its own StatusNotifier item and the XEmbed tray once, when the icon is made.
        // The answer of a look-up on its way runs follow() again.
        if (m_item->lookingUp())
            return;
        m_tray = new QSystemTrayIcon(m_icon, this);
        m_tray->setToolTip(m_title);
        connect(m_tray, &QSystemTrayIcon::activated, this, &TrayIcon::activated);
    }
    m_tray->show();
    checkPresence();
}

bool TrayIcon::trayAvailable() const
{
    return usesStatusNotifier() || m_item->lookingUp() || QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::watchXEmbed()
{
    // Qt says nothing either when an XEmbed tray goes away: it hides the icon's own window then.
    // That window is Qt's; it is found among the top-level widgets by its class.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QSystemTrayIconSys"))
            widget->installEventFilter(this);
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Hide && m_present)
        // Once Qt is done with the window.
        QMetaObject::invokeMethod(this, &TrayIcon::checkPresence, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void TrayIcon::checkPresence()
{
    const bool embedded = m_tray && m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable() &&
                          !m_tray->geometry().isEmpty();
    const bool present = usesStatusNotifier() || embedded;
    if (embedded)
        watchXEmbed();
    if (present)
        m_poll.stop();
    else if (!m_poll.isActive())
        m_poll.start();
    if (present == m_present)
        return;
    m_present = present;
    emit presenceChanged(present);
}
