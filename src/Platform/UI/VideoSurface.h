#pragma once

#include "Decode/PictureTurn.h"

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
    // The camera's turn (its rotation and vertical flip), now and whenever it changes, for a
    // surface whose video comes as the camera sends it (a player's): it draws it turned, the
    // mirror on top. A capture session's pictures come turned already.
    virtual void setTurn(PictureTurn) {}
};

// The preview of a running capture session.
VideoSurface* createCaptureSurface(CaptureSession* session, QWidget* parent);
// The output of a video player once it is ready to play.
VideoSurface* createPlayerSurface(PlayerProcess* player, QWidget* parent);
