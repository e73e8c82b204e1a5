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
// As EventWait, but looks for the signal for up to spinUs microseconds before
// sleeping: a signal that comes sooner than a sleeping thread is woken (a
// reply on a fast link) is seen at once.
WaitResult EventWaitSpinning(Event* event, uint32_t spinUs, uint32_t timeoutMs);

}  // namespace zel
