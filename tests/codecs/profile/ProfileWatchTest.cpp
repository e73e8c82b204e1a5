// A file read over and over is served from memory, on some platforms without
// looking at the file system at all until it reports a change. These tests
// edit such a file and read it right after the edit has returned: every read
// must see the edit, whichever way it was made.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "ProfileTestDir.h"
#include "codecs/ProfileSections.h"
#include "support/Eventually.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::string Command(int index, const char* type) {
    return "[cmd-V]\r\nIndex=" + std::to_string(index) + "\r\nType=" + type + "\r\n";
}

struct Values {
    int index;
    std::string type;
};

// The section reader the read-outs use, and the plain key reader beside it.
void ExpectValues(const ProfileDir& dir, const char* section, const Values& want) {
    CommandSection c{};
    ReadCommandSection(dir.AppPath().c_str(), "p.ini", section, c);
    EXPECT_EQ(c.Index, want.index);
    EXPECT_EQ(std::string(c.Type), want.type);
    const std::string path = (fs::path(dir.AppPath()) / "config" / "p.ini").string();
    EXPECT_EQ(ProfileGetInt(path.c_str(), section, "Index", -1), want.index ? want.index : -1);
}

// Read often enough that any reader would keep the file and its sections.
void ReadOften(const ProfileDir& dir, const Values& want) {
    for (int i = 0; i < 50; ++i) {
        CommandSection c{};
        ReadCommandSection(dir.AppPath().c_str(), "p.ini", "cmd-V", c);
        ASSERT_EQ(c.Index, want.index);
    }
    ExpectValues(dir, "cmd-V", want);
}

TEST(ProfileWatch, EditOfAFileReadOverAndOverIsSeenByTheNextRead) {
    struct Edit {
        const char* name;
        std::function<void(const std::string& path)> apply;
        Values after;
    };
    const Edit edits[] = {
        {"same size in place", [](const std::string& p) { WriteFile(p, Command(21, "SHORT")); }, {21, "SHORT"}},
        {"same size by rename", [](const std::string& p) { ReplaceFile(p, Command(22, "SHORT")); }, {22, "SHORT"}},
        {"shorter in place", [](const std::string& p) { WriteFile(p, Command(7, "BIT")); }, {7, "BIT"}},
        {"emptied", [](const std::string& p) { WriteFile(p, ""); }, {0, ""}},
        {"deleted", [](const std::string& p) { fs::remove(p); }, {0, ""}},
        {"deleted and written anew",
         [](const std::string& p) {
             fs::remove(p);
             WriteFile(p, Command(14, "FLOAT"));
         },
         {14, "FLOAT"}},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        ProfileDir dir;
        const std::string path = dir.WriteProfile("p.ini", Command(13, "FLOAT"));
        ASSERT_NO_FATAL_FAILURE(ReadOften(dir, {13, "FLOAT"}));
        e.apply(path);
        ExpectValues(dir, "cmd-V", e.after);
        ExpectValues(dir, "cmd-V", e.after);
    }
}

// Sections are kept by the name exactly as asked for; every spelling of the
// name reads the new version after an edit.
TEST(ProfileWatch, EverySpellingOfASectionNameSeesTheEdit) {
    ProfileDir dir;
    const std::string path = dir.WriteProfile("p.ini", Command(13, "FLOAT"));
    const char* const names[] = {"cmd-V", "CMD-v", " cmd-V\t", "cmd-v"};
    for (int round = 0; round < 3; ++round) {
        for (const char* name : names) ExpectValues(dir, name, {13, "FLOAT"});
    }
    WriteFile(path, Command(31, "SHORT"));
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ExpectValues(dir, name, {31, "SHORT"});
    }
    ExpectValues(dir, "cmd-W", {0, ""});
}

// The folder of the file moved away and another put in its place.
TEST(ProfileWatch, ReplacedConfigFolderIsSeenByTheNextRead) {
    ProfileDir dir;
    dir.WriteProfile("p.ini", Command(13, "FLOAT"));
    ASSERT_NO_FATAL_FAILURE(ReadOften(dir, {13, "FLOAT"}));
    const fs::path config = fs::path(dir.AppPath()) / "config";
    fs::rename(config, fs::path(dir.AppPath()) / "config-old");
    ExpectValues(dir, "cmd-V", {0, ""});
    fs::create_directory(config);
    dir.WriteProfile("p.ini", Command(44, "WORD"));
    ExpectValues(dir, "cmd-V", {44, "WORD"});
}

// Windows refuses to rename over a file that a reader holds open.
bool RenameOverOpenFileWorks(const ProfileDir& dir) {
    const std::string path = dir.WriteProfile("open.ini", "x");
    const std::string temp = dir.WriteProfile("open.new", "y");
    std::ifstream reader(path);
    std::error_code ec;
    fs::rename(temp, path, ec);
    return !ec;
}

// Host threads read while the file is replaced version after version: a read
// that begins after a version was written sees that version or a later one.
// Versions come in bursts, so that some land while a thread reads the file,
// and each burst waits for a read from every thread. Where a rename needs the
// file closed, the threads pause between reads to let it through.
TEST(ProfileWatch, ThreadsSeeEveryVersionWrittenBeforeTheirRead) {
    ProfileDir dir;
    const auto pause = RenameOverOpenFileWorks(dir) ? std::chrono::milliseconds(0) : std::chrono::milliseconds(5);
    const std::string path = dir.WriteProfile("p.ini", Command(1000, "FLOAT"));
    dir.WriteProfile("q.ini", Command(5, "BYTE"));
    constexpr int kThreads = 4;
    constexpr int kVersions = 400;
    constexpr int kBurst = 8;
    std::atomic<int> written{0};
    std::atomic<bool> done{false};
    std::atomic<int> stale{0};
    std::atomic<int> wrong{0};
    std::atomic<int> checked[kThreads];
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        checked[t] = 0;
        readers.emplace_back([&, t] {
            while (!done.load()) {
                const int floor = written.load();
                CommandSection c{};
                ReadCommandSection(dir.AppPath().c_str(), "p.ini", "cmd-V", c);
                if (c.Index < 1000 + floor) ++stale;
                ReadCommandSection(dir.AppPath().c_str(), "q.ini", "cmd-V", c);
                if (c.Index != 5) ++wrong;
                checked[t] = floor;
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
            }
        });
    }
    for (int v = 1; v <= kVersions; ++v) {
        ReplaceFile(path, Command(1000 + v, "FLOAT"));
        written.store(v);
        if (v % kBurst != 0) continue;
        for (int t = 0; t < kThreads; ++t) {
            Eventually([&] { return checked[t].load() >= v; }, 30000, 0);
        }
    }
    done = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(stale.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(checked[t].load(), kVersions) << "thread " << t;
    ExpectValues(dir, "cmd-V", {1000 + kVersions, "FLOAT"});
}

}  // namespace
}  // namespace zel::test
