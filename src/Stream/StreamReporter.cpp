/*
 * Carries a transport's reports to its controller by two routes. Pictures, failures and the
 * opening of a local camera cross to the main thread as queued events, and the controller pointer
 * is read only there. The player's reports call the controller directly. Reports carry the
 * reporter's generation, by which a stale run is told from the current one.
 */
#include "Stream/StreamReporter.h"

#include "Stream/StreamController.h"

#include <QCoreApplication>

namespace {

// Queues a task for the main thread. Posting an event is safe from any thread; the task itself
// checks whether the controller still exists.
template <typename Task>
void runOnMainThread(Task&& task)
{
    // Without an application object there is no event loop to post to, and the task is dropped.
    if (QObject* context = QCoreApplication::instance())
        QMetaObject::invokeMethod(context, std::forward<Task>(task), Qt::QueuedConnection);
}

void handOverPicture(const std::shared_ptr<StreamReporter::Link>& link)
{
    // The generation comes out of the slot with the picture, so the two stay paired whichever
    // reporter queued this task.
    runOnMainThread([link] {
        auto taken = link->slot.take();
        if (taken && link->controller)
            link->controller->deliver(taken->first, taken->second);
    });
}

} // namespace

void StreamReporter::post(QImage image) const
{
    // A hand-over is queued only when put() returns true; otherwise the picture adds no event.
    if (m_link->slot.put(std::move(image), m_gen))
        handOverPicture(m_link);
}

void StreamReporter::postError(QString message, bool retry) const
{
    runOnMainThread([link = m_link, message = std::move(message), gen = m_gen, retry] {
        if (link->controller)
            link->controller->fail(message, gen, retry);
    });
}

void StreamReporter::postPassingFailure(QString message) const
{
    runOnMainThread([link = m_link, message = std::move(message), gen = m_gen] {
        if (link->controller)
            link->controller->showFailure(message, gen);
    });
}

void StreamReporter::captureOpened(QSize format) const
{
    runOnMainThread([link = m_link, format, gen = m_gen] {
        if (link->controller)
            link->controller->captureOpened(format, gen);
    });
}

bool StreamReporter::isCurrent() const
{
    const StreamController* controller = m_link->controller;
    return controller && controller->generation() == m_gen && !controller->playerReady();
}

void StreamReporter::playerReady() const
{
    if (StreamController* controller = m_link->controller)
        controller->playerBecameReady(m_gen);
}

void StreamReporter::playerVideoSize(QSize size) const
{
    StreamController* controller = m_link->controller;
    // setAspect() takes no generation, so the stale check happens here. The height test prevents a
    // division by zero; 1920x1080 gives about 1.78.
    if (controller && controller->generation() == m_gen && size.height() > 0)
        controller->setAspect(double(size.width()) / double(size.height()));
}

void StreamReporter::playerFailed(const QString& cause, const std::function<void()>& onFailure) const
{
    if (StreamController* controller = m_link->controller)
        controller->playerFailed(cause, m_gen, onFailure);
}
