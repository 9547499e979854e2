#include "Platform/UI/VideoSurface.h"

#include "Platform/UI/CaptureSurface.h"
#include "Platform/UI/OpenGLPlayerSurface.h"
#include "Platform/UI/SoftwarePlayerSurface.h"
#include "Stream/OpenGLPlayerRenderer.h"
#include "Stream/PlayerEngine.h"
#include "Stream/SoftwarePlayerRenderer.h"

#include <QPainter>

namespace {

// Shown for a player without a renderer (and a missing session): black, like the empty
// picture area.
class BlackSurface final : public VideoSurface {
public:
    using VideoSurface::VideoSurface;
    void setMirror(bool) override {}
    void setFill(bool) override {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

} // namespace

VideoSurface* createCaptureSurface(CaptureSession* session, QWidget* parent)
{
    if (!session)
        return new BlackSurface(parent);
    return new CaptureSurface(*session, parent);
}

VideoSurface* createPlayerSurface(PlayerEngine* player, QWidget* parent)
{
    PlayerRenderer* renderer = player ? player->renderer() : nullptr;
    if (auto* gl = qobject_cast<OpenGLPlayerRenderer*>(renderer))
        return new OpenGLPlayerSurface(*player, *gl, parent);
    if (auto* software = qobject_cast<SoftwarePlayerRenderer*>(renderer))
        return new SoftwarePlayerSurface(*player, *software, parent);
    return new BlackSurface(parent);
}
