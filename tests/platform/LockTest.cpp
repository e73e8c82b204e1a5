/*
 * Checks that a lock can be taken again by its holder, both by direct calls and through LockGuard,
 * which releases at the end of its scope.
 */
#include "platform/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zel {
namespace {

TEST(LockTest, HolderMayTakeItAgainAndOthersWaitForTheLastRelease) {
    RecursiveLock lock;
    std::atomic<bool> otherHasIt{false};
    lock.Lock();
    lock.Lock();
    std::thread other([&] {
        LockGuard guard(lock);
        otherHasIt = true;
    });
    // The depth goes from 2 to 1, so the other thread must keep waiting until the second release.
    lock.Unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherHasIt.load()) << "taken while still held once";
    lock.Unlock();
    other.join();
    EXPECT_TRUE(otherHasIt.load());
}

TEST(LockTest, GuardsACounterAcrossThreads) {
    RecursiveLock lock;
    // Deliberately not atomic: if two holders overlapped, increments could be lost and the sum
    // would miss 160000.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                LockGuard outer(lock);
                LockGuard inner(lock);
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 8 * 20000);
}

}  // namespace
}  // namespace zel
