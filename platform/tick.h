// Millisecond tick count: monotonic, 32 bits, wraps like GetTickCount.
#pragma once
#include <cstdint>

namespace zel {

uint32_t TickCount();

}  // namespace zel
