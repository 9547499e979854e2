/*
 * Paints the renderer's latest image over a black background, at the placement the base class
 * works out.
 */
#include "Platform/UI/SoftwarePlayerSurface.h"

#include "Stream/SoftwarePlayerRenderer.h"

#include <QPainter>

SoftwarePlayerSurface::SoftwarePlayerSurface(PlayerEngine& player, SoftwarePlayerRenderer& renderer,
                                             QWidget* parent)
    : PlayerSurface(player, renderer, parent)
    , m_renderer(&renderer)
{
}

void SoftwarePlayerSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage frame = m_renderer ? m_renderer->frame() : QImage();
    const Placement place = placement();
    if (frame.isNull() || place.target.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (mirror()) {
        // Flipping alone would put the picture at negative x, so the origin moves to the right
        // edge first: x = 0 lands on width() and x = width() on 0.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    // The fractions are taken of the frame's own size, since the renderer may draw it smaller than
    // the video.
    const QRectF source(place.source.x() * frame.width(), place.source.y() * frame.height(),
                        place.source.width() * frame.width(), place.source.height() * frame.height());
    painter.drawImage(place.target, frame, source);
}
