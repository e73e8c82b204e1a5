#include "platform/event.h"

#include <windows.h>

namespace zel {

namespace {
HANDLE Native(Event* event) { return reinterpret_cast<HANDLE>(event); }
}  // namespace

Event* EventCreate(bool signalled) {
    return reinterpret_cast<Event*>(CreateEventA(nullptr, TRUE, signalled ? TRUE : FALSE, nullptr));
}

void EventClose(Event* event) {
    if (event) CloseHandle(Native(event));
}

bool EventSet(Event* event) { return event && SetEvent(Native(event)) != 0; }

bool EventReset(Event* event) { return event && ResetEvent(Native(event)) != 0; }

WaitResult EventWait(Event* event, uint32_t timeoutMs) {
    if (!event) return WaitResult::Failed;
    switch (WaitForSingleObject(Native(event), timeoutMs == kWaitInfinite ? INFINITE : timeoutMs)) {
        case WAIT_OBJECT_0: return WaitResult::Signalled;
        case WAIT_TIMEOUT: return WaitResult::TimedOut;
        default: return WaitResult::Failed;
    }
}

}  // namespace zel
