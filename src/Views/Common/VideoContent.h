#pragma once

#include <QImage>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class CaptureSession;
class PictureSurface;
class StreamController;
class VideoSurface;

// Whatever the controller offers, in this order: the capture preview, the ready player, the
// latest decoded picture, or nothing (the black underneath shows). Between two runs of the same
// camera (a retry, Try Again) it keeps showing the camera's last picture, decoded or captured,
// until a new one arrives; a stop or another camera ends that. Main thread only.
class VideoContent : public QWidget {
    Q_OBJECT
public:
    // LastPicture: the camera's picture from before its current run, which has none yet.
    enum class Shown { Nothing, Capture, Player, Picture, LastPicture };

    // `fill` matters only for the player (fill or fit); pictures always fill.
    VideoContent(StreamController& stream, bool mirror, bool fill, QWidget* parent = nullptr);

    void setMirror(bool mirror);
    bool mirror() const { return m_mirror; }
    Shown shown() const { return m_shown; }
    PictureSurface* picture() const { return m_picture; }
    VideoSurface* surface() const { return m_surface; }

signals:
    void shownChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void sourceChanged();
    void keepLast(const QImage& picture);

    QPointer<StreamController> m_stream;
    bool m_mirror;
    bool m_fill;
    Shown m_shown = Shown::Nothing;
    PictureSurface* m_picture;
    // The live surface and the object it shows; a new session or player gets a new surface.
    VideoSurface* m_surface = nullptr;
    const void* m_surfaceOwner = nullptr;
    // The newest picture of the camera, and which camera that is.
    QImage m_last;
    std::optional<QUuid> m_lastCamera;
    // The session whose first picture is awaited while the last one shows.
    QPointer<CaptureSession> m_awaited;
};
