/*
 * Shows a line of text in a capsule that fits it, centred near the bottom of the parent widget,
 * and hides it when a one-shot timer runs out. The full text is kept apart from the shortened one
 * that is drawn, so each resize of the parent can shorten it afresh.
 */
#include "Views/Common/PictureNotice.h"

#include "Views/Common/Appearance.h"

#include <QEvent>
#include <QPainter>

namespace {
constexpr int kPadX = 10;
constexpr int kPadY = 5;
constexpr int kMargin = 10;
} // namespace

PictureNotice::PictureNotice(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(textFont(TextStyle::Caption));
    m_hide.setSingleShot(true);
    connect(&m_hide, &QTimer::timeout, this, &QWidget::hide);
    // The parent must not be null: its resize events are what keep the capsule in place.
    parent->installEventFilter(this);
    hide();
}

void PictureNotice::showText(const QString& text, std::chrono::milliseconds duration)
{
    m_text = text;
    setAccessibleName(text);
    place();
    show();
    raise();
    update();
    // Starting the running timer again gives a replacing text its full duration.
    m_hide.start(duration);
}

void PictureNotice::place()
{
    const QWidget* host = parentWidget();
    const QFontMetrics metrics(font());
    // A parent 200 wide leaves 160 for the text, after 10 of margin and 10 of padding on each
    // side. In a very narrow parent the room stops at 0.
    const int room = std::max(0, host->width() - 2 * kMargin - 2 * kPadX);
    m_shown = metrics.elidedText(m_text, Qt::ElideMiddle, room);
    const QSize size(metrics.horizontalAdvance(m_shown) + 2 * kPadX, metrics.height() + 2 * kPadY);
    setGeometry(
        QRect(QPoint((host->width() - size.width()) / 2, host->height() - kMargin - size.height()), size));
}

bool PictureNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    // The event is passed on, so the parent still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

void PictureNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 190));
    const QRectF capsule(rect());
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, m_shown);
}
