/*
 * Turns the text of a serial channel into a SerialLine, or refuses it with a reason.
 * ParseSerialText checks the prefix, refuses white space anywhere, then goes from left to right
 * while Field cuts out port, rate and frame in turn. Where the text ends after the port or the
 * rate, it returns early and the remaining settings keep their defaults. A refusal can leave the
 * line partly filled, so its contents count only on true.
 */
#include "transport/SerialText.h"

#include <cstdio>
#include <cstring>

#include "codecs/Result.h"
#include "codecs/Text.h"

namespace zel {

namespace {

// Rates beyond this are no serial line's: a longer number is a typing error.
constexpr long kMaxBaud = 100000000;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The field from p to the next comma or the end, as a terminated copy;
// bFits false when it is longer than the copy takes.
const char* Field(const char* p, char* szField, std::size_t nSize, bool& bFits) {
    std::size_t n = 0;
    bFits = true;
    for (; *p && *p != ','; ++p) {
        // One byte stays free for the terminator, so a size of 32 takes 31 characters. An overlong
        // field is cut, but the walk goes on, so p still ends at the comma.
        if (n + 1 < nSize) {
            szField[n++] = *p;
        } else {
            bFits = false;
        }
    }
    szField[n] = '\0';
    return p;
}

}  // namespace

bool IsSerialText(const char* szText) {
    const std::size_t nPrefix = std::strlen(kSerialPrefix);
    // The null test must come before strlen, which cannot take null.
    return szText && std::strlen(szText) >= nPrefix && EqualsNoCase(szText, kSerialPrefix, nPrefix);
}

bool ParseSerialText(const char* szText, SerialLine& line, char* szWhy, std::size_t nWhy) {
    line = SerialLine();
    if (!IsSerialText(szText))
        return Explain(szWhy, nWhy, 0, "\"%s\" does not begin with %s", szText ? szText : "(null)", kSerialPrefix);
    const char* p = szText + std::strlen(kSerialPrefix);
    for (const char* q = p; *q; ++q) {
        if (IsSpace(*q)) return Explain(szWhy, nWhy, 0, "\"%s\": no spaces allowed", szText);
    }

    bool bFits = true;
    p = Field(p, line.szPort, sizeof(line.szPort), bFits);
    if (!bFits)
        return Explain(szWhy, nWhy, 0, "\"%s\": port name longer than %u characters", szText,
                   static_cast<unsigned>(sizeof(line.szPort) - 1));
    if (!line.szPort[0]) return Explain(szWhy, nWhy, 0, "\"%s\": no port name after %s", szText, kSerialPrefix);
    if (!*p) return true;

    char szBaud[32];
    // p stands on the comma, so the next field starts at p + 1. In "serial:COM3," that field is
    // empty, and the digit test refuses it instead of taking the default rate.
    p = Field(p + 1, szBaud, sizeof(szBaud), bFits);
    // Digits only: no blank or sign before them, which ParseDecimal allows.
    long lBaud = 0;
    if (!bFits || szBaud[0] < '0' || szBaud[0] > '9' || !ParseDecimal(szBaud, kMaxBaud, lBaud) || lBaud == 0)
        return Explain(szWhy, nWhy, 0, "\"%s\": baud rate \"%s\" is not a number from 1 to %ld", szText, szBaud,
                       kMaxBaud);
    line.settings.dwBaud = static_cast<uint32_t>(lBaud);
    if (!*p) return true;

    char szFrame[32];
    p = Field(p + 1, szFrame, sizeof(szFrame), bFits);
    if (!bFits || std::strlen(szFrame) != 3)
        return Explain(szWhy, nWhy, 0, "\"%s\": frame \"%s\" must be data bits, parity and stop bits, as 8N1", szText,
                   szFrame);
    if (szFrame[0] < '5' || szFrame[0] > '8')
        return Explain(szWhy, nWhy, 0, "\"%s\": frame \"%s\": data bits must be 5 to 8", szText, szFrame);
    line.settings.iDataBits = szFrame[0] - '0';
    switch (FoldAscii(static_cast<unsigned char>(szFrame[1]))) {
        case 'n': line.settings.parity = Parity::None; break;
        case 'e': line.settings.parity = Parity::Even; break;
        case 'o': line.settings.parity = Parity::Odd; break;
        default: return Explain(szWhy, nWhy, 0, "\"%s\": frame \"%s\": parity must be N, E or O", szText, szFrame);
    }
    if (szFrame[2] != '1' && szFrame[2] != '2')
        return Explain(szWhy, nWhy, 0, "\"%s\": frame \"%s\": stop bits must be 1 or 2", szText, szFrame);
    line.settings.iStopBits = szFrame[2] - '0';
    // Field stops only at a comma or the end, so even a bare comma after the frame, as in
    // "serial:COM3,9600,8N1,", is refused.
    if (*p) return Explain(szWhy, nWhy, 0, "\"%s\": more than port, baud rate and frame", szText);
    return true;
}

}  // namespace zel
