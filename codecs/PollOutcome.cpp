/*
 * Sorts a poll's recorded outcome into a result code: every kind but an answered one is refused at
 * once, and an answer must still pass the age limit.
 */
#include "codecs/PollOutcome.h"

#include <cstdio>

#include "codecs/Result.h"

namespace zel {

// dwAge is written only for an answered poll, a stale one included; szWhy stays untouched on kOk.
int JudgeOutcome(const PollOutcome& outcome, uint32_t dwNow, uint32_t dwMaxAgeMs, int iDeviceAddr,
                 const char* szRequest, const char* szCode, uint32_t& dwAge, char* szWhy, size_t nWhy) {
    switch (outcome.kind) {
    case PollOutcome::kNone:
        std::snprintf(szWhy, nWhy, "device %d: %s not polled since the connect", iDeviceAddr, szRequest);
        return kErrNoAnswer;
    case PollOutcome::kNoAnswer:
        std::snprintf(szWhy, nWhy, "device %d: no valid answer to the latest poll of %s", iDeviceAddr, szRequest);
        return kErrNoAnswer;
    case PollOutcome::kException:
        std::snprintf(szWhy, nWhy, "device %d answered %s with %s %d", iDeviceAddr, szRequest, szCode,
                      outcome.btException);
        return kErrException;
    case PollOutcome::kChecksum:
        std::snprintf(szWhy, nWhy, "device %d: the reply to %s fails its check", iDeviceAddr, szRequest);
        return kErrChecksum;
    case PollOutcome::kAnswered:
        break;
    }
    // Unsigned subtraction survives the counter's wrap: dwAt 0xFFFFFFF0 and dwNow 0x10 give 32.
    dwAge = dwNow - outcome.dwAt;
    // An age equal to the limit still passes, so a limit of 0 accepts only an answer stamped
    // dwNow.
    if (dwAge > dwMaxAgeMs) {
        std::snprintf(szWhy, nWhy, "device %d: the answer to %s is %u ms old", iDeviceAddr, szRequest,
                      static_cast<unsigned>(dwAge));
        return kErrStale;
    }
    return kOk;
}

}  // namespace zel
