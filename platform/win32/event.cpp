/*
 * Wraps Win32 events: an Event pointer is the kernel handle itself under another type, never to be
 * dereferenced. A null one, as from a failed create, makes set, reset and waits fail.
 */
#include "platform/event.h"

#include <windows.h>

namespace zel {

namespace {
HANDLE Native(Event* event) { return reinterpret_cast<HANDLE>(event); }
}  // namespace

Event* EventCreate(bool signalled) {
    // TRUE makes it manual-reset: once set, it lets every waiter through until EventReset.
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

WaitResult EventWaitSpinning(Event* event, uint32_t spinUs, uint32_t timeoutMs) {
    if (!event) return WaitResult::Failed;
    if (timeoutMs != 0 && spinUs != 0) {
        LARGE_INTEGER frequency, now, end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&end);
        // Microseconds to counter ticks: at 10000000 ticks a second, 50 us are 500 ticks.
        end.QuadPart += frequency.QuadPart * spinUs / 1000000;
        do {
            if (WaitForSingleObject(Native(event), 0) == WAIT_OBJECT_0) return WaitResult::Signalled;
            YieldProcessor();
            // A busy machine: the thread that would answer may be waiting
            // for this CPU.
            SwitchToThread();
            QueryPerformanceCounter(&now);
        } while (now.QuadPart < end.QuadPart);
    }
    // The full timeout starts only now, so the whole call may last spinUs longer.
    return EventWait(event, timeoutMs);
}

}  // namespace zel
