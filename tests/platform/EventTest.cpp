/*
 * Exercises events that stay signalled after a wait, so one set releases all waiters and a reset
 * is needed before waits time out again. EventPtr closes each event when its test ends, also when
 * an ASSERT leaves the test early.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace zel {
namespace {

struct EventDeleter {
    void operator()(Event* event) const { EventClose(event); }
};
using EventPtr = std::unique_ptr<Event, EventDeleter>;

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    EventPtr event(EventCreate(true));
    ASSERT_NE(event, nullptr);
    // Created signalled; a wait does not consume the signal.
    EXPECT_EQ(EventWait(event.get(), 0), WaitResult::Signalled);
    EXPECT_EQ(EventWait(event.get(), 0), WaitResult::Signalled);
    EXPECT_EQ(EventWait(event.get(), kWaitInfinite), WaitResult::Signalled);

    EXPECT_TRUE(EventReset(event.get()));
    EXPECT_EQ(EventWait(event.get(), 0), WaitResult::TimedOut);
    EXPECT_EQ(EventWait(event.get(), 30), WaitResult::TimedOut);

    EXPECT_TRUE(EventSet(event.get()));
    // Setting an event that is already signalled still counts as success.
    EXPECT_TRUE(EventSet(event.get()));
    EXPECT_EQ(EventWait(event.get(), 30), WaitResult::Signalled);
}

TEST(EventTest, CreatedUnsignalledTimesOut) {
    EventPtr event(EventCreate(false));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(EventWait(event.get(), 0), WaitResult::TimedOut);
    EXPECT_EQ(EventWait(event.get(), 20), WaitResult::TimedOut);
}

TEST(EventTest, SetWakesEveryWaiter) {
    EventPtr event(EventCreate(false));
    ASSERT_NE(event, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        // Threads 0 and 2 wait up to 600000, threads 1 and 3 without limit.
        waiters.emplace_back([&, i] {
            // Unlimited and long waits alike end with the signal.
            const uint32_t timeout = i % 2 ? kWaitInfinite : 600000u;
            if (EventWait(event.get(), timeout) == WaitResult::Signalled) ++woken;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A slow start cannot fail this, since a thread not yet waiting has not counted either. It
    // must not become an ASSERT: returning here would destroy joinable threads, which ends the
    // process.
    EXPECT_EQ(woken.load(), 0);
    EXPECT_TRUE(EventSet(event.get()));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(EventTest, NullEventFails) {
    EXPECT_FALSE(EventSet(nullptr));
    EXPECT_FALSE(EventReset(nullptr));
    EXPECT_EQ(EventWait(nullptr, 0), WaitResult::Failed);
    EventClose(nullptr);
}

}  // namespace
}  // namespace zel
