#include "platform/thread.h"

#include <process.h>
#include <windows.h>

#include <new>

namespace zel {

namespace {

HANDLE Native(Thread* thread) { return reinterpret_cast<HANDLE>(thread); }

struct StartBlock {
    ThreadFn fn;
    void* arg;
};

// _beginthreadex wants __stdcall; ThreadFn is the default convention, which
// differs on i686, so it cannot be passed through a cast.
unsigned __stdcall Trampoline(void* p) {
    const StartBlock block = *static_cast<StartBlock*>(p);
    delete static_cast<StartBlock*>(p);
    return block.fn(block.arg);
}

}  // namespace

Thread* ThreadStart(ThreadFn fn, void* arg, std::size_t stackSize) {
    StartBlock* block = new (std::nothrow) StartBlock{fn, arg};
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Reserve only what is asked: a 32-bit host cannot reserve 1 MB for each
    // of a thousand receive threads.
    const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(stackSize), Trampoline, block,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == 0) {
        const DWORD error = GetLastError();
        delete block;
        SetLastError(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<Thread*>(h);
}

void ThreadJoin(Thread* thread) {
    if (!thread) return;
    WaitForSingleObject(Native(thread), INFINITE);
    CloseHandle(Native(thread));
}

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace zel
