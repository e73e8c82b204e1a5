/*
 * Builds a recursive pthread mutex inside the lock's own storage, so no separate allocation is
 * made. The thread that holds it may lock it again, and must unlock it as many times before
 * another thread can take it.
 */
#include "platform/lock.h"

#include <pthread.h>

#include <new>

namespace zel {

namespace {
pthread_mutex_t* Native(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
}  // namespace

RecursiveLock::RecursiveLock() {
    static_assert(sizeof(m_storage) >= sizeof(pthread_mutex_t), "lock storage too small");
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(new (m_storage) pthread_mutex_t, &attr);
    pthread_mutexattr_destroy(&attr);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(Native(m_storage)); }

void RecursiveLock::Lock() { pthread_mutex_lock(Native(m_storage)); }

void RecursiveLock::Unlock() { pthread_mutex_unlock(Native(m_storage)); }

}  // namespace zel
