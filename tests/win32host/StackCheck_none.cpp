#include "StackCheck.h"

// One calling convention on 64-bit Windows: nothing to measure.
bool StackCheckAvailable() { return false; }

std::uintptr_t ReadStackPointer() { return 0; }

std::intptr_t CallMeasured(const void*, const std::uint32_t*, int, std::int32_t* pResult) {
    *pResult = 0;
    return 0;
}
