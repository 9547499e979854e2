/*
 * Runs one camera through jobs on the capture queue and brings its pictures to the main thread.
 * The jobs and the posted calls hold the Shared block instead of the session, so they may outlive
 * it. A picture goes from the camera's callback into the slot, and a call posted to the
 * application takes it out and emits pictureArrived(). Stopping is final: the flag is never
 * cleared and the camera is destroyed.
 */
#include "Stream/CaptureSession.h"

#include "Platform/PlatformText.h"
#include "Sources/CaptureCamera.h"
#include "Stream/CaptureQueue.h"
#include "Stream/FrameSlot.h"

#include <QCoreApplication>

#include <atomic>

// What the session's jobs and the camera's callbacks share with it. `camera` is touched only on
// the capture context (after its hand-over at construction); `session` only on the main thread.
struct CaptureSession::Shared {
    std::unique_ptr<CaptureCamera> camera;
    std::atomic<bool> stopped{false};
    FrameSlot slot;
    CaptureSession* session = nullptr;
};

namespace {

QString openingFailure(const QString& reason)
{
    return QStringLiteral("The camera could not be opened: ") + reason;
}

} // namespace

CaptureSession::CaptureSession(std::unique_ptr<CaptureCamera> camera, std::optional<int> maxPixelSize,
                               CaptureQueue& queue, StreamReporter reporter, QObject* parent)
    : QObject(parent)
    , m_maxPixelSize(maxPixelSize)
    , m_queue(queue)
    , m_reporter(std::move(reporter))
    , m_shared(std::make_shared<Shared>())
{
    m_shared->camera = std::move(camera);
    m_shared->session = this;
}

CaptureSession::~CaptureSession()
{
    // Cleared before anything else: calls already posted run later on this same thread, find null
    // and leave the destroyed session alone.
    m_shared->session = nullptr;
    stop();
}

void CaptureSession::open()
{
    m_queue.run([shared = m_shared, report = m_reporter, budget = m_maxPixelSize] {
        if (shared->stopped || !shared->camera)
            return;
        const CaptureOpening opening = shared->camera->open(budget);
        switch (opening.outcome) {
        case CaptureOpening::Outcome::Refused:
            report.postError(platformText(PlatformText::NoCameraAccess), false);
            return;
        case CaptureOpening::Outcome::Failed: report.postError(openingFailure(opening.reason), false); return;
        case CaptureOpening::Outcome::Opened:
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [shared, format = opening.format] {
                    if (shared->session)
                        shared->session->announceOpening(format);
                },
                Qt::QueuedConnection);
            break;
        }
        // stop() may have been called while the open above blocked. Its job waits behind this one
        // and lets the device go, so only the start is skipped.
        if (shared->stopped)
            return;
        // Shared owns the camera, so a strong pointer in a callback the camera keeps would hold
        // both alive forever.
        const std::weak_ptr<Shared> weak = shared;
        shared->camera->start(
            [weak, report](const QImage& image) {
                const auto shared = weak.lock();
                if (!shared || shared->stopped)
                    return;
                // Turned here, on the thread that brought it, as the run turns it now.
                const PictureTurn turn = report.turn();
                if (!shared->slot.put(Picture{turn.applied(image), {}, turn}, 0))
                    return;
                // Posting to the application is safe from any thread; the session may be gone.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [shared] {
                        // With the session gone the picture is still taken out, so the slot does
                        // not go on holding it.
                        if (shared->session)
                            shared->session->takePicture();
                        else
                            shared->slot.take();
                    },
                    Qt::QueuedConnection);
            },
            [report](const QString& reason) { report.postError(openingFailure(reason), false); });
    });
}

void CaptureSession::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    // Set before the job is queued, so an opening still waiting returns without touching the
    // device, and callbacks drop their pictures at once.
    m_shared->stopped = true;
    m_queue.run([shared = m_shared] {
        if (!shared->camera)
            return;
        shared->camera->stop();
        shared->camera.reset();
    });
}

void CaptureSession::announceOpening(QSize format)
{
    if (!m_stopped)
        emit opened(format);
}

void CaptureSession::takePicture()
{
    // Taken before the check, so the slot is emptied even after a stop.
    auto taken = m_shared->slot.take();
    if (!taken || m_stopped)
        return;
    m_picture = std::move(taken->first.image);
    ++m_pictureCount;
    emit pictureArrived();
}
