// The reader keeps parsed files in memory; these tests show that it never
// hands out a file's old contents after an edit, and that it does reuse an
// unchanged file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProfileTestDir.h"
#include "codecs/ProfileCache.h"
#include "codecs/ProfileSections.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;

std::string Command(int index, const char* type) {
    return "[cmd-V]\r\nIndex=" + std::to_string(index) + "\r\nType=" + type + "\r\n";
}

struct Edit {
    const char* name;
    std::string after;  // empty: the file is deleted
    bool rename;
    int index;
    const char* type;
};

// Same size in the same second is the case that size and whole-second times
// cannot tell apart.
std::vector<Edit> Edits() {
    return {
        {"same size in place", Command(21, "SHORT"), false, 21, "SHORT"},
        {"same size by rename", Command(22, "SHORT"), true, 22, "SHORT"},
        {"shorter", Command(7, "BIT"), false, 7, "BIT"},
        {"longer", Command(1234, "ONEBYTE"), false, 1234, "ONEBYTE"},
        {"deleted", "", false, 0, ""},
    };
}

void ExpectCommand(const std::string& app, const std::string& profile, int index, const std::string& type) {
    CommandSection c{};
    ReadCommandSection(app.c_str(), profile.c_str(), "cmd-v", c);
    EXPECT_EQ(c.Index, index);
    EXPECT_EQ(std::string(c.Type), type);
}

void RunEdits(bool settleFirst) {
    ProfileDir dir;
    const std::vector<Edit> edits = Edits();
    std::vector<std::string> paths;
    for (size_t i = 0; i < edits.size(); ++i) {
        paths.push_back(dir.WriteProfile("e" + std::to_string(i) + ".ini", Command(13, "FLOAT")));
    }
    if (settleFirst) WaitUntilSettled(paths.back());
    for (size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(edits[i].name);
        ExpectCommand(dir.AppPath(), "e" + std::to_string(i) + ".ini", 13, "FLOAT");
    }
    for (size_t i = 0; i < edits.size(); ++i) {
        const Edit& e = edits[i];
        if (e.after.empty()) {
            fs::remove(paths[i]);
        } else if (e.rename) {
            ReplaceFile(paths[i], e.after);
        } else {
            WriteFile(paths[i], e.after);
        }
    }
    for (size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(edits[i].name);
        ExpectCommand(dir.AppPath(), "e" + std::to_string(i) + ".ini", edits[i].index, edits[i].type);
    }
}

TEST(ProfileCache, EditRightAfterWritingIsSeen) { RunEdits(false); }

TEST(ProfileCache, EditOfAKeptFileIsSeen) { RunEdits(true); }

TEST(ProfileCache, DeletedFileComesBack) {
    ProfileDir dir;
    const std::string path = dir.WriteProfile("p.ini", Command(13, "FLOAT"));
    WaitUntilSettled(path);
    ExpectCommand(dir.AppPath(), "p.ini", 13, "FLOAT");
    fs::remove(path);
    ExpectCommand(dir.AppPath(), "p.ini", 0, "");
    WriteFile(path, Command(14, "FLOAT"));
    ExpectCommand(dir.AppPath(), "p.ini", 14, "FLOAT");
}

TEST(ProfileCache, UnchangedFileIsParsedOnce) {
    ProfileDir dir;
    const std::string path = dir.WriteProfile("p.ini", Command(13, "FLOAT"));
    WaitUntilSettled(path);
    ExpectCommand(dir.AppPath(), "p.ini", 13, "FLOAT");
    const uint64_t loads = ProfileFileLoads();
    for (int i = 0; i < 1000; ++i) ExpectCommand(dir.AppPath(), "p.ini", 13, "FLOAT");
    EXPECT_EQ(ProfileFileLoads(), loads);

    WriteFile(path, Command(14, "FLOAT"));
    ExpectCommand(dir.AppPath(), "p.ini", 14, "FLOAT");
    EXPECT_GT(ProfileFileLoads(), loads);
}

TEST(ProfileCache, ManyFilesStayCorrectAndRecentOnesAreKept) {
    ProfileDir dir;
    constexpr int kFiles = 20;
    std::string last;
    for (int i = 0; i < kFiles; ++i) last = dir.WriteProfile("m" + std::to_string(i) + ".ini", Command(i, "WORD"));
    WaitUntilSettled(last);
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < kFiles; ++i) {
            SCOPED_TRACE(i);
            ExpectCommand(dir.AppPath(), "m" + std::to_string(i) + ".ini", i, "WORD");
        }
    }
    // A handful of files in turn all stay in memory.
    for (int i = 0; i < 4; ++i) ExpectCommand(dir.AppPath(), "m" + std::to_string(i) + ".ini", i, "WORD");
    const uint64_t loads = ProfileFileLoads();
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 4; ++i) ExpectCommand(dir.AppPath(), "m" + std::to_string(i) + ".ini", i, "WORD");
    }
    EXPECT_EQ(ProfileFileLoads(), loads);
}

// Host threads read while the file is rewritten: each read sees one whole
// version (never the Index of one and the Type of another), and the last
// version once the writer is done. Other files pass through the cache
// meanwhile, so entries are dropped and refilled under the readers.
TEST(ProfileCache, ConcurrentReadsSeeWholeVersions) {
    ProfileDir dir;
    const std::string hot = dir.WriteProfile("hot.ini", Command(13, "FLOAT"));
    constexpr int kCold = 12;
    for (int i = 0; i < kCold; ++i) dir.WriteProfile("c" + std::to_string(i) + ".ini", Command(100 + i, "BYTE"));

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            int n = 0;
            while (!done.load()) {
                CommandSection c{};
                ReadCommandSection(dir.AppPath().c_str(), "hot.ini", "cmd-V", c);
                const std::string type(c.Type);
                if (!((c.Index == 13 && type == "FLOAT") || (c.Index == 21 && type == "WORD"))) ++bad;
                const int cold = (t * 5 + n++) % kCold;
                ReadCommandSection(dir.AppPath().c_str(), ("c" + std::to_string(cold) + ".ini").c_str(), "cmd-V", c);
                if (c.Index != 100 + cold || std::string(c.Type) != "BYTE") ++bad;
            }
        });
    }
    for (int i = 0; i < 200; ++i) ReplaceFile(hot, i % 2 ? Command(13, "FLOAT") : Command(21, "WORD"));
    ReplaceFile(hot, Command(21, "WORD"));
    done = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    ExpectCommand(dir.AppPath(), "hot.ini", 21, "WORD");
}

}  // namespace
}  // namespace zel::test
