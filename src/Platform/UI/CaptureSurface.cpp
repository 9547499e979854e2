/*
 * Shows a capture session's pictures: each arrival signal makes the surface take the newest
 * picture and schedule a repaint, which crops, scales and optionally mirrors it.
 */
#include "Platform/UI/CaptureSurface.h"

#include "Platform/UI/PictureSurface.h"
#include "Stream/CaptureSession.h"

#include <QPainter>

CaptureSurface::CaptureSurface(CaptureSession& session, QWidget* parent)
    : VideoSurface(parent)
    , m_session(&session)
    , m_picture(session.picture())
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&session, &CaptureSession::pictureArrived, this, &CaptureSurface::pictureArrived);
}

void CaptureSurface::pictureArrived()
{
    // The pointer turns null once the session is destroyed; the last picture is then kept.
    if (!m_session)
        return;
    m_picture = m_session->picture(); // implicitly shared: no pixels are copied
    update();
}

void CaptureSurface::setMirror(bool mirror)
{
    if (m_mirror == mirror)
        return;
    m_mirror = mirror;
    update();
}

void CaptureSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    // For a 1920x1080 picture in a 400x400 widget this is the middle 1080x1080, starting at x =
    // 420.
    const QRectF source = PictureSurface::sourceRect(m_picture.size(), QSizeF(size()));
    if (m_picture.isNull() || source.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_mirror) {
        // Together these map x to width - x, so the mirrored picture still covers the widget.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(QRectF(rect()), m_picture, source);
}
