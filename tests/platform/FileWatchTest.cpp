// Change notices for files and folders: a change is noticed as soon as the
// call that made it has returned, and the reader's own reads are not changes.
// Where the platform gives no watch (Windows) there is nothing to test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "support/TestSupport.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// Holds its own copy of the name, so a notice can be examined after FileWatchRead has returned.
struct Seen {
    int number;
    std::string name;
    bool ended;
};

void Collect(void* context, const FileNotice& notice) {
    static_cast<std::vector<Seen>*>(context)->push_back(
        Seen{notice.number, std::string(notice.name, notice.nameLen), notice.ended});
}

// Replaces the whole content and closes the stream before checking it, so a failed final flush
// shows too. The ASSERT returns from this helper only, and the caller goes on.
void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << path.string();
}

class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_watch = FileWatchCreate();
        // Skipping here keeps the test body from running, but TearDown still runs, with a null
        // watch.
        if (!m_watch) GTEST_SKIP() << "no change notices on this platform";
        m_root = m_app.Path();
        // Lies outside the watched folder, so a change made through a name in here gives the
        // folder watch no name to report.
        fs::create_directories(m_root / "elsewhere");
        m_dir = m_app.ConfigPath();
        m_file = m_dir / "p.ini";
        Write(m_file, "[cmd-V]\nIndex=13\n");
    }

    void TearDown() override { FileWatchClose(m_watch); }

    // Everything queued so far; Pending must have said so.
    std::vector<Seen> Drain() {
        std::vector<Seen> seen;
        // Asked before the read empties the queue. It must be true exactly when the read then
        // delivers at least one notice.
        const bool pending = FileWatchPending(m_watch);
        EXPECT_TRUE(FileWatchRead(m_watch, &Collect, &seen));
        EXPECT_EQ(pending, !seen.empty());
        return seen;
    }

    // Looks for one matching notice among possibly several, since a single edit may queue more
    // than one. An empty name matches notices from a file's own watch.
    static bool Has(const std::vector<Seen>& seen, int number, const std::string& name) {
        for (const Seen& s : seen) {
            if (s.number == number && s.name == name) return true;
        }
        return false;
    }

    FileWatch* m_watch = nullptr;
    test::TempAppDir m_app;
    fs::path m_root;
    fs::path m_dir;
    fs::path m_file;
};

TEST_F(FileWatchTest, EveryKindOfEditIsNoticedAsSoonAsItIsDone) {
    // One way of changing the file, with the watches that are expected to report it. A false flag
    // is checked as well: that watch must stay silent about the file.
    struct Edit {
        const char* name;
        std::function<void(const fs::path& file, const fs::path& other)> apply;
        bool byName;  // the folder names the file
        bool byFile;  // the file's own watch sees it
    };
    const Edit edits[] = {
        {"same size in place", [](const fs::path& f, const fs::path&) { Write(f, "[cmd-V]\nIndex=21\n"); }, true,
         true},
        {"renamed over",
         [](const fs::path& f, const fs::path&) {
             // The new content is written under another name and then moved over the old file, so
             // the name ends up on a different object while the watch was set on the old one.
             Write(fs::path(f).concat(".new"), "[cmd-V]\nIndex=22\n");
             fs::rename(fs::path(f).concat(".new"), f);
         },
         true, true},
        {"through a hard link elsewhere",
         [](const fs::path&, const fs::path& other) {
             // Opening for both input and output does not truncate. Offset 14 is just past
             // "[cmd-V]", the line break and "Index=" (7 + 1 + 6), so 13 becomes 77 and the size
             // stays the same.
             std::fstream out(other, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(14);
             out << "77";
         },
         false, true},
        {"attributes only", [](const fs::path& f, const fs::path&) {
             fs::permissions(f, fs::perms::owner_exec, fs::perm_options::add);
         },
         true, true},
        {"deleted", [](const fs::path& f, const fs::path&) { fs::remove(f); }, true, true},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        // The edit before may have deleted or replaced the file, so each round restores it.
        Write(m_file, "[cmd-V]\nIndex=13\n");
        const fs::path other = m_root / "elsewhere" / "link.ini";
        std::error_code ec;
        // The link has to be made anew: it may still lead to the object of an earlier round, and
        // create_hard_link fails on a name that exists.
        fs::remove(other, ec);
        fs::create_hard_link(m_file, other);
        const int dir = FileWatchDirectory(m_watch, m_dir.string().c_str());
        const int file = FileWatchFile(m_watch, m_file.string().c_str());
        ASSERT_GE(dir, 0);
        ASSERT_GE(file, 0);
        // From the second round on the folder is already watched and has noticed the preparation
        // above. Those notices must go, so that what follows comes from the edit alone.
        Drain();
        ASSERT_FALSE(FileWatchPending(m_watch));

        e.apply(m_file, other);
        const std::vector<Seen> seen = Drain();
        EXPECT_EQ(Has(seen, dir, "p.ini"), e.byName);
        EXPECT_EQ(Has(seen, file, ""), e.byFile);
        // Removing a watch queues a notice that it ended, which is drained to keep it out of the
        // next round.
        FileWatchRemove(m_watch, file);
        Drain();
    }
}

TEST_F(FileWatchTest, CreatedFileIsNoticedByName) {
    const int dir = FileWatchDirectory(m_watch, m_dir.string().c_str());
    ASSERT_GE(dir, 0);
    Drain();
    Write(m_dir / "new.ini", "[request]\n");
    EXPECT_TRUE(Has(Drain(), dir, "new.ini"));
}

// A reader that stats, opens and reads a file must not see its own reading
// as a change, or it would never trust what it read.
TEST_F(FileWatchTest, ReadingAndStampingAreNoChange) {
    ASSERT_GE(FileWatchDirectory(m_watch, m_dir.string().c_str()), 0);
    ASSERT_GE(FileWatchFile(m_watch, m_file.string().c_str()), 0);
    Drain();
    // Nothing is drained inside the loop, so a notice caused by any of the three rounds would
    // still be pending at the end.
    for (int i = 0; i < 3; ++i) {
        FileStampInfo stamp;
        ASSERT_TRUE(FileStamp(m_file.string().c_str(), stamp));
        std::string bytes;
        ASSERT_TRUE(ReadWholeFile(m_file.string().c_str(), bytes));
        EXPECT_EQ(bytes, "[cmd-V]\nIndex=13\n");
    }
    EXPECT_FALSE(FileWatchPending(m_watch));
}

TEST_F(FileWatchTest, WatchedFolderMovedAwayEndsItsWatch) {
    const int dir = FileWatchDirectory(m_watch, m_dir.string().c_str());
    ASSERT_GE(dir, 0);
    Drain();
    // The folder lives on under its new name, but its old path no longer leads to it, so the watch
    // has to report its end.
    fs::rename(m_dir, m_root / "old-config");
    bool ended = false;
    // The end may come among other notices, so the result is gathered over all of them.
    for (const Seen& s : Drain()) ended |= s.number == dir && s.ended && s.name.empty();
    EXPECT_TRUE(ended);
}

TEST_F(FileWatchTest, RemovedWatchEndsAndSeesNoMore) {
    const int file = FileWatchFile(m_watch, m_file.string().c_str());
    ASSERT_GE(file, 0);
    Drain();
    FileWatchRemove(m_watch, file);
    bool ended = false;
    for (const Seen& s : Drain()) ended |= s.number == file && s.ended;
    EXPECT_TRUE(ended);
    // The folder is not watched in this test, so no other watch could report this write.
    Write(m_file, "[cmd-V]\nIndex=99\n");
    EXPECT_FALSE(FileWatchPending(m_watch));
}

// Paths that may name another object later, and file systems that may
// change without this kernel seeing it, get no watch.
TEST_F(FileWatchTest, NoWatchWhereNoticesCouldBeMissed) {
    EXPECT_EQ(FileWatchDirectory(m_watch, "config"), -1) << "relative path";
    EXPECT_EQ(FileWatchFile(m_watch, (m_dir / "absent.ini").string().c_str()), -1);
    EXPECT_EQ(FileWatchDirectory(m_watch, m_file.string().c_str()), -1) << "a file as folder";
    if (fs::exists("/proc/self")) {
        EXPECT_EQ(FileWatchDirectory(m_watch, "/proc/self"), -1) << "a file system not on this machine's disks";
    }
}

TEST_F(FileWatchTest, SameObjectGivesTheSameNumber) {
    const int a = FileWatchDirectory(m_watch, m_dir.string().c_str());
    // The same folder spelled differently, which shows that the number follows the object and not
    // the text of the path.
    const int b = FileWatchDirectory(m_watch, (m_root / "config" / ".." / "config").string().c_str());
    ASSERT_GE(a, 0);
    EXPECT_EQ(a, b);
    EXPECT_NE(FileWatchFile(m_watch, m_file.string().c_str()), a);
}

}  // namespace
}  // namespace zel
