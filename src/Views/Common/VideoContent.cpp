#include "Views/Common/VideoContent.h"

#include "Platform/UI/PictureSurface.h"
#include "Platform/UI/VideoSurface.h"
#include "Stream/StreamController.h"

VideoContent::VideoContent(StreamController& stream, bool mirror, bool fill, QWidget* parent)
    : QWidget(parent)
    , m_stream(&stream)
    , m_mirror(mirror)
    , m_fill(fill)
    , m_picture(new PictureSurface(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_picture->setMirror(mirror);
    m_picture->hide();
    for (auto signal : {&StreamController::frameChanged, &StreamController::videoOutputChanged,
                        &StreamController::playerReadyChanged})
        connect(&stream, signal, this, &VideoContent::refresh);
    connect(&stream, &StreamController::turnChanged, this, [this] {
        if (m_surface && m_stream)
            m_surface->setTurn(m_stream->turn());
    });
    refresh();
}

void VideoContent::setMirror(bool mirror)
{
    if (m_mirror == mirror)
        return;
    m_mirror = mirror;
    m_picture->setMirror(mirror);
    if (m_surface)
        m_surface->setMirror(mirror);
}

void VideoContent::refresh()
{
    const VideoOutput output = m_stream ? m_stream->videoOutput() : VideoOutput();
    CaptureSession* session = output.capture();
    PlayerEngine* player = output.player();
    const bool playerShown = player && m_stream->playerReady();

    Shown next = Shown::Nothing;
    const void* owner = nullptr;
    if (session) {
        next = Shown::Capture;
        owner = session;
    } else if (playerShown) {
        next = Shown::Player;
        owner = player;
    } else if (m_stream && !m_stream->frame().isNull()) {
        next = Shown::Picture;
    }

    // A surface belongs to one session or player: a new one gets a new surface.
    if (m_surface && (owner != m_surfaceOwner || (next != Shown::Capture && next != Shown::Player))) {
        delete m_surface;
        m_surface = nullptr;
        m_surfaceOwner = nullptr;
    }
    if (!m_surface && owner) {
        m_surface =
            next == Shown::Capture ? createCaptureSurface(session, this) : createPlayerSurface(player, this);
        m_surfaceOwner = owner;
        m_surface->setMirror(m_mirror);
        m_surface->setTurn(m_stream->turn());
        m_surface->setFill(next == Shown::Capture || m_fill);
        m_surface->setGeometry(rect());
        m_surface->show();
    }

    if (next == Shown::Picture) {
        m_picture->setImage(m_stream->frame());
        m_picture->show();
    } else {
        m_picture->setImage({});
        m_picture->hide();
    }
    m_shown = next;
}

void VideoContent::resizeEvent(QResizeEvent*)
{
    m_picture->setGeometry(rect());
    if (m_surface)
        m_surface->setGeometry(rect());
}
