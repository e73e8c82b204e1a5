// The fatal call check ends the process; only where death tests can run.
#include <gtest/gtest.h>

#include "connection/MtVerify.h"
#include "connection/TCPClient.h"

namespace zel::test {
namespace {

TEST(MtVerifyDeathTest, FailedCallIsReportedAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReportCallFailure("SetEvent(m_hSemTcp)", ".\\TCPClient.cpp", 42, 0xDEADBEEFu),
                ::testing::ExitedWithCode(1),
                "The following call failed at line 42 in .\\\\TCPClient.cpp:\n\n    SetEvent\\(m_hSemTcp\\)\n\n"
                "Reason: Unknown error 0xDEADBEEF");
}

}  // namespace
}  // namespace zel::test
