// A child of fork shares its parent's notice queue: if it read from it, the
// parent would miss the notices it took. The child reads nothing.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/file.h"
#include "support/TestSupport.h"

namespace zel {
namespace {

void Count(void* context, const FileNotice&) { ++*static_cast<int*>(context); }

TEST(FileWatchFork, ChildLeavesTheParentsNoticesAlone) {
    FileWatch* watch = FileWatchCreate();
    if (!watch) GTEST_SKIP() << "no change notices on this platform";
    const test::TempAppDir app;
    ASSERT_GE(FileWatchDirectory(watch, app.ConfigPath().c_str()), 0);
    app.WriteProfile("p.ini", "[request]\n");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int seen = 0;
        // Told "look", and then that nothing can be read: 0 is the good exit.
        const bool pending = FileWatchPending(watch);
        const bool read = FileWatchRead(watch, &Count, &seen);
        _exit(pending && !read && seen == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    int seen = 0;
    EXPECT_TRUE(FileWatchPending(watch));
    EXPECT_TRUE(FileWatchRead(watch, &Count, &seen));
    EXPECT_GT(seen, 0);
    FileWatchClose(watch);
}

}  // namespace
}  // namespace zel
