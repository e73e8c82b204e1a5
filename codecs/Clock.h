// Where codecs read the time; tests put a clock of their own in its place.
#pragma once
#include <cstdint>

namespace zel {

class Clock {
public:
    virtual uint32_t Now() const = 0;  // millisecond ticks, wrapping

protected:
    ~Clock() = default;
};

const Clock& SystemClock();

// A reply older than this is not handed out.
constexpr uint32_t kMaxReplyAgeMs = 120000;

inline bool IsFresh(const Clock& clock, uint32_t stamp) {
    return static_cast<uint32_t>(clock.Now() - stamp) <= kMaxReplyAgeMs;
}

}  // namespace zel
