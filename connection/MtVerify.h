// Calls that must not fail: a failure is reported and ends the process.
#pragma once
#include <cstdint>

#include "platform/last_error.h"

namespace zel {

// Logs (with this header as source) and shows "The following call failed
// ..." with the host's executable as caption, then exits with code 1.
[[noreturn]] void ReportCallFailure(const char* szCall, const char* szFile, int iLine, uint32_t dwError);

// Source name under which ReportCallFailure logs.
inline const char* MtVerifyHeaderPath() { return __FILE__; }
inline int MtVerifyHeaderLine() { return __LINE__; }

}  // namespace zel

// The caller's ZEL_LOG_MODULE names the failed call's source file; szCall is
// the call as the report names it, in the system's own words (the platform
// layer's names are ours, not the reader's).
#define MTVERIFY(a, szCall)                                                            \
    do {                                                                               \
        if (!(a)) ::zel::ReportCallFailure(szCall, ZEL_LOG_MODULE, __LINE__,           \
                                           ::zel::GetLastErrorValue());                \
    } while (0)
