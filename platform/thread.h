// Threads that are started once and joined by their owner.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zel {

struct Thread;  // opaque

using ThreadFn = unsigned (*)(void* arg);

// Small reserve: a host may run a thousand receive threads in 32 bits.
constexpr std::size_t kDefaultThreadStack = 128 * 1024;

// Starts fn(arg) at once. Null on failure, with the last error set.
Thread* ThreadStart(ThreadFn fn, void* arg, std::size_t stackSize = kDefaultThreadStack);
// Waits without limit for the thread to end and releases it.
void ThreadJoin(Thread* thread);
uint32_t CurrentThreadId();

}  // namespace zel
