/*
 * Runs a single-shot countdown on a kernel timer descriptor whose expiry wakes the event loop
 * through a socket notifier, or on a QTimer when the descriptor cannot be created. Both paths end
 * in fire(), which clears the active state and emits the signal.
 */
#include "Stream/BootTimer.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

BootTimer::BootTimer(QObject* parent)
    : QObject(parent)
{
    m_fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            // The read resets the expiry count; left unread, the descriptor would stay readable
            // and the notifier would keep firing.
            uint64_t expirations = 0;
            if (::read(m_fd, &expirations, sizeof expirations) == sizeof expirations && m_active)
                fire();
        });
    } else {
        m_fallback = new QTimer(this);
        m_fallback->setSingleShot(true);
        m_fallback->setTimerType(Qt::PreciseTimer);
        connect(m_fallback, &QTimer::timeout, this, &BootTimer::fire);
    }
}

BootTimer::~BootTimer()
{
    // The notifier goes before its descriptor is closed, so the event loop never watches a closed
    // number.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void BootTimer::start(std::chrono::milliseconds delay)
{
    m_active = true;
    if (m_fallback) {
        m_fallback->start(delay);
        return;
    }
    // A zero it_value would disarm the timer: the shortest delay is one nanosecond.
    const auto ns = std::max<int64_t>(std::chrono::nanoseconds(delay).count(), 1);
    itimerspec setting{};
    // 1500 ms becomes 1 s and 500,000,000 ns, since tv_nsec must stay below a full second.
    setting.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    setting.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    timerfd_settime(m_fd, 0, &setting, nullptr);
}

void BootTimer::stop()
{
    m_active = false;
    if (m_fallback) {
        m_fallback->stop();
        return;
    }
    itimerspec setting{};
    timerfd_settime(m_fd, 0, &setting, nullptr);
    // Drop an expiry that is already counted but not yet read.
    uint64_t expirations = 0;
    [[maybe_unused]] const auto ignored = ::read(m_fd, &expirations, sizeof expirations);
}

void BootTimer::fire()
{
    // Cleared before the signal, so a slot that calls start() again leaves the timer active.
    m_active = false;
    emit timeout();
}
