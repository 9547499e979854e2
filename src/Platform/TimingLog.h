#pragma once

class QLoggingCategory;

// Moments on the way from a click to the first picture (a connection's start, the popover's first
// paint, a picture painted after none), written to standard error as "timing MOMENT SECONDS" (wall
// clock, to the microsecond) when the logging category "vistrel.timing" is on:
// QT_LOGGING_RULES="vistrel.timing.debug=true". The first-picture benchmark reads them. When the
// category is off, a mark costs one check. Any thread.
namespace TimingLog {
const QLoggingCategory& category();
void mark(const char* moment);
} // namespace TimingLog
