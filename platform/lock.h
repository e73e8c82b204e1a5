// Recursive lock (a critical section on Windows). Lives as long as its owner.
#pragma once

namespace zel {

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Lock();
    void Unlock();

private:
    // Large enough for CRITICAL_SECTION and pthread_mutex_t on every target;
    // each implementation checks this with a static_assert.
    alignas(8) unsigned char m_storage[64];
};

class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~LockGuard() { m_lock.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& m_lock;
};

}  // namespace zel
