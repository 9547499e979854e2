#pragma once

#include <chrono>

// The boot-time clock: monotonic, and it keeps counting while the computer sleeps (the clock of
// BootTimer). Where it is not available, the ordinary monotonic clock.
struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept;
};
