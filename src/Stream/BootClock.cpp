/*
 * Reads the kernel's boot-time clock, or the monotonic clock when that read fails.
 */
#include "Stream/BootClock.h"

#include <time.h>

BootClock::time_point BootClock::now() noexcept
{
    timespec ts{};
    if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
        clock_gettime(CLOCK_MONOTONIC, &ts);
    return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
}
