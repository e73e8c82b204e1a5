// Why a channel on a local serial line did not open, for
// DLL_ZelGetLastErrorText.
#pragma once
#include <cstdint>

namespace zel {

// From the serial: IP text and the error value the failed open left: the
// text's own fault, else "open <port>: <system reason>".
void SerialOpenFailed(const char* szIP, uint32_t dwError);

}  // namespace zel
