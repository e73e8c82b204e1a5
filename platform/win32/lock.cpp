/*
 * Builds a critical section inside the lock's own bytes. The owning thread may lock again, and
 * must unlock as often before another gets in.
 */
#include "platform/lock.h"

#include <windows.h>

#include <new>

namespace zel {

namespace {
CRITICAL_SECTION* Native(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
}  // namespace

RecursiveLock::RecursiveLock() {
    static_assert(sizeof(m_storage) >= sizeof(CRITICAL_SECTION), "lock storage too small");
    InitializeCriticalSection(new (m_storage) CRITICAL_SECTION);
}

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Native(m_storage)); }

void RecursiveLock::Lock() { EnterCriticalSection(Native(m_storage)); }

void RecursiveLock::Unlock() { LeaveCriticalSection(Native(m_storage)); }

}  // namespace zel
