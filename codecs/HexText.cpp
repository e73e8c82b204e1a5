/*
 * Converts hex characters to and from numbers and edits C strings in the caller's buffers; the
 * functions keep no changing state, and bad digits are not reported.
 */
#include "codecs/HexText.h"

namespace zel {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return static_cast<unsigned char>(c);
}

// The first digit is the high one. Only the low eight bits stay, so a non-hex pair still gives a
// byte: "G0" is 71 * 16 + 0 = 1136, or 0x70.
unsigned char HexPairToByte(char first, char second) {
    return static_cast<unsigned char>(HexDigitValue(first) * 16 + HexDigitValue(second));
}

char HexDigitChar(int n) {
    static const char kDigits[] = "0123456789ABCDEF";
    return kDigits[n & 0x0F];
}

void ToUpperText(char* szText) {
    if (!szText) return;
    for (; *szText; ++szText) {
        if (*szText >= 'a' && *szText <= 'z') *szText = static_cast<char>(*szText - 'a' + 'A');
    }
}

void GetField(const char* szText, char cDelimiter, int n, char* szOut, int nSize) {
    if (!szOut || nSize <= 0) return;
    // Emptied first, so each early return below leaves a valid empty string.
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
    // With "ab,cde,", n = 1 and nSize = 3, this stops at "cd".
    while (pStart + nCopy < pEnd && nCopy < nSize - 1) {
        szOut[nCopy] = pStart[nCopy];
        ++nCopy;
    }
    szOut[nCopy] = '\0';
}

}  // namespace zel
