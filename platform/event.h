// Manual-reset event.
#pragma once
#include <cstdint>

namespace zel {

struct Event;  // opaque

constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signalled, TimedOut, Failed };

// Manual reset; signalled or not at creation as asked. Null on failure.
Event* EventCreate(bool signalled);
void EventClose(Event* event);
bool EventSet(Event* event);
bool EventReset(Event* event);
WaitResult EventWait(Event* event, uint32_t timeoutMs);

}  // namespace zel
