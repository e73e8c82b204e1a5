/*
 * Keeps a flag under a mutex, with a condition variable to sleep on. Setting or resetting changes
 * the flag under the mutex, and a set wakes every sleeper. A wait leaves the flag as it found it,
 * so one set lets all waiters through until EventReset. The spinning wait first polls the flag
 * without the mutex, then falls back to the sleeping one. No thread may still be using an event
 * when EventClose destroys it.
 */
#include "platform/event.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <new>

namespace zel {

struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    std::atomic<bool> signalled;  // written under mutex; read without it while spinning
};

namespace {

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

Event* EventCreate(bool signalled) {
    Event* event = new (std::nothrow) Event;
    if (!event) return nullptr;
    pthread_mutex_init(&event->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // EventWait takes its deadline from CLOCK_MONOTONIC, so the condition must measure on the same
    // clock; its default is the wall clock, which can also be set back or forward.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&event->cond, &attr);
    pthread_condattr_destroy(&attr);
    event->signalled = signalled;
    return event;
}

void EventClose(Event* event) {
    if (!event) return;
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    delete event;
}

namespace {

bool SetSignalled(Event* event, bool signalled) {
    if (!event) return false;
    pthread_mutex_lock(&event->mutex);
    event->signalled = signalled;
    if (signalled) pthread_cond_broadcast(&event->cond);
    pthread_mutex_unlock(&event->mutex);
    return true;
}

}  // namespace

bool EventSet(Event* event) { return SetSignalled(event, true); }

bool EventReset(Event* event) { return SetSignalled(event, false); }

WaitResult EventWait(Event* event, uint32_t timeoutMs) {
    if (!event) return WaitResult::Failed;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    // A tv_nsec of a full second is invalid, so carry it: 1500 ms from 10.7 s gives 11 s and
    // 1200000000 ns, which becomes 12.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&event->mutex);
    int rc = 0;
    // A wake may be spurious, so the flag is looked at again after each one.
    while (!event->signalled && rc != ETIMEDOUT) {
        if (timeoutMs == kWaitInfinite) {
            rc = pthread_cond_wait(&event->cond, &event->mutex);
        } else if (timeoutMs == 0) {
            rc = ETIMEDOUT;
        } else {
            rc = pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
        }
    }
    // The flag decides, not rc: a signal that comes just as the time runs out still counts.
    const bool signalled = event->signalled;
    pthread_mutex_unlock(&event->mutex);
    return signalled ? WaitResult::Signalled : WaitResult::TimedOut;
}

WaitResult EventWaitSpinning(Event* event, uint32_t spinUs, uint32_t timeoutMs) {
    if (!event) return WaitResult::Failed;
    if (timeoutMs != 0 && spinUs != 0) {
        const int64_t end = NowNs() + static_cast<int64_t>(spinUs) * 1000;
        do {
            for (int i = 0; i < 64; ++i) {
                if (event->signalled.load(std::memory_order_acquire)) return WaitResult::Signalled;
                CpuRelax();
            }
            // A busy machine: the thread that would answer may be waiting
            // for this CPU.
            sched_yield();
        } while (NowNs() < end);
    }
    // The time-out starts only here, so the whole call may last longer than timeoutMs by the time
    // spent spinning.
    return EventWait(event, timeoutMs);
}

}  // namespace zel
