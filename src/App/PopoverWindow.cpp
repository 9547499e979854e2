#include "App/PopoverWindow.h"

#include "Platform/TimingLog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace {
constexpr int kGap = 4;
// A press that closed the panel and the tray click it causes arrive within this time.
constexpr qint64 kSameClickMs = 400;
} // namespace

PopoverWindow::PopoverWindow(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setWindowTitle(QStringLiteral("Vistrel"));
    setAccessibleName(QStringLiteral("Vistrel"));
    // The press that closes the panel must not reach the widget under it a second time.
    setAttribute(Qt::WA_NoMouseReplay);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(content);
}

QRect PopoverWindow::placement(const QSize& size, const QRect& anchor, const QRect& screen)
{
    int x = anchor.center().x() - size.width() / 2 + (anchor.width() % 2 == 0 ? 1 : 0);
    int y = anchor.bottom() + 1 + kGap;
    if (y + size.height() > screen.bottom() + 1 && anchor.top() - kGap - size.height() >= screen.top())
        y = anchor.top() - kGap - size.height();
    x = std::clamp(x, screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    y = std::clamp(y, screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height()));
    return {QPoint(x, y), size};
}

void PopoverWindow::showAnchored(const QRect& anchor)
{
    TimingLog::mark("open");
    m_anchor = anchor.isEmpty() ? QRect(QCursor::pos(), QSize(1, 1)) : anchor;
    m_firstPaint = true;
    m_closingPress = QPoint(-1, -1);
    emit willShow();
    adjustSize();
    place();
    show();
    raise();
    activateWindow();
}

void PopoverWindow::setWindowed(bool windowed)
{
    if (windowed == m_windowed || isVisible())
        return;
    m_windowed = windowed;
    setWindowFlags(windowed ? Qt::Window : Qt::Popup | Qt::FramelessWindowHint);
}

void PopoverWindow::showWindowed()
{
    TimingLog::mark("open");
    m_firstPaint = true;
    m_closingPress = QPoint(-1, -1);
    emit willShow();
    adjustSize();
    if (!m_placedAsWindow) {
        // First shown in the middle of the screen; then wherever the user leaves it.
        m_placedAsWindow = true;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect centred(QPoint(), size());
            centred.moveCenter(screen->availableGeometry().center());
            move(centred.topLeft());
        }
    }
    show();
    raise();
    activateWindow();
}

void PopoverWindow::place()
{
    QScreen* screen = QGuiApplication::screenAt(m_anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);
    // The tray panel itself may be outside the available area; keep the panel on the screen.
    const QRect bounds = screen ? screen->geometry() : area;
    setGeometry(placement(size(), m_anchor, area.contains(m_anchor.center()) ? area : bounds));
}

void PopoverWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The content changes size with the camera's aspect ratio and the mode: stay anchored.
    if (isVisible() && !m_windowed)
        place();
}

void PopoverWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (m_firstPaint) {
        m_firstPaint = false;
        TimingLog::mark("popover-painted");
    }
}

void PopoverWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_closedAt.start();
    emit didClose();
}

void PopoverWindow::mousePressEvent(QMouseEvent* event)
{
    const bool outside = !rect().contains(event->position().toPoint());
    m_closingPress = outside ? event->globalPosition().toPoint() : QPoint(-1, -1);
    QWidget::mousePressEvent(event);
    if (outside && !isVisible()) {
        // Only a plain left press is the same click as the icon's activation that may follow it;
        // after any other press the next click on the icon is a click of its own.
        if (event->button() != Qt::LeftButton || event->modifiers().testFlag(Qt::ControlModifier))
            m_closedAt.invalidate();
        emit closedByPress(m_closingPress, event->button(), event->modifiers());
    }
}

void PopoverWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        // No press closed it: the next click on the icon, however soon, opens it again.
        m_closedAt.invalidate();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool PopoverWindow::justClosedByPressAt(const QRect& area) const
{
    if (isVisible() || !m_closedAt.isValid() || m_closedAt.elapsed() > kSameClickMs)
        return false;
    const bool byPress = m_closingPress != QPoint(-1, -1);
    return area.isEmpty() ? byPress : area.contains(m_closingPress) || area.contains(QCursor::pos());
}
