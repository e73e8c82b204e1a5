// Profiles reached through links, and folders moved above the profile: the
// changes that a watch of the profile's own folder does not report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "../ProfileTestDir.h"
#include "codecs/ProfileCache.h"
#include "codecs/ProfileSections.h"
#include "platform/file.h"
#include "support/Eventually.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::string Command(int index) { return "[cmd-V]\nIndex=" + std::to_string(index) + "\nType=WORD\n"; }

int ReadIndex(const std::string& app) {
    CommandSection c{};
    ReadCommandSection(app.c_str(), "p.ini", "cmd-V", c);
    return c.Index;
}

void ReadOften(const std::string& app, int index) {
    for (int i = 0; i < 50; ++i) ASSERT_EQ(ReadIndex(app), index);
}

// config/p.ini is a symbolic link to a file in another folder; that folder
// is not watched, so every way of changing what the link leads to counts.
TEST(ProfileLinks, SymlinkedProfileSeesEveryChangeOfWhatItLeadsTo) {
    struct Edit {
        const char* name;
        std::function<void(const fs::path& target, const fs::path& link)> apply;
        int after;
    };
    const Edit edits[] = {
        {"target edited in place", [](const fs::path& t, const fs::path&) { WriteFile(t.string(), Command(21)); },
         21},
        {"target renamed over in its folder",
         [](const fs::path& t, const fs::path&) { ReplaceFile(t.string(), Command(22)); }, 22},
        {"link pointed elsewhere",
         [](const fs::path& t, const fs::path& l) {
             const fs::path other = t.parent_path() / "other.ini";
             WriteFile(other.string(), Command(23));
             fs::remove(l);
             fs::create_symlink(other, l);
         },
         23},
        {"target deleted", [](const fs::path& t, const fs::path&) { fs::remove(t); }, 0},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        ProfileDir dir;
        const fs::path target = dir.Write("real.ini", Command(13));
        const fs::path link = fs::path(dir.AppPath()) / "config" / "p.ini";
        fs::create_symlink(target, link);
        ASSERT_NO_FATAL_FAILURE(ReadOften(dir.AppPath(), 13));
        e.apply(target, link);
        EXPECT_EQ(ReadIndex(dir.AppPath()), e.after);
    }
}

TEST(ProfileLinks, HardLinkedProfileEditedByItsOtherName) {
    ProfileDir dir;
    const std::string path = dir.WriteProfile("p.ini", Command(13));
    const fs::path other = dir.File("other.ini");
    fs::create_hard_link(path, other);
    ASSERT_NO_FATAL_FAILURE(ReadOften(dir.AppPath(), 13));
    WriteFile(other.string(), Command(31));
    EXPECT_EQ(ReadIndex(dir.AppPath()), 31);
}

// A profile written an instant ago is kept once it is watched: its notices,
// not its times, tell of the next change.
TEST(ProfileLinks, FreshFileIsParsedOnceWhereItIsWatched) {
    ProfileDir dir;
    FileWatch* probe = FileWatchCreate();
    const bool watchable = probe && FileWatchDirectory(probe, (dir.AppPath() + "/config").c_str()) >= 0;
    FileWatchClose(probe);
    if (!watchable) GTEST_SKIP() << "no watch for " << dir.AppPath();

    const std::string path = dir.WriteProfile("p.ini", Command(13));
    const uint64_t loads = ProfileFileLoads();
    for (int i = 0; i < 100; ++i) ASSERT_EQ(ReadIndex(dir.AppPath()), 13);
    EXPECT_EQ(ProfileFileLoads(), loads + 1);
    WriteFile(path, Command(14));
    EXPECT_EQ(ReadIndex(dir.AppPath()), 14);
}

// The application folder itself renamed and another put in its place: no
// notice reaches the watch of the old config folder, so the reader finds
// out when it checks the path again, which it does every so often.
TEST(ProfileLinks, MovedApplicationFolderIsSeenSoon) {
    ProfileDir dir;
    const fs::path app = fs::path(dir.AppPath()) / "app";
    fs::create_directories(app / "config");
    WriteFile((app / "config" / "p.ini").string(), Command(13));
    ASSERT_NO_FATAL_FAILURE(ReadOften(app.string(), 13));
    fs::rename(app, fs::path(dir.AppPath()) / "app-old");
    fs::create_directories(app / "config");
    WriteFile((app / "config" / "p.ini").string(), Command(41));
    Eventually([&] { return ReadIndex(app.string()) == 41; }, 30000, 20);
    EXPECT_EQ(ReadIndex(app.string()), 41);
}

}  // namespace
}  // namespace zel::test
