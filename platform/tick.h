// Millisecond tick count: monotonic, 32 bits, wraps like GetTickCount.
#pragma once
#include <cstdint>

namespace zel {

uint32_t TickCount();
// Monotonic microseconds, for spans shorter than a tick.
uint64_t MicroTicks();

}  // namespace zel
