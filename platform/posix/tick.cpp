/*
 * Reads the monotonic clock, which setting the system time doesn't move.
 */
#include "platform/tick.h"

#include <time.h>

namespace zel {

uint32_t TickCount() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    // Wraps after about 49.7 days; unsigned differences stay right: 5 - 4294967290 gives 11.
    return static_cast<uint32_t>(ms);
}

uint64_t MicroTicks() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace zel
