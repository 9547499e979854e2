#pragma once

#include <QWidget>

class CaptureSession;
class PlayerProcess;

// A widget that shows a live video output (a local capture session or a video player),
// filling the area it is given, mirrored about the vertical axis on request. Geometry and
// mirror changes apply at once, without animation.
class VideoSurface : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setMirror(bool mirror) = 0;
    // Fill (crop to the area) or fit (whole picture, letterboxed). Capture previews always fill.
    virtual void setFill(bool fill) = 0;
};

// The preview of a running capture session.
VideoSurface* createCaptureSurface(CaptureSession* session, QWidget* parent);
// The output of a video player once it is ready to play.
VideoSurface* createPlayerSurface(PlayerProcess* player, QWidget* parent);
