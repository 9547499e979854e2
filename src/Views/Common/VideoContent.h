#pragma once

#include <QPointer>
#include <QWidget>

class PictureSurface;
class StreamController;
class VideoSurface;

// Whatever the controller offers, in this order: the capture preview, the ready player, the
// latest decoded picture, or nothing (the black underneath shows). Main thread only.
class VideoContent : public QWidget {
    Q_OBJECT
public:
    enum class Shown { Nothing, Capture, Player, Picture };

    // `fill` matters only for the player (fill or fit); pictures always fill.
    VideoContent(StreamController& stream, bool mirror, bool fill, QWidget* parent = nullptr);

    void setMirror(bool mirror);
    bool mirror() const { return m_mirror; }
    Shown shown() const { return m_shown; }
    PictureSurface* picture() const { return m_picture; }
    VideoSurface* surface() const { return m_surface; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();

    QPointer<StreamController> m_stream;
    bool m_mirror;
    bool m_fill;
    Shown m_shown = Shown::Nothing;
    PictureSurface* m_picture;
    // The live surface and the object it shows; a new session or player gets a new surface.
    VideoSurface* m_surface = nullptr;
    const void* m_surfaceOwner = nullptr;
};
