// Results of the checked interface, as its callers see them: a count or 0 on
// success, one of these otherwise. The public header gives the same numbers.
#pragma once
#include <cstddef>

namespace zel {

enum Result : int {
    kOk = 0,
    kErrArgument = -1,
    kErrNoChannel = -2,
    kErrNotPolled = -3,
    kErrNoAnswer = -4,
    kErrStale = -5,
    kErrException = -6,
    kErrChecksum = -7,
    kErrBuffer = -8,
    kErrRefused = -9,
    kErrLink = -10,
    kErrTimeout = -11,
};

// Writes the reason, as printf formats it, into szWhy (nWhy bytes) and
// returns iResult: the last step of a read-out or write that fails.
int Explain(char* szWhy, std::size_t nWhy, int iResult, const char* szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;

}  // namespace zel
