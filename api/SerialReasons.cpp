/*
 * Words the failed open of a serial line as the last error, from the parsed text and the system's
 * error value.
 */
#include "api/SerialReasons.h"

#include <string>

#include "api/ErrorText.h"
#include "codecs/Result.h"
#include "connection/TCPClient.h"
#include "transport/SerialText.h"

namespace zel {

void SerialOpenFailed(const char* szIP, uint32_t dwError) {
    SerialLine line;
    char szWhy[160];
    if (!ParseSerialText(szIP, line, szWhy, sizeof(szWhy))) {
        Fail(kErrArgument, "serial line %s", szWhy);
        return;
    }
    std::string cause;
    // A throw here leaves cause empty, and the failure is still reported, as "open <port>: ".
    try {
        cause = TCPClient::GetErrorText(dwError);
    } catch (...) {
    }
    Fail(kErrLink, "open %s: %s", line.szPort, cause.c_str());
}

}  // namespace zel
