#include "Platform/UI/VideoSurface.h"

#include <QPainter>

namespace {

// Shown for a capture session or player until its transport brings its own output widget:
// black, like the empty picture area.
class BlackSurface final : public VideoSurface {
public:
    using VideoSurface::VideoSurface;
    void setMirror(bool) override {}
    void setFill(bool) override {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

} // namespace

VideoSurface* createCaptureSurface(CaptureSession*, QWidget* parent) { return new BlackSurface(parent); }

VideoSurface* createPlayerSurface(PlayerEngine*, QWidget* parent) { return new BlackSurface(parent); }
