/*
 * Plays the part of a capture device system in memory, so tests decide which cameras exist and how
 * they open, deliver and fail. system() hands out functions that open FakeCamera objects, and
 * these log their calls and register their callbacks in a State shared with the test's side.
 * deliver() and failStart() then call the callbacks of the cameras that are running. One mutex
 * guards that State, and its condition variable links a held open() with waitUntilHeld() and
 * release().
 */
#include "FakeCameraSystem.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

// Owned jointly by the fake, the functions from system() and each camera, so it outlives the fake
// for as long as one of them is left.
struct FakeCameraSystem::State {
    mutable std::mutex lock;
    std::condition_variable changed;
    QList<CaptureDevice> devices;
    std::map<QString, Behaviour> behaviours;
    std::optional<QString> systemDefault;
    // Ids are only ever added here, so a release also lets later openings of the same id through
    // at once, even when it comes before them.
    std::set<QString> released;
    std::set<QString> holding;
    QStringList events;
    QList<std::optional<int>> budgets;
    bool offMain = true;
    struct Running {
        CaptureCamera::FrameCallback onFrame;
        CaptureCamera::ErrorCallback onError;
    };
    // A camera is in here from start() until stop() or its destruction. The key is a serial and
    // not the device id, because one device can be opened more than once.
    std::map<int, Running> running; // by camera serial
    int serial = 0;

    void log(const QString& event)
    {
        // Called with the lock held.
        events.append(event);
        // One logged call on the main thread turns this false for good. The application object
        // must exist by then.
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            offMain = false;
    }
};

namespace {

class FakeCamera final : public CaptureCamera {
public:
    FakeCamera(std::shared_ptr<FakeCameraSystem::State> state, QString id,
               FakeCameraSystem::Behaviour behaviour)
        : m_state(std::move(state))
        , m_id(std::move(id))
        , m_behaviour(std::move(behaviour))
    {
        std::lock_guard guard(m_state->lock);
        m_serial = ++m_state->serial;
    }

    ~FakeCamera() override
    {
        // Drops the callbacks of a camera that was never stopped, so deliver() cannot call them
        // later. No event is logged, so the log shows only real calls of stop().
        std::lock_guard guard(m_state->lock);
        m_state->running.erase(m_serial);
    }

    CaptureOpening open(std::optional<int> maxPixelSize) override
    {
        std::unique_lock guard(m_state->lock);
        m_state->log(QStringLiteral("open ") + m_id);
        m_state->budgets.append(maxPixelSize);
        if (m_behaviour.held) {
            m_state->holding.insert(m_id);
            m_state->changed.notify_all();
            // The wait gives up the lock, which lets release() and waitUntilHeld() take it
            // meanwhile. After 5 seconds the opening goes on as if released, and the event is
            // logged in that case too.
            m_state->changed.wait_for(guard, std::chrono::seconds(5),
                                      [&] { return m_state->released.count(m_id) > 0; });
            m_state->holding.erase(m_id);
            m_state->log(QStringLiteral("released ") + m_id);
        }
        return {m_behaviour.outcome, m_behaviour.format, m_behaviour.reason};
    }

    void start(FrameCallback onFrame, ErrorCallback onError) override
    {
        std::lock_guard guard(m_state->lock);
        m_state->log(QStringLiteral("start ") + m_id);
        m_state->running[m_serial] = {std::move(onFrame), std::move(onError)};
    }

    void stop() override
    {
        std::lock_guard guard(m_state->lock);
        m_state->log(QStringLiteral("stop ") + m_id);
        m_state->running.erase(m_serial);
    }

private:
    std::shared_ptr<FakeCameraSystem::State> m_state;
    QString m_id;
    FakeCameraSystem::Behaviour m_behaviour;
    int m_serial = 0;
};

} // namespace

FakeCameraSystem::FakeCameraSystem()
    : m_state(std::make_shared<State>())
{
}

FakeCameraSystem::~FakeCameraSystem()
{
    // A camera still held in its opening must not wait for a test that is gone.
    std::lock_guard guard(m_state->lock);
    // Marking the ids as released ends their wait, and the shared state stays alive for the
    // cameras that wake up.
    for (const CaptureDevice& device : m_state->devices)
        m_state->released.insert(device.id);
    m_state->changed.notify_all();
}

CaptureDeviceSystem FakeCameraSystem::system() const
{
    // The functions capture this pointer and not the fake itself, so they can still be called
    // after it is gone.
    const std::shared_ptr<State> state = m_state;
    CaptureDeviceSystem system;
    system.all = [state] {
        std::lock_guard guard(state->lock);
        return state->devices;
    };
    system.systemDefault = [state]() -> std::optional<CaptureDevice> {
        std::lock_guard guard(state->lock);
        // The default must also be attached: an id that is set but not in the list gives none.
        for (const CaptureDevice& device : state->devices)
            if (state->systemDefault && device.id == *state->systemDefault)
                return device;
        return std::nullopt;
    };
    system.open = [state](const CaptureDevice& device) -> std::unique_ptr<CaptureCamera> {
        Behaviour behaviour;
        {
            // The lock ends with this block because the camera's constructor takes the same mutex,
            // which cannot be locked twice by one thread. An id that is unknown or detached gives
            // no camera.
            std::lock_guard guard(state->lock);
            const auto found = state->behaviours.find(device.id);
            if (found == state->behaviours.end())
                return nullptr;
            behaviour = found->second;
        }
        return std::make_unique<FakeCamera>(state, device.id, behaviour);
    };
    return system;
}

void FakeCameraSystem::attach(const CaptureDevice& device) { attach(device, Behaviour()); }

void FakeCameraSystem::attach(const CaptureDevice& device, Behaviour behaviour)
{
    std::lock_guard guard(m_state->lock);
    m_state->devices.append(device);
    m_state->behaviours[device.id] = std::move(behaviour);
}

// Takes the device out of the list and keeps it from being opened again. A camera opened earlier
// has its own copy of the behaviour and, if running, still gets frames.
void FakeCameraSystem::detach(const QString& id)
{
    std::lock_guard guard(m_state->lock);
    m_state->devices.removeIf([&](const CaptureDevice& device) { return device.id == id; });
    m_state->behaviours.erase(id);
}

void FakeCameraSystem::setDefault(std::optional<QString> id)
{
    std::lock_guard guard(m_state->lock);
    m_state->systemDefault = std::move(id);
}

void FakeCameraSystem::release(const QString& id)
{
    std::lock_guard guard(m_state->lock);
    m_state->released.insert(id);
    m_state->changed.notify_all();
}

// Returns at once if the camera is already held, and false if none is within 5 seconds.
bool FakeCameraSystem::waitUntilHeld(const QString& id)
{
    std::unique_lock guard(m_state->lock);
    return m_state->changed.wait_for(guard, std::chrono::seconds(5),
                                     [&] { return m_state->holding.count(id) > 0; });
}

QList<std::optional<int>> FakeCameraSystem::budgets() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->budgets;
}

QStringList FakeCameraSystem::events() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->events;
}

bool FakeCameraSystem::offMainThread() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->offMain;
}

int FakeCameraSystem::deliver(const QImage& image)
{
    // The callbacks run on the caller's thread with the lock held, so they must not call the fake
    // or a camera's stop() directly. In return, once a stop() on another thread has returned, that
    // camera gets no more frames. The result is the number of cameras reached, 0 when none is
    // running.
    std::lock_guard guard(m_state->lock);
    for (const auto& [serial, running] : m_state->running)
        running.onFrame(image);
    return int(m_state->running.size());
}

void FakeCameraSystem::failStart(const QString& reason)
{
    // The cameras stay registered after the error, so they count as running until they are stopped
    // or destroyed. The lock is held during the callbacks, as in deliver().
    std::lock_guard guard(m_state->lock);
    for (const auto& [serial, running] : m_state->running)
        running.onError(reason);
}
