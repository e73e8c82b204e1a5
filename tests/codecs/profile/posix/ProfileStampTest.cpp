// Writers that put the old modification time back: the change time (and,
// for a replaced file, the inode) still shows the edit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "../ProfileTestDir.h"
#include "codecs/ProfileSections.h"

namespace zel::test {
namespace {

// EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns a
// value.
timespec ModifiedTime(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

void SetModifiedTime(const std::string& path, const timespec& mtime) {
    // The access time stays as it is. The call itself moves the change time to now, so only the
    // modification time looks old afterwards.
    const timespec times[2] = {{0, UTIME_OMIT}, mtime};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(ProfileStamp, RestoredModificationTimeStillShowsTheEdit) {
    struct Case {
        const char* name;
        bool rename;
    };
    for (const Case& c : {Case{"in place", false}, Case{"by rename", true}}) {
        SCOPED_TRACE(c.name);
        ProfileDir dir;
        const std::string path = dir.WriteProfile("p.ini", "[request]\nrequest_count=3\n");
        // The reader may keep the contents only once the times have settled; without the wait, the
        // read after the edit could pass merely because nothing was kept.
        WaitUntilSettled(path);
        ASSERT_EQ(ReadRequestCount(dir.AppPath().c_str(), "p.ini"), 3);
        const timespec old = ModifiedTime(path);
        if (c.rename) {
            ReplaceFile(path, "[request]\nrequest_count=4\n");
        } else {
            // One digit replaces another, so the size does not give the edit away either.
            WriteFile(path, "[request]\nrequest_count=4\n");
        }
        // This has to follow the edit, which sets a new modification time of its own.
        SetModifiedTime(path, old);
        EXPECT_EQ(ReadRequestCount(dir.AppPath().c_str(), "p.ini"), 4);
    }
}

}  // namespace
}  // namespace zel::test
