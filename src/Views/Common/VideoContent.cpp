/*
 * Chooses what a view shows of its controller and swaps the child widgets to match. The
 * controller's signals lead to refresh(), which reads the current output, picks a source, replaces
 * the surface if its session or player has changed, and then decides whether the camera's last
 * picture must cover the gap. keepLast() feeds that picture from decoded frames and from a capture
 * surface about to be deleted; sourceChanged() drops it when the camera is no longer the same.
 */
#include "Views/Common/VideoContent.h"

#include "Platform/UI/CaptureSurface.h"
#include "Platform/UI/PictureSurface.h"
#include "Platform/UI/VideoSurface.h"
#include "Stream/CaptureSession.h"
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
    connect(&stream, &StreamController::sourceChanged, this, &VideoContent::sourceChanged);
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

void VideoContent::keepLast(const QImage& picture)
{
    // The picture is stored with its camera's id, so without a source there is nothing to file it
    // under and the earlier one stays.
    if (picture.isNull() || !m_stream || !m_stream->source())
        return;
    m_last = picture; // implicitly shared: no pixels are copied
    m_lastCamera = m_stream->source()->id;
}

void VideoContent::sourceChanged()
{
    // Stopped, or another camera: its last picture is no picture of what comes next.
    const bool sameCamera = m_stream && m_stream->source() && m_stream->source()->id == m_lastCamera;
    // With no picture kept, m_lastCamera is empty and equals no id, so this branch runs too and
    // merely clears what is clear.
    if (!sameCamera) {
        m_last = QImage();
        m_lastCamera.reset();
    }
    refresh();
}

void VideoContent::refresh()
{
    const VideoOutput output = m_stream ? m_stream->videoOutput() : VideoOutput();
    CaptureSession* session = output.capture();
    PlayerProcess* player = output.player();
    const bool playerShown = player && m_stream->playerReady();
    const QImage frame = m_stream ? m_stream->frame() : QImage();

    // A capture session wins over a player, and a player over a frame. The owner stays null for a
    // frame or nothing, which is what makes an existing surface go further down.
    Shown next = Shown::Nothing;
    const void* owner = nullptr;
    if (session) {
        next = Shown::Capture;
        owner = session;
    } else if (playerShown) {
        next = Shown::Player;
        owner = player;
    } else if (!frame.isNull()) {
        next = Shown::Picture;
    }
    keepLast(frame);
    // A player's picture is the player's own business: nothing from before it shows again.
    if (playerShown) {
        m_last = QImage();
        m_lastCamera.reset();
    }

    // A surface belongs to one session or player: a new one gets a new surface.
    if (m_surface && (owner != m_surfaceOwner || (next != Shown::Capture && next != Shown::Player))) {
        // Must come before the delete: the surface holds the captured picture that bridges the gap
        // to the next run.
        if (auto* capture = qobject_cast<CaptureSurface*>(m_surface))
            keepLast(capture->picture());
        delete m_surface;
        m_surface = nullptr;
        m_surfaceOwner = nullptr;
    }
    if (!m_surface && owner) {
        m_surface =
            next == Shown::Capture ? createCaptureSurface(session, this) : createPlayerSurface(player, this);
        // Kept for comparing addresses only and never dereferenced. A non-null owner came from
        // m_stream's output, so m_stream can be used below without a check.
        m_surfaceOwner = owner;
        m_surface->setMirror(m_mirror);
        m_surface->setTurn(m_stream->turn());
        m_surface->setFill(next == Shown::Capture || m_fill);
        m_surface->setGeometry(rect());
        m_surface->show();
    }

    // Until the run shows a picture of its own, the camera's last one stays.
    const bool holding = !m_last.isNull() &&
                         (next == Shown::Nothing || (next == Shown::Capture && session->picture().isNull()));
    // refresh() runs often while a picture is held; m_awaited lets each session be connected once.
    // Its first picture then calls refresh() again, which ends the holding and reveals the
    // surface.
    if (holding && session && m_awaited != session) {
        m_awaited = session;
        connect(session, &CaptureSession::pictureArrived, this, &VideoContent::refresh,
                Qt::SingleShotConnection);
    }
    // While the last picture is held, the new surface already exists but stays hidden.
    if (m_surface)
        m_surface->setVisible(!holding);

    if (next == Shown::Picture || holding) {
        m_picture->setImage(holding ? m_last : frame);
        m_picture->show();
        m_picture->raise();
    } else {
        m_picture->setImage({});
        m_picture->hide();
    }
    const Shown shown = holding ? Shown::LastPicture : next;
    // New frames of the same kind pass through here without a signal: Picture followed by Picture
    // is no change.
    if (shown != m_shown) {
        m_shown = shown;
        emit shownChanged();
    }
}

void VideoContent::resizeEvent(QResizeEvent*)
{
    m_picture->setGeometry(rect());
    if (m_surface)
        m_surface->setGeometry(rect());
}
