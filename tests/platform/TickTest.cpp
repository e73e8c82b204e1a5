#include "platform/tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace zel {
namespace {

// Differences are taken unsigned, as the library does, so a wrap in between
// still counts forward.
TEST(TickTest, NeverGoesBackAndFollowsASleep) {
    uint32_t previous = TickCount();
    for (int i = 0; i < 100000; ++i) {
        const uint32_t now = TickCount();
        ASSERT_LT(static_cast<uint32_t>(now - previous), 0x80000000u) << "went back";
        previous = now;
    }
    const uint32_t before = TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const uint32_t elapsed = TickCount() - before;
    // A sleep lasts at least as long as asked; the tick may be coarse.
    EXPECT_GE(elapsed, 150u);
    EXPECT_LT(elapsed, 0x80000000u);
}

}  // namespace
}  // namespace zel
