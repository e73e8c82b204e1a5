/*
 * Runs functions through ThreadStart and reads their results after ThreadJoin. The argument
 * objects live on the test's stack, so the join also keeps them valid for as long as the threads
 * use them.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zel {
namespace {

struct Work {
    std::atomic<uint32_t> threadId{0};
    std::atomic<bool> done{false};
};

unsigned SlowWork(void* arg) {
    Work* work = static_cast<Work*>(arg);
    work->threadId = CurrentThreadId();
    // The delay exposes a join that returns early, as done would still be false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    work->done = true;
    return 0;
}

TEST(ThreadTest, RunsOnItsOwnThreadAndJoinWaitsForTheEnd) {
    Work work;
    Thread* thread = ThreadStart(&SlowWork, &work);
    ASSERT_NE(thread, nullptr);
    ThreadJoin(thread);
    EXPECT_TRUE(work.done.load());
    EXPECT_NE(work.threadId.load(), 0u);
    EXPECT_NE(work.threadId.load(), CurrentThreadId());
}

unsigned UseStack(void* arg) {
    // Most of the small default reserve, to show it is really there.
    volatile unsigned char block[64 * 1024];
    for (std::size_t i = 0; i < sizeof(block); ++i) block[i] = 0x5A;
    unsigned sum = 0;
    // One byte per 4096 gives 16 reads of 0x5A, so each thread adds 1440 and 64 threads make
    // 92160.
    for (std::size_t i = 0; i < sizeof(block); i += 4096) sum += block[i];
    static_cast<std::atomic<unsigned>*>(arg)->fetch_add(sum);
    return 0;
}

TEST(ThreadTest, ManyThreadsWithTheDefaultStack) {
    std::atomic<unsigned> total{0};
    std::vector<Thread*> threads;
    for (int i = 0; i < 64; ++i) {
        Thread* thread = ThreadStart(&UseStack, &total);
        ASSERT_NE(thread, nullptr);
        threads.push_back(thread);
    }
    for (Thread* thread : threads) ThreadJoin(thread);
    EXPECT_EQ(total.load(), 64u * 16u * 0x5Au);
}

TEST(ThreadTest, LargerStackOnRequest) {
    std::atomic<unsigned> total{0};
    Thread* thread = ThreadStart(&UseStack, &total, 1024 * 1024);
    ASSERT_NE(thread, nullptr);
    ThreadJoin(thread);
    EXPECT_EQ(total.load(), 16u * 0x5Au);
}

TEST(ThreadTest, JoinOfNullIsHarmless) { ThreadJoin(nullptr); }

}  // namespace
}  // namespace zel
