/*
 * Checks error texts, the path of the running executable and the local time text. The time is
 * compared by layout and length, because its value differs on each run.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/last_error.h"

namespace zel {
namespace {

TEST(ProcessTest, SystemHasTextForSocketErrors) {
    std::string text;
    EXPECT_TRUE(SystemErrorText(ErrorCode(ErrorCondition::ConnectionReset), text));
    EXPECT_FALSE(text.empty());
}

TEST(ProcessTest, HostPathNamesThisExecutable) {
    const std::string path = HostExecutablePath();
    EXPECT_NE(path.find("platform_tests"), std::string::npos) << path;
    EXPECT_NE(path.find(PathSeparator()), std::string::npos) << path;
}

TEST(ProcessTest, LocalTimeHasTheLogLayout) {
    char text[32];
    LocalTimeText(text, sizeof(text));
    const std::string stamp = text;
    ASSERT_EQ(stamp.size(), 23u) << stamp;  // YYYY-MM-DD HH:MM:SS.mmm
    const std::string layout = "dddd-dd-dd dd:dd:dd.ddd";
    for (std::size_t i = 0; i < layout.size(); ++i) {
        SCOPED_TRACE(i);
        if (layout[i] == 'd') {
            // The cast is needed because isdigit is undefined for negative char values.
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
        } else {
            EXPECT_EQ(stamp[i], layout[i]) << stamp;
        }
    }
}

TEST(ProcessTest, LocalTimeIsCutToTheBuffer) {
    // The filling makes a missing terminator show. With size 5, four characters and the zero fit;
    // five characters without a zero would read on to length 7.
    char text[8] = "#######";
    LocalTimeText(text, 5);
    EXPECT_EQ(std::string(text).size(), 4u);
}

}  // namespace
}  // namespace zel
