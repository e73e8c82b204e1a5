#include "codecs/Result.h"

#include <cstdarg>
#include <cstdio>

namespace zel {

int Explain(char* szWhy, std::size_t nWhy, int iResult, const char* szFormat, ...) {
    if (!szWhy || nWhy == 0) return iResult;  // a caller that wants no reason
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(szWhy, nWhy, szFormat, args);
    va_end(args);
    return iResult;
}

}  // namespace zel
