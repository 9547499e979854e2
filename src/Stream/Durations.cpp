/*
 * Keeps one process-wide set of waiting times, built on first use, that setForTesting() overwrites
 * whole.
 */
#include "Stream/Durations.h"

namespace {
Durations::Values& values()
{
    static Durations::Values v;
    return v;
}
} // namespace

const Durations::Values& Durations::current() { return values(); }

void Durations::setForTesting(const Values& v) { values() = v; }
