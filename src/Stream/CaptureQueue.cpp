#include "Stream/CaptureQueue.h"

#include "Stream/WorkerRegistry.h"

#include <QObject>
#include <QThread>

CaptureQueue::CaptureQueue(WorkerRegistry& workers)
    : m_workers(workers)
{
}

CaptureQueue::~CaptureQueue()
{
    if (!m_worker)
        return;
    // Queued behind the jobs still waiting: they run, then the thread ends.
    QMetaObject::invokeMethod(
        m_worker, [] { QThread::currentThread()->quit(); }, Qt::QueuedConnection);
}

void CaptureQueue::run(std::function<void()> job)
{
    if (!m_worker) {
        m_worker = new QObject;
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("vistrel.capture"));
        m_worker->moveToThread(thread);
        QObject* worker = m_worker;
        // Runs on the capture thread as it ends, after its last job.
        QObject::connect(
            thread, &QThread::finished, thread,
            [worker, ticket = m_workers.enter()]() mutable {
                delete worker;
                ticket.reset();
            },
            Qt::DirectConnection);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        thread->start();
    }
    // Events to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(m_worker, std::move(job), Qt::QueuedConnection);
}
