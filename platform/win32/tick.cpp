/*
 * Supplies a millisecond count that wraps after about 49.7 days and a 64-bit microsecond count.
 */
#include "platform/tick.h"

#include <windows.h>

namespace zel {

uint32_t TickCount() { return GetTickCount(); }

uint64_t MicroTicks() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const int64_t ticks = static_cast<int64_t>(now.QuadPart);
    // Dividing first avoids overflow: 25 ticks at 10 per second give 2000000 + 500000.
    return static_cast<uint64_t>(ticks / frequency) * 1000000u +
           static_cast<uint64_t>(ticks % frequency) * 1000000u / static_cast<uint64_t>(frequency);
}

}  // namespace zel
