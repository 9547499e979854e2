#include "Stream/StreamReporter.h"

#include "Stream/StreamController.h"
#include "Stream/VideoOutput.h"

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

} // namespace

void StreamReporter::post(QImage image) const { post(Picture{std::move(image), {}, turn()}); }

void StreamReporter::post(Picture picture) const
{
    // One hand-over waits at most: it takes whatever is newest when it runs.
    if (m_link->slot.put(std::move(picture), m_gen))
        runOnMainThread([link = m_link] {
            auto taken = link->slot.take();
            if (taken && link->controller)
                link->controller->deliver(taken->first, taken->second);
        });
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

void StreamReporter::postHint(std::optional<StreamHint> hint) const
{
    runOnMainThread([link = m_link, hint = std::move(hint), gen = m_gen] {
        if (link->controller)
            link->controller->setHint(hint, gen);
    });
}

void StreamReporter::setHint(const std::optional<StreamHint>& hint) const
{
    if (StreamController* controller = m_link->controller)
        controller->setHint(hint, m_gen);
}

StreamController* StreamReporter::runningController() const
{
    StreamController* controller = m_link->controller;
    return controller && controller->generation() == m_gen ? controller : nullptr;
}

bool StreamReporter::isCurrent() const
{
    const StreamController* controller = runningController();
    return controller && !controller->playerReady();
}

bool StreamReporter::isActive() const { return runningController() != nullptr; }

void StreamReporter::fail(const QString& message, bool retry) const
{
    if (StreamController* controller = m_link->controller)
        controller->fail(message, m_gen, retry);
}

void StreamReporter::failForLackOfCamera(const QString& message) const
{
    if (StreamController* controller = m_link->controller)
        controller->failForLackOfCamera(message, m_gen);
}

void StreamReporter::replaceFailure(const QString& message) const
{
    if (StreamController* controller = m_link->controller)
        controller->replaceFailure(message, m_gen);
}

void StreamReporter::deliver(const QImage& image) const { deliver(Picture{image, {}, turn()}); }

void StreamReporter::deliver(const Picture& picture) const
{
    if (StreamController* controller = m_link->controller)
        controller->deliver(picture, m_gen);
}

void StreamReporter::setStaleAfter(std::chrono::milliseconds limit) const
{
    if (StreamController* controller = runningController())
        controller->setStaleAfter(limit);
}

void StreamReporter::setVideoOutput(const VideoOutput& output) const
{
    if (StreamController* controller = runningController())
        controller->setVideoOutput(output);
}

void StreamReporter::setVideoSize(QSize size) const
{
    if (StreamController* controller = runningController(); controller && !size.isNull())
        controller->setVideoSize(size);
}

void StreamReporter::live() const
{
    if (StreamController* controller = runningController())
        controller->markLive();
}

void StreamReporter::playerReady() const
{
    if (StreamController* controller = runningController())
        controller->playerBecameReady();
}

void StreamReporter::setHLSURL(const std::optional<QUrl>& url) const
{
    if (StreamController* controller = runningController())
        controller->setHLSURL(url);
}
