/*
 * Gives codecs their default clock, one shared object that reads TickCount on each call.
 */
#include "codecs/Clock.h"

#include "platform/tick.h"

namespace zel {

namespace {
class TickClock final : public Clock {
public:
    uint32_t Now() const override { return TickCount(); }
};
const TickClock g_tickClock;
}  // namespace

const Clock& SystemClock() { return g_tickClock; }

}  // namespace zel
