#include <errno.h>
#include <gtest/gtest.h>

#include "platform/last_error.h"

namespace zel {
namespace {

TEST(ErrorNumbersTest, ConditionsUseErrnoValues) {
    EXPECT_EQ(ErrorCode(ErrorCondition::AccessDenied), static_cast<uint32_t>(EACCES));
    EXPECT_EQ(ErrorCode(ErrorCondition::InvalidParameter), static_cast<uint32_t>(EINVAL));
    EXPECT_EQ(ErrorCode(ErrorCondition::ConnectionReset), static_cast<uint32_t>(ECONNRESET));
    EXPECT_EQ(ErrorCode(ErrorCondition::NotSocket), static_cast<uint32_t>(ENOTSOCK));
}

TEST(ErrorNumbersTest, PosixOnlyFormsOfTheDropConditions) {
    // A descriptor closed under a read is "not a socket"; a write after the
    // shutdown is "socket shut down".
    EXPECT_TRUE(IsDropError(EBADF));
    EXPECT_TRUE(IsDropError(EPIPE));
    for (int code : {EAGAIN, EINTR, ETIMEDOUT, ECONNREFUSED, ENOMEM, EINVAL}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(IsDropError(static_cast<uint32_t>(code)));
    }
}

}  // namespace
}  // namespace zel
