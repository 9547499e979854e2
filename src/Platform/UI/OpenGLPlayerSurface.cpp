/*
 * Shows a player's pictures through a child OpenGL view that covers the surface. A new frame only
 * schedules a repaint of that view; when it paints, it fetches the renderer's current texture and
 * asks the surface, through two callbacks, for the placement and mirroring, so changes to either
 * show at the next paint.
 */
#include "Platform/UI/OpenGLPlayerSurface.h"

#include "Stream/OpenGLPlayerRenderer.h"

#include <QOpenGLFunctions>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>

namespace {

// Draws the renderer's newest texture where the surface's placement puts it, on black.
class TextureView final : public QOpenGLWidget {
public:
    TextureView(OpenGLPlayerRenderer& renderer, std::function<PlayerSurface::Placement()> placement,
                std::function<bool()> mirror, QWidget* parent)
        : QOpenGLWidget(parent)
        , m_renderer(&renderer)
        , m_placement(std::move(placement))
        , m_mirror(std::move(mirror))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // The blitter's OpenGL objects can only be freed while the context they belong to is current.
    ~TextureView() override
    {
        makeCurrent();
        m_blitter.destroy();
        doneCurrent();
    }

protected:
    void initializeGL() override { m_blitter.create(); }

    void paintGL() override
    {
        QOpenGLFunctions* gl = context()->functions();
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        // A destroyed renderer reads as null and gives texture 0, so the check below returns
        // before the renderer is used again.
        const GLuint texture = m_renderer ? m_renderer->texture() : 0;
        const PlayerSurface::Placement place = m_placement();
        if (!texture || place.target.isEmpty() || !m_blitter.isCreated())
            return;
        const QRect viewport(QPoint(), size());
        QMatrix4x4 target = QOpenGLTextureBlitter::targetTransform(place.target, viewport);
        if (m_mirror()) {
            QMatrix4x4 flip;
            flip.scale(-1, 1);
            // The flip is applied after the placement, around the middle of the view: a point at x
            // = 0.5 lands at -0.5, so an off-centre target changes sides too.
            target = flip * target;
        }
        const QSize textureSize = m_renderer->textureSize();
        // The placement gives the source as fractions of the picture: x = 0.25 in a texture 1920
        // wide starts at pixel 480.
        const QRectF source(place.source.x() * textureSize.width(), place.source.y() * textureSize.height(),
                            place.source.width() * textureSize.width(),
                            place.source.height() * textureSize.height());
        m_blitter.bind();
        m_blitter.blit(texture, target,
                       QOpenGLTextureBlitter::sourceTransform(source, textureSize,
                                                              QOpenGLTextureBlitter::OriginTopLeft));
        m_blitter.release();
    }

private:
    QPointer<OpenGLPlayerRenderer> m_renderer;
    std::function<PlayerSurface::Placement()> m_placement;
    std::function<bool()> m_mirror;
    QOpenGLTextureBlitter m_blitter;
};

} // namespace

OpenGLPlayerSurface::OpenGLPlayerSurface(PlayerEngine& player, OpenGLPlayerRenderer& renderer,
                                         QWidget* parent)
    : PlayerSurface(player, renderer, parent)
    , m_view(new TextureView(
          renderer, [this] { return placement(); }, [this] { return mirror(); }, this))
{
}

void OpenGLPlayerSurface::showFrame() { m_view->update(); }

void OpenGLPlayerSurface::resizeEvent(QResizeEvent* event)
{
    // No layout manages the view, so it is resized by hand here.
    m_view->setGeometry(rect());
    PlayerSurface::resizeEvent(event);
}
