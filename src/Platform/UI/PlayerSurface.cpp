#include "Platform/UI/PlayerSurface.h"

#include "Stream/PlayerProcess.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

PlayerSurface::Placement PlayerSurface::placement(QSize video, QSizeF widget, double devicePixelRatio,
                                                  bool fill, PictureTurn turn)
{
    if (widget.isEmpty())
        return {};
    if (video.isEmpty())
        video = QSize(16, 9);
    const QSize upright = turn.turned(video);
    const double scale = fill
                             ? std::max(widget.width() / upright.width(), widget.height() / upright.height())
                             : std::min(widget.width() / upright.width(), widget.height() / upright.height());
    const QSizeF shown(upright.width() * scale, upright.height() * scale);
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
    return placement(m_player ? m_player->videoSize() : QSize(), QSizeF(size()), devicePixelRatioF(), m_fill,
                     m_turn);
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

void PlayerSurface::setTurn(PictureTurn turn)
{
    if (m_turn == turn)
        return;
    m_turn = turn;
    // A quarter turn changes the shape the child draws at; the picture it has turns at once.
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
    if (m_mirror) {
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    // The part shown, in the pixels of the frame once turned.
    const QSizeF upright = m_turn.turned(frame.size());
    const QRectF source(place.source.x() * upright.width(), place.source.y() * upright.height(),
                        place.source.width() * upright.width(), place.source.height() * upright.height());
    // A frame the child drew at the size it shows (the usual case) goes to the screen pixel for
    // pixel, which the raster engine does without filtering, turned or not; one drawn at another
    // size (the view is larger than the video, or a new size is on its way) is filtered.
    const double ratio = devicePixelRatioF();
    const bool onePerPixel = std::abs(place.target.width() * ratio - source.width()) < 1 &&
                             std::abs(place.target.height() * ratio - source.height()) < 1;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, !onePerPixel);
    if (m_turn.isIdentity()) {
        painter.drawImage(place.target, frame, source);
        return;
    }
    painter.setClipRect(place.target);
    painter.translate(place.target.topLeft());
    painter.scale(place.target.width() / source.width(), place.target.height() / source.height());
    painter.translate(-source.topLeft());
    painter.setTransform(m_turn.transform(frame.size()), true);
    painter.drawImage(QPointF(), frame);
}
