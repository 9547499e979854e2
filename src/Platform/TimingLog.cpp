/*
 * Checks the logging category first, then writes the time straight to standard error, past Qt's
 * message handler.
 */
#include "Platform/TimingLog.h"

#include <QLoggingCategory>

#include <cstdio>
#include <ctime>

namespace TimingLog {

const QLoggingCategory& category()
{
    static const QLoggingCategory timing("vistrel.timing", QtWarningMsg);
    return timing;
}

void mark(const char* moment)
{
    if (!category().isDebugEnabled())
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Zero padding keeps the fraction right: 5,000,000 ns is 5000 µs, printed as .005000.
    std::fprintf(stderr, "timing %s %lld.%06ld\n", moment, static_cast<long long>(now.tv_sec),
                 now.tv_nsec / 1000);
    std::fflush(stderr);
}

} // namespace TimingLog
