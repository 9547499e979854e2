/*
 * Counts workers through shared tickets, whose deleter lowers the count and wakes the waiters.
 * Registry and tickets share one State, where the lock guards the count.
 */
#include "Stream/WorkerRegistry.h"

#include <condition_variable>
#include <mutex>

struct WorkerRegistry::State {
    std::mutex lock;
    std::condition_variable done;
    int count = 0;
};

WorkerRegistry::WorkerRegistry()
    : m_state(std::make_shared<State>())
{
}

WorkerRegistry::~WorkerRegistry() { waitForAll(std::chrono::seconds(2)); }

// The ticket holds a null pointer, yet shared_ptr still runs its deleter when the last copy goes.
WorkerRegistry::Ticket WorkerRegistry::enter()
{
    {
        std::lock_guard lock(m_state->lock);
        ++m_state->count;
    }
    // The ticket keeps the state alive: a worker may end after its registry.
    return Ticket(nullptr, [state = m_state](const void*) {
        std::lock_guard lock(state->lock);
        --state->count;
        state->done.notify_all();
    });
}

int WorkerRegistry::running() const
{
    std::lock_guard lock(m_state->lock);
    return m_state->count;
}

bool WorkerRegistry::waitForAll(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->lock);
    // Returns at once when the count is already zero; after a timeout the result is the
    // condition's last value.
    return m_state->done.wait_for(lock, timeout, [this] { return m_state->count == 0; });
}
