/*
 * Picks the widget for a video output: a live surface when a session or player is given, else a
 * plain black one, so callers get a widget in either case.
 */
#include "Platform/UI/VideoSurface.h"

#include "Platform/UI/CaptureSurface.h"
#include "Platform/UI/PlayerSurface.h"

#include <QPainter>

namespace {

// Shown for a missing session or player: black, like the empty picture area.
class BlackSurface final : public VideoSurface {
public:
    using VideoSurface::VideoSurface;
    // Plain black looks the same mirrored, cropped or fitted, so both requests are dropped.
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

VideoSurface* createPlayerSurface(PlayerProcess* player, QWidget* parent)
{
    if (!player)
        return new BlackSurface(parent);
    return new PlayerSurface(*player, parent);
}
