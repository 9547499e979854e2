/*
 * Draws a camera kind's badge at a fixed square size. Painting looks up the stored kind's colour
 * and symbol and hands them to a static routine that keeps no state, so other views can draw the
 * same badge into their own painter.
 */
#include "Views/Settings/KindIcon.h"

#include "Platform/UI/Symbols.h"

#include <QPainter>

KindIcon::KindIcon(SourceKind kind, int size, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_size(size)
{
    setFixedSize(size, size);
}

void KindIcon::setKind(SourceKind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

void KindIcon::paintBadge(QPainter& painter, const QRectF& rect, const QColor& color, const QString& symbol,
                          double glyphFraction)
{
    // Pen, brush and antialiasing are changed below; the save and restore pair gives the caller's
    // painter back as it was.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, color.lighter(118));
    gradient.setColorAt(1, color);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    const double radius = rect.width() * 0.24;
    painter.drawRoundedRect(rect, radius, radius);
    // The glyph keeps at least one pixel: a 24-wide rect at 0.5 gives 12, a 1-wide rect at 0.24
    // still gives 1.
    const int glyph = qMax(1, qRound(rect.width() * glyphFraction));
    const QPixmap pixmap =
        Symbols::pixmap(symbol, QSize(glyph, glyph), Qt::white, painter.device()->devicePixelRatioF());
    const QRectF target(rect.center().x() - glyph / 2.0, rect.center().y() - glyph / 2.0, glyph, glyph);
    painter.drawPixmap(target.toRect(), pixmap);
    painter.restore();
}

void KindIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const KindFacts& facts = SourceKinds::facts(m_kind);
    paintBadge(painter, QRectF(0, 0, m_size, m_size), facts.color, facts.symbol, 0.5);
}
