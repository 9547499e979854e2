#include "Views/Settings/KindIcon.h"

#include "Platform/UI/Symbols.h"
#include "Views/Common/Appearance.h"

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

QColor KindIcon::color(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Device: return {0x00, 0x7a, 0xff};
    case SourceKind::Mjpeg: return {0xff, 0x95, 0x00};
    case SourceKind::Snapshot: return {0xaf, 0x52, 0xde};
    case SourceKind::Player: return {0xff, 0x2d, 0x55};
    case SourceKind::HomeAssistant: return {0x30, 0xb0, 0xc7};
    case SourceKind::FFmpeg: return {0x58, 0x56, 0xd6};
    }
    return Colors::gray;
}

void KindIcon::paintBadge(QPainter& painter, const QRectF& rect, const QColor& color, const QString& symbol,
                          double glyphFraction)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, color.lighter(118));
    gradient.setColorAt(1, color);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    const double radius = rect.width() * 0.24;
    painter.drawRoundedRect(rect, radius, radius);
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
    paintBadge(painter, QRectF(0, 0, m_size, m_size), color(m_kind), SourceKinds::symbol(m_kind), 0.5);
}
