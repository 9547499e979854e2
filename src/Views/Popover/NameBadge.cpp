/*
 * Draws a camera's name and status dot, keeping the result in a pixmap for reuse. fit() shortens
 * the name to the tile and places the badge, and has to run again when the tile's size changes.
 * Painting compares the size, pixel ratio, dot colour and shown text with those of the kept pixmap
 * and calls draw() only when one of them differs.
 */
#include "Views/Popover/NameBadge.h"

#include "Stream/StreamController.h"
#include "Views/Common/Appearance.h"

#include <QPainter>

namespace {
constexpr int kBadgeDot = 6;
constexpr int kBadgeSpacing = 5;
constexpr int kBadgePadX = 7;
constexpr int kBadgePadY = 3;
constexpr int kBadgeMargin = 6;
} // namespace

NameBadge::NameBadge(QString name, StreamController& stream, QWidget* parent)
    : QWidget(parent)
    , m_name(std::move(name))
    , m_stream(&stream)
{
    setFont(textFont(TextStyle::Caption));
    // Only a repaint is asked for; paintEvent() reads the status itself and finds out whether the
    // dot's colour changed.
    connect(&stream, &StreamController::statusChanged, this, qOverload<>(&QWidget::update));
}

void NameBadge::fit(int tileWidth)
{
    const QFontMetrics metrics(font());
    // What is left for the name after both margins, both paddings, the dot and its spacing: a tile
    // 158 wide leaves 158 - 12 - 14 - 6 - 5 = 121. The clamp covers tiles too narrow for any text.
    const int maxText =
        std::max(0, tileWidth - 2 * kBadgeMargin - 2 * kBadgePadX - kBadgeDot - kBadgeSpacing);
    m_shown = metrics.elidedText(m_name, Qt::ElideRight, maxText);
    const int textWidth = metrics.horizontalAdvance(m_shown);
    const int height = std::max(metrics.height(), kBadgeDot) + 2 * kBadgePadY;
    const int width = 2 * kBadgePadX + kBadgeDot + kBadgeSpacing + textWidth;
    // The bottom edge is measured from the parent's current height, so the tile must have its size
    // before fit() is called. Without a parent the badge sits one margin from the top.
    const int tileHeight = parentWidget() ? parentWidget()->height() : height + 2 * kBadgeMargin;
    setGeometry(kBadgeMargin, tileHeight - kBadgeMargin - height, width, height);
    // setGeometry() causes no repaint when the geometry stays the same, though the text may have
    // changed.
    update();
}

void NameBadge::paintEvent(QPaintEvent*)
{
    // The badge sits on the picture, so it is drawn again with every new picture: drawn once
    // into a pixmap, it costs a copy instead of laying out and shaping its text every time.
    const QColor dot = statusColor(m_stream ? m_stream->status() : StreamStatus::idle());
    const double ratio = devicePixelRatioF();
    if (m_drawn.isNull() || m_drawnSize != size() || m_drawnRatio != ratio || m_drawnDot != dot ||
        m_drawnText != m_shown) {
        // The pixmap is sized in device pixels, so 100 × 20 at a ratio of 1.5 becomes 150 × 30.
        // Setting its ratio lets draw() keep working in widget coordinates.
        m_drawn = QPixmap((QSizeF(size()) * ratio).toSize());
        m_drawn.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, and the corners outside the capsule are not painted
        // by draw().
        m_drawn.fill(Qt::transparent);
        QPainter painter(&m_drawn);
        draw(painter, dot);
        m_drawnSize = size();
        m_drawnRatio = ratio;
        m_drawnDot = dot;
        m_drawnText = m_shown;
    }
    QPainter(this).drawPixmap(0, 0, m_drawn);
}

void NameBadge::draw(QPainter& painter, const QColor& dot) const
{
    painter.setFont(font());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Colors::badgeBackground);
    const QRectF capsule = QRectF(rect());
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    // Half points are kept when centring: a height of 19 puts the 6-point dot at 6.5.
    const double dotTop = (height() - kBadgeDot) / 2.0;
    painter.setBrush(dot);
    painter.drawEllipse(QRectF(kBadgePadX, dotTop, kBadgeDot, kBadgeDot));

    painter.setPen(Qt::white);
    const QRect text(kBadgePadX + kBadgeDot + kBadgeSpacing, 0, width(), height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_shown);
}
