#include "Platform/UI/PlayerSurface.h"

#include "Stream/PlayerProcess.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

PlayerSurface::Placement PlayerSurface::placement(QSize video, QSizeF widget, double devicePixelRatio,
                                                  bool fill)
{
    if (widget.isEmpty())
        return {};
    if (video.isEmpty())
        video = QSize(16, 9);
    const double scale = fill ? std::max(widget.width() / video.width(), widget.height() / video.height())
                              : std::min(widget.width() / video.width(), widget.height() / video.height());
    const QSizeF shown(video.width() * scale, video.height() * scale);
    Placement result;
    if (fill) {
        result.target = QRectF(QPointF(), widget);
        const QSizeF part(widget.width() / shown.width(), widget.height() / shown.height());
        result.source = QRectF(QPointF((1 - part.width()) / 2, (1 - part.height()) / 2), part);
    } else {
        result.target = QRectF(
            QPointF((widget.width() - shown.width()) / 2, (widget.height() - shown.height()) / 2), shown);
        result.source = QRectF(0, 0, 1, 1);
    }
    const double pixels = std::min(scale * devicePixelRatio, 1.0);
    result.drawSize = QSize(std::max(1, int(std::lround(video.width() * pixels))),
                            std::max(1, int(std::lround(video.height() * pixels))));
    return result;
}

PlayerSurface::PlayerSurface(PlayerProcess& player, QWidget* parent)
    : VideoSurface(parent)
    , m_player(&player)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&player, &PlayerProcess::frameChanged, this, qOverload<>(&QWidget::update));
    connect(&player, &PlayerProcess::videoSizeChanged, this, &PlayerSurface::updateDrawSize);
}

PlayerSurface::~PlayerSurface()
{
    // Nobody shows the player any more: the child draws nothing.
    if (m_player)
        m_player->setDrawSize({});
}

PlayerSurface::Placement PlayerSurface::placement() const
{
    return placement(m_player ? m_player->videoSize() : QSize(), QSizeF(size()), devicePixelRatioF(), m_fill);
}

void PlayerSurface::setMirror(bool mirror)
{
    if (m_mirror == mirror)
        return;
    m_mirror = mirror;
    update();
}

void PlayerSurface::setFill(bool fill)
{
    if (m_fill == fill)
        return;
    m_fill = fill;
    updateDrawSize();
}

void PlayerSurface::resizeEvent(QResizeEvent* event)
{
    VideoSurface::resizeEvent(event);
    updateDrawSize();
}

void PlayerSurface::updateDrawSize()
{
    if (m_player && !size().isEmpty())
        m_player->setDrawSize(placement().drawSize);
    update();
}

void PlayerSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage frame = m_player ? m_player->frame() : QImage();
    const Placement place = placement();
    if (frame.isNull() || place.target.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_mirror) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    const QRectF source(place.source.x() * frame.width(), place.source.y() * frame.height(),
                        place.source.width() * frame.width(), place.source.height() * frame.height());
    painter.drawImage(place.target, frame, source);
}
