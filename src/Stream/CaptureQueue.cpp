#include "Stream/CaptureQueue.h"

#include "Stream/WorkerRegistry.h"

#include <QObject>
#include <QThread>

CaptureQueue::CaptureQueue(WorkerRegistry& workers)
    : m_worker(new QObject)
{
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("vistrel.capture"));
    m_worker->moveToThread(thread);
    QObject* worker = m_worker;
    // Runs on the capture thread as it ends, after its last job.
    QObject::connect(
        thread, &QThread::finished, thread,
        [worker, ticket = workers.enter()]() mutable {
            delete worker;
            ticket.reset();
        },
        Qt::DirectConnection);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

CaptureQueue::~CaptureQueue()
{
    // Queued behind the jobs still waiting: they run, then the thread ends.
    QMetaObject::invokeMethod(m_worker, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
}

void CaptureQueue::run(std::function<void()> job)
{
    // Events to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}
