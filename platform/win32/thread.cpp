#include "platform/thread.h"

#include <process.h>
#include <windows.h>

namespace zel {

namespace {
HANDLE Native(Thread* thread) { return reinterpret_cast<HANDLE>(thread); }
}  // namespace

Thread* ThreadStart(ThreadFn fn, void* arg, std::size_t stackSize) {
    // Reserve only what is asked: a 32-bit host cannot reserve 1 MB for each
    // of a thousand receive threads.
    const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stackSize),
                                       reinterpret_cast<unsigned(__stdcall*)(void*)>(fn), arg,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    return reinterpret_cast<Thread*>(h);
}

void ThreadJoin(Thread* thread) {
    if (!thread) return;
    WaitForSingleObject(Native(thread), INFINITE);
    CloseHandle(Native(thread));
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace zel
