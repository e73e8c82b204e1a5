// How the latest poll of one request at one address went, and what a checked
// read-out may hand out of it: the same rules for every family.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zel {

struct PollOutcome {
    enum Kind : uint8_t { kNone, kAnswered, kNoAnswer, kException, kChecksum } kind;
    uint8_t btException;  // kException: the device's code
    uint32_t dwAt;        // kAnswered: when the answer was filed

    // The outcome of an exchange that has ended: iException -1 for none,
    // dwAt the stamp of what the answer filed.
    static PollOutcome Settled(bool bAnswered, int iException, uint32_t dwAt) {
        if (!bAnswered) return PollOutcome{kNoAnswer, 0, 0};
        if (iException >= 0) return PollOutcome{kException, static_cast<uint8_t>(iException), 0};
        return PollOutcome{kAnswered, 0, dwAt};
    }
};

// Whether a read-out may hand out the answer behind outcome at dwNow: kOk
// with its age in dwAge, or a Result with the reason in szWhy (nWhy bytes).
// szRequest names the request ("request2"), szCode the device's error code
// ("exception", "RTN").
int JudgeOutcome(const PollOutcome& outcome, uint32_t dwNow, uint32_t dwMaxAgeMs, int iDeviceAddr,
                 const char* szRequest, const char* szCode, uint32_t& dwAge, char* szWhy, size_t nWhy);

}  // namespace zel
