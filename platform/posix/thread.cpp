/*
 * Runs a function on a new pthread, with a heap record that ThreadStart creates and ThreadJoin
 * frees. Each started thread must therefore be joined exactly once, and its pointer is dead
 * afterwards.
 */
#include "platform/thread.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <new>

#include "platform/last_error.h"

namespace zel {

struct Thread {
    pthread_t id;
    ThreadFn fn;
    void* arg;
};

namespace {
void* Trampoline(void* p) {
    Thread* thread = static_cast<Thread*>(p);
    // The function's unsigned result is dropped.
    thread->fn(thread->arg);
    return nullptr;
}
}  // namespace

Thread* ThreadStart(ThreadFn fn, void* arg, std::size_t stackSize) {
    Thread* thread = new (std::nothrow) Thread;
    if (!thread) {
        SetLastErrorValue(ENOMEM);
        return nullptr;
    }
    // Set before pthread_create, since the new thread may read both at once.
    thread->fn = fn;
    thread->arg = arg;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize) pthread_attr_setstacksize(&attr, stackSize);
    const int rc = pthread_create(&thread->id, &attr, Trampoline, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete thread;
        // pthread functions return their error instead of setting errno.
        SetLastErrorValue(static_cast<uint32_t>(rc));
        return nullptr;
    }
    return thread;
}

void ThreadJoin(Thread* thread) {
    if (!thread) return;
    pthread_join(thread->id, nullptr);
    delete thread;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

}  // namespace zel
