/*
 * Pins the numbers ErrorCode yields for a table of named conditions, and checks that IsDropError
 * is false for a handful of other Winsock codes.
 */
#include <gtest/gtest.h>

#include "platform/last_error.h"

namespace zel {
namespace {

// The numbers a Windows host sees in GetLastError.
TEST(ErrorNumbersTest, ConditionsKeepTheWinsockAndWin32Numbers) {
    const std::pair<ErrorCondition, uint32_t> cases[] = {
        {ErrorCondition::AccessDenied, 5},        {ErrorCondition::InvalidParameter, 87},
        {ErrorCondition::InsufficientBuffer, 122}, {ErrorCondition::NotSocket, 10038},
        {ErrorCondition::NetDown, 10050},          {ErrorCondition::NetUnreachable, 10051},
        {ErrorCondition::NetReset, 10052},         {ErrorCondition::ConnectionAborted, 10053},
        {ErrorCondition::ConnectionReset, 10054},  {ErrorCondition::Shutdown, 10058},
        {ErrorCondition::HostDown, 10064},         {ErrorCondition::HostUnreachable, 10065},
    };
    // The number goes into the trace first, so that a failed row can be found in the output.
    for (const auto& [condition, number] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(ErrorCode(condition), number);
    }
}

TEST(ErrorNumbersTest, OtherWinsockErrorsAreNoDrop) {
    // WSAEINTR, WSAEWOULDBLOCK, WSAETIMEDOUT, WSAECONNREFUSED, WSAENOTCONN
    for (uint32_t code : {10004u, 10035u, 10060u, 10061u, 10057u}) {
        // EXPECT_FALSE alone would print the expression and not the code that failed, hence the
        // trace.
        SCOPED_TRACE(code);
        EXPECT_FALSE(IsDropError(code));
    }
}

}  // namespace
}  // namespace zel
