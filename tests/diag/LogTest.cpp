// Checks the logging macro by catching what it emits: a LogCapture is created before the first log
// call, and its lines are then compared with the expected module, line number, category and text.
// The module text defined here is the one the captured lines must carry. The last two tests log
// from several threads at once, the final one without a capture.
#define ZEL_LOG_MODULE ".\\LogTest.cpp"
#include "diag/Log.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace zel::test {
namespace {

TEST(LogTest, LineCarriesModuleLineCategoryAndFormattedText) {
    LogCapture capture;
    // The log call must stay on the very next line, or the expected number no longer matches.
    const int line = __LINE__ + 1;
    ZEL_LOG("connect to %s:%d failed, error %u", "10.0.0.7", 4001, 10061u);
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, ".\\LogTest.cpp");
    EXPECT_EQ(lines[0].line, line);
    EXPECT_EQ(lines[0].category, "root");
    EXPECT_EQ(lines[0].text, "connect to 10.0.0.7:4001 failed, error 10061");
}

TEST(LogTest, TextIsCutAt500Characters) {
    LogCapture capture;
    // One text over the limit, one exactly at it and one just below: 500 characters must pass
    // uncut.
    const std::string longText(700, 'q');
    ZEL_LOG("%s", longText.c_str());
    ZEL_LOG("%s", longText.substr(0, 500).c_str());
    ZEL_LOG("%s", longText.substr(0, 499).c_str());
    const auto texts = capture.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], std::string(500, 'q'));
    EXPECT_EQ(texts[1], std::string(500, 'q'));
    EXPECT_EQ(texts[2], std::string(499, 'q'));
}

TEST(LogTest, ManyThreadsLogAtOnce) {
    LogCapture capture;
    constexpr int kThreads = 16;
    constexpr int kLines = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) ZEL_LOG("thread %d line %d %s", t, i, std::string(40, 'a' + t % 26).c_str());
        });
    }
    for (auto& th : threads) th.join();

    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // A set drops repeats: one line doubled and another lost would keep the total at 8000 but
    // shrink the set.
    std::set<std::string> distinct;
    for (const auto& l : lines) {
        EXPECT_EQ(l.category, "root");
        EXPECT_EQ(l.module, ".\\LogTest.cpp");
        distinct.insert(l.text);
    }
    // Every line whole and none lost or doubled.
    EXPECT_EQ(distinct.size(), lines.size());
    // Distinct texts could still be garbled, so one line of each thread is compared in full.
    for (int t = 0; t < kThreads; ++t) {
        const std::string expected = "thread " + std::to_string(t) + " line 7 " + std::string(40, 'a' + t % 26);
        EXPECT_EQ(distinct.count(expected), 1u) << expected;
    }
}

TEST(LogTest, DefaultSinkAcceptsConcurrentLines) {
    // Goes to stderr or the debugger channel; it must simply survive threads.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 5; ++i) ZEL_LOG("default sink thread %d line %d", t, i);
        });
    }
    for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace zel::test
