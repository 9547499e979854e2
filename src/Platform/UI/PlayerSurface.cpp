/*
 * Works out where a player's picture goes inside its widget and how large the renderer should draw
 * it. The static placement() does the arithmetic, and the member function feeds it the current
 * video size, widget size, pixel ratio and fill flag. A resize, a new video size or a change of
 * fill passes through updateDrawSize(), which tells the renderer its target and then calls
 * showFrame(). A rendered frame or a change of mirroring calls showFrame() alone.
 */
#include "Platform/UI/PlayerSurface.h"

#include "Stream/PlayerEngine.h"
#include "Stream/PlayerRenderer.h"

#include <algorithm>
#include <cmath>

PlayerSurface::Placement PlayerSurface::placement(QSize video, QSizeF widget, double devicePixelRatio,
                                                  bool fill)
{
    if (widget.isEmpty())
        return {};
    if (video.isEmpty())
        video = QSize(16, 9);
    // A 1920 × 1080 video in an 800 × 800 widget gives the ratios 0.417 and 0.741: fit takes the
    // smaller and shows 800 × 450, fill the larger and shows about 1422 × 800.
    const double scale = fill ? std::max(widget.width() / video.width(), widget.height() / video.height())
                              : std::min(widget.width() / video.width(), widget.height() / video.height());
    const QSizeF shown(video.width() * scale, video.height() * scale);
    Placement result;
    if (fill) {
        result.target = QRectF(QPointF(), widget);
        // In that example part is 0.5625 wide and 1 high, so the source starts at x = 0.21875 and
        // both sides lose the same amount.
        const QSizeF part(widget.width() / shown.width(), widget.height() / shown.height());
        result.source = QRectF(QPointF((1 - part.width()) / 2, (1 - part.height()) / 2), part);
    } else {
        result.target = QRectF(
            QPointF((widget.width() - shown.width()) / 2, (widget.height() - shown.height()) / 2), shown);
        result.source = QRectF(0, 0, 1, 1);
    }
    // Capped at 1, so enlarging the widget past the video's own size does not ask for more pixels.
    const double pixels = std::min(scale * devicePixelRatio, 1.0);
    result.drawSize = QSize(std::max(1, int(std::lround(video.width() * pixels))),
                            std::max(1, int(std::lround(video.height() * pixels))));
    return result;
}

PlayerSurface::PlayerSurface(PlayerEngine& player, PlayerRenderer& renderer, QWidget* parent)
    : VideoSurface(parent)
    , m_player(&player)
    , m_renderer(&renderer)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&renderer, &PlayerRenderer::frameRendered, this, [this] { showFrame(); });
    connect(&player, &PlayerEngine::videoSizeChanged, this, [this] { updateDrawSize(); });
}

PlayerSurface::~PlayerSurface()
{
    // Nobody shows the player any more: back to the renderer's small idle size.
    if (m_renderer)
        m_renderer->setTargetSize({});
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
    showFrame();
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
    // An empty widget has an empty placement, so the renderer keeps its last target until there is
    // an area to show.
    if (m_renderer && !size().isEmpty())
        m_renderer->setTargetSize(placement().drawSize);
    showFrame();
}
