#pragma once

#include <chrono>
#include <memory>

// Counts the stream engine's background workers (the threads of MJPEG connections, the readers
// of ffmpeg children), so that their owner can wait for them before the process ends instead of
// exiting under them. A worker counts from enter() until the last copy of its ticket is gone,
// even if the registry is gone first. Any thread.
class WorkerRegistry {
public:
    using Ticket = std::shared_ptr<const void>;

    WorkerRegistry();
    // Waits, at most 2 seconds, for the workers still winding down.
    ~WorkerRegistry();
    WorkerRegistry(const WorkerRegistry&) = delete;
    WorkerRegistry& operator=(const WorkerRegistry&) = delete;

    // Counts one more worker until the ticket goes.
    Ticket enter();
    int running() const;
    // Waits until no worker is left, at most timeout; true when none is.
    bool waitForAll(std::chrono::milliseconds timeout) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
