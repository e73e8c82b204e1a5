// The small text rules that the codecs, the profile reader and the tools
// share: ASCII case folding, hexadecimal digits, decimal values. Inline, so
// that the tools, which link only the library's exports, follow the same
// rules without a library of their own.
#pragma once
#include <cstddef>

namespace zel {

// 'A' to 'Z' as 'a' to 'z'; every other byte as it is (no locale applies).
constexpr unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Equal texts when the letters A to Z are taken without case.
inline bool EqualsNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char ca = FoldAscii(static_cast<unsigned char>(*a));
        if (ca != FoldAscii(static_cast<unsigned char>(*b))) return false;
        if (ca == '\0') return true;
    }
}

// The same over exactly nLen bytes (names that are not terminated).
inline bool EqualsNoCase(const char* a, const char* b, std::size_t nLen) {
    for (std::size_t i = 0; i < nLen; ++i) {
        if (FoldAscii(static_cast<unsigned char>(a[i])) != FoldAscii(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// Hexadecimal digits, strict: 0-15 for a digit of either case, -1 for
// anything else.
constexpr int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

constexpr bool IsHexDigit(unsigned char c) { return HexValue(c) >= 0; }

// Two digits as a byte, -1 unless both are digits.
constexpr int HexByte(unsigned char cHigh, unsigned char cLow) {
    return (HexValue(cHigh) < 0 || HexValue(cLow) < 0) ? -1 : HexValue(cHigh) * 16 + HexValue(cLow);
}

// '0'-'9', 'A'-'F' for the low four bits of n.
constexpr char HexDigitChar(int n) { return "0123456789ABCDEF"[n & 0x0F]; }

// Two upper-case digits of the low 8 bits.
inline void PutHexByte(char* pOut, unsigned int nValue) {
    pOut[0] = HexDigitChar(static_cast<int>(nValue >> 4));
    pOut[1] = HexDigitChar(static_cast<int>(nValue));
}

// Hexadecimal digits as the YD/T 1363.3 codec reads them: any other
// character yields its own code, so a broken digit gives a wrong value
// rather than a refusal (the frame checks catch it first).
constexpr int HexDigitValue(char c) {
    return HexValue(static_cast<unsigned char>(c)) >= 0 ? HexValue(static_cast<unsigned char>(c))
                                                         : static_cast<unsigned char>(c);
}

constexpr unsigned char HexPairToByte(char first, char second) {
    return static_cast<unsigned char>(HexDigitValue(first) * 16 + HexDigitValue(second));
}

inline void ToUpperText(char* szText) {
    if (!szText) return;
    for (; *szText; ++szText) {
        if (*szText >= 'a' && *szText <= 'z') *szText = static_cast<char>(*szText - 'a' + 'A');
    }
}

// Field n of a list like "a,b,c," (field 0 before the first delimiter);
// empty when the (n+1)-th delimiter is missing. Copies at most nSize - 1
// characters.
inline void GetField(const char* szText, char cDelimiter, int n, char* szOut, int nSize) {
    if (!szOut || nSize <= 0) return;
    szOut[0] = '\0';
    if (!szText || n < 0) return;
    const char* pStart = szText;
    for (int i = 0; i < n; ++i) {
        while (*pStart && *pStart != cDelimiter) ++pStart;
        if (!*pStart) return;
        ++pStart;
    }
    const char* pEnd = pStart;
    while (*pEnd && *pEnd != cDelimiter) ++pEnd;
    if (!*pEnd) return;  // a field that no delimiter closes reads as empty
    int nCopy = 0;
    while (pStart + nCopy < pEnd && nCopy < nSize - 1) {
        szOut[nCopy] = pStart[nCopy];
        ++nCopy;
    }
    szOut[nCopy] = '\0';
}

// A value the host gives as text: the whole text a decimal number from 0 to
// lMax, leading blanks and one sign allowed ("-0" is 0). False for anything
// else, and lValue is left alone.
inline bool ParseDecimal(const char* szText, long lMax, long& lValue) {
    if (!szText) return false;
    const char* p = szText;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool bNegative = false;
    if (*p == '+' || *p == '-') bNegative = (*p++ == '-');
    if (*p < '0' || *p > '9') return false;
    long lRead = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        lRead = lRead * 10 + (*p - '0');
        if (lRead > lMax) return false;  // stops before it can overflow
    }
    if (*p != '\0' || (bNegative && lRead != 0)) return false;
    lValue = lRead;
    return true;
}

}  // namespace zel
