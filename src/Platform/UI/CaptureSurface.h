#pragma once

#include "Platform/UI/VideoSurface.h"

#include <QImage>
#include <QPointer>

class CaptureSession;

// The preview of a local camera's session: its newest picture, filling the widget with the
// aspect ratio kept (the overflow cut off), mirrored on request; black before the first. When the
// camera stops delivering, the last picture stays. Painting only draws the picture the capture
// context already converted. Main thread.
class CaptureSurface final : public VideoSurface {
    Q_OBJECT
public:
    CaptureSurface(CaptureSession& session, QWidget* parent);

    void setMirror(bool mirror) override;
    // A capture preview always fills.
    void setFill(bool) override {}
    bool mirror() const { return m_mirror; }
    const QImage& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pictureArrived();

    QPointer<CaptureSession> m_session;
    QImage m_picture;
    bool m_mirror = false;
};
