#include "transport/SerialText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codecs/Text.h"

namespace zel {

namespace {

// Rates beyond this are no serial line's: a longer number is a typing error.
constexpr uint32_t kMaxBaud = 100000000;

bool Why(char* szWhy, std::size_t nWhy, const char* szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

bool Why(char* szWhy, std::size_t nWhy, const char* szFormat, ...) {
    if (szWhy && nWhy > 0) {
        va_list args;
        va_start(args, szFormat);
        std::vsnprintf(szWhy, nWhy, szFormat, args);
        va_end(args);
    }
    return false;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The field from p to the next comma or the end, as a terminated copy;
// bFits false when it is longer than the copy takes.
const char* Field(const char* p, char* szField, std::size_t nSize, bool& bFits) {
    std::size_t n = 0;
    bFits = true;
    for (; *p && *p != ','; ++p) {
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
    return szText && std::strlen(szText) >= nPrefix && EqualsNoCase(szText, kSerialPrefix, nPrefix);
}

bool ParseSerialText(const char* szText, SerialLine& line, char* szWhy, std::size_t nWhy) {
    line = SerialLine();
    if (!IsSerialText(szText))
        return Why(szWhy, nWhy, "\"%s\" does not begin with %s", szText ? szText : "(null)", kSerialPrefix);
    const char* p = szText + std::strlen(kSerialPrefix);
    for (const char* q = p; *q; ++q) {
        if (IsSpace(*q)) return Why(szWhy, nWhy, "\"%s\": no spaces allowed", szText);
    }

    bool bFits = true;
    p = Field(p, line.szPort, sizeof(line.szPort), bFits);
    if (!bFits)
        return Why(szWhy, nWhy, "\"%s\": port name longer than %u characters", szText,
                   static_cast<unsigned>(sizeof(line.szPort) - 1));
    if (!line.szPort[0]) return Why(szWhy, nWhy, "\"%s\": no port name after %s", szText, kSerialPrefix);
    if (!*p) return true;

    char szBaud[32];
    p = Field(p + 1, szBaud, sizeof(szBaud), bFits);
    uint64_t qwBaud = 0;
    for (const char* q = szBaud; *q; ++q) {
        if (!bFits || *q < '0' || *q > '9' || qwBaud > kMaxBaud)
            return Why(szWhy, nWhy, "\"%s\": baud rate \"%s\" is not a number from 1 to %u", szText, szBaud,
                       static_cast<unsigned>(kMaxBaud));
        qwBaud = qwBaud * 10 + static_cast<unsigned>(*q - '0');
    }
    if (qwBaud == 0 || qwBaud > kMaxBaud)
        return Why(szWhy, nWhy, "\"%s\": baud rate \"%s\" is not a number from 1 to %u", szText, szBaud,
                   static_cast<unsigned>(kMaxBaud));
    line.settings.dwBaud = static_cast<uint32_t>(qwBaud);
    if (!*p) return true;

    char szFrame[32];
    p = Field(p + 1, szFrame, sizeof(szFrame), bFits);
    if (!bFits || std::strlen(szFrame) != 3)
        return Why(szWhy, nWhy, "\"%s\": frame \"%s\" must be data bits, parity and stop bits, as 8N1", szText,
                   szFrame);
    if (szFrame[0] < '5' || szFrame[0] > '8')
        return Why(szWhy, nWhy, "\"%s\": frame \"%s\": data bits must be 5 to 8", szText, szFrame);
    line.settings.iDataBits = szFrame[0] - '0';
    switch (FoldAscii(static_cast<unsigned char>(szFrame[1]))) {
        case 'n': line.settings.parity = Parity::None; break;
        case 'e': line.settings.parity = Parity::Even; break;
        case 'o': line.settings.parity = Parity::Odd; break;
        default: return Why(szWhy, nWhy, "\"%s\": frame \"%s\": parity must be N, E or O", szText, szFrame);
    }
    if (szFrame[2] != '1' && szFrame[2] != '2')
        return Why(szWhy, nWhy, "\"%s\": frame \"%s\": stop bits must be 1 or 2", szText, szFrame);
    line.settings.iStopBits = szFrame[2] - '0';
    if (*p) return Why(szWhy, nWhy, "\"%s\": more than port, baud rate and frame", szText);
    return true;
}

}  // namespace zel
