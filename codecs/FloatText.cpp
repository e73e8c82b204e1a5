#include "codecs/FloatText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zel {

int FloatToText(float fValue, char* szText) {
    const double dValue = fValue;
    if (!std::isfinite(dValue)) {
        // The C library's own words: the platforms differ on the sign of a
        // NaN (glibc "-nan", mingw "nan"), and no decimal point appears, so
        // no locale reaches them.
        return std::snprintf(szText, kFloatTextSize, "%f", dValue);
    }
    // The exact digits, rounded half to even as "%f" rounds them; the C
    // library's "%f" would take its point from the host's locale.
    char szDigits[kFloatTextSize];
    const std::to_chars_result result =
        std::to_chars(szDigits, szDigits + sizeof szDigits - 1, dValue, std::chars_format::fixed, 6);
    const int nLen = static_cast<int>(result.ptr - szDigits);
    std::memcpy(szText, szDigits, static_cast<size_t>(nLen));
    szText[nLen] = '\0';
    return nLen;
}

}  // namespace zel
