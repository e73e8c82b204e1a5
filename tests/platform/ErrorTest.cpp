/*
 * Checks that the last-error value belongs to one thread and that the listed conditions map to
 * distinct, nonzero codes which IsDropError sorts as the table says. In the thread test the main
 * thread starts the other one, stores its own value and only then opens the gate, so both values
 * exist at the same time. The classification test is a plain walk over kConditions.
 */
#include "platform/last_error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/thread.h"

namespace zel {
namespace {

// Shared by both threads and kept on the test's stack. Only the gate is atomic: the plain fields
// are read by the main thread after ThreadJoin.
struct Exchange {
    std::atomic<bool> go{false};
    uint32_t seenAtStart = 0;
    uint32_t seenAfterSet = 0;
};

unsigned OtherThread(void* arg) {
    Exchange* x = static_cast<Exchange*>(arg);
    while (!x->go.load()) std::this_thread::yield();
    // Read before this thread sets anything. A value common to both threads would show the 111
    // stored before the gate opened.
    x->seenAtStart = GetLastErrorValue();
    SetLastErrorValue(222);
    x->seenAfterSet = GetLastErrorValue();
    return 0;
}

TEST(LastErrorTest, EachThreadHasItsOwn) {
    Exchange x;
    Thread* thread = ThreadStart(&OtherThread, &x);
    ASSERT_NE(thread, nullptr);
    SetLastErrorValue(111);
    x.go = true;
    ThreadJoin(thread);
    // Read before any test macro can touch it.
    const uint32_t mine = GetLastErrorValue();
    EXPECT_EQ(mine, 111u);
    EXPECT_NE(x.seenAtStart, 111u);
    EXPECT_EQ(x.seenAfterSet, 222u);
}

struct Classified {
    const char* name;
    ErrorCondition condition;
    bool drop;
};

// The conditions after which the receive loop gives a connection up, and
// the library's own argument errors and the connect failures, which never
// end it.
const Classified kConditions[] = {
    {"NotSocket", ErrorCondition::NotSocket, true},
    {"NetDown", ErrorCondition::NetDown, true},
    {"NetUnreachable", ErrorCondition::NetUnreachable, true},
    {"NetReset", ErrorCondition::NetReset, true},
    {"ConnectionAborted", ErrorCondition::ConnectionAborted, true},
    {"ConnectionReset", ErrorCondition::ConnectionReset, true},
    {"Shutdown", ErrorCondition::Shutdown, true},
    {"HostDown", ErrorCondition::HostDown, true},
    {"HostUnreachable", ErrorCondition::HostUnreachable, true},
    {"AccessDenied", ErrorCondition::AccessDenied, false},
    {"InvalidParameter", ErrorCondition::InvalidParameter, false},
    {"InsufficientBuffer", ErrorCondition::InsufficientBuffer, false},
    {"ConnectionRefused", ErrorCondition::ConnectionRefused, false},
    {"TimedOut", ErrorCondition::TimedOut, false},
};

TEST(LastErrorTest, DropClassificationByCondition) {
    std::set<uint32_t> codes;
    for (const Classified& c : kConditions) {
        SCOPED_TRACE(c.name);
        const uint32_t code = ErrorCode(c.condition);
        EXPECT_NE(code, 0u);
        // insert returns false in second for a code already in the set, so two conditions sharing
        // a code fail here.
        EXPECT_TRUE(codes.insert(code).second) << "code " << code << " used twice";
        EXPECT_EQ(IsDropError(code), c.drop);
    }
    EXPECT_FALSE(IsDropError(0));
}

}  // namespace
}  // namespace zel
