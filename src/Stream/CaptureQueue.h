#pragma once

#include <functional>

class QObject;
class QThread;
class WorkerRegistry;

// A controller's serial capture context: a thread of its own, with an event loop for the capture
// framework, that runs the blocking opening, start and stop of capture devices one after another
// in the order they were queued, so that a stop is never overtaken by the start it follows and a
// device is let go before it is opened again. The thread starts with the first job. Queued from
// the main thread, which never waits: destroying the queue lets the jobs already queued finish on
// its thread, which the registry counts until it has ended.
class CaptureQueue {
public:
    explicit CaptureQueue(WorkerRegistry& workers);
    ~CaptureQueue();
    CaptureQueue(const CaptureQueue&) = delete;
    CaptureQueue& operator=(const CaptureQueue&) = delete;

    // Runs job on the capture thread after every job queued before it.
    void run(std::function<void()> job);

private:
    WorkerRegistry& m_workers;
    QObject* m_worker = nullptr;
};
