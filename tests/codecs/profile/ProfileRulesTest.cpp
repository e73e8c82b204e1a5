// The reading rules, on small files in a temporary folder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ProfileCases.h"
#include "ProfileTestDir.h"
#include "codecs/ProfileSections.h"

namespace zel::test {
namespace {

// Writes each case to a file of its own and reads it back through ProfileGetString or
// ProfileGetInt, comparing text, length and number with the shared tables. The later tests cover
// what the tables can't express: null arguments, a folder in place of a file, and buffers without
// room. In those cases the reader must fall back to the default or to a count of 0.
TEST(ProfileRules, TextReadsLikeGetPrivateProfileString) {
    ProfileDir dir;
    ForEachTextCase(dir, [](const TextCase& c, const std::string& path) {
        char out[400];
        // The filler makes the byte behind the terminator recognizable if it is overwritten.
        std::memset(out, '#', sizeof(out));
        const int n = ProfileGetString(path.c_str(), c.section, c.key, c.def, out, c.size);
        EXPECT_EQ(std::string(out), c.expect);
        EXPECT_EQ(n, static_cast<int>(c.expect.size()));
        // Nothing beyond the terminator is written.
        EXPECT_EQ(out[n + 1], '#');
    });
}

TEST(ProfileRules, IntegerReadsLikeGetPrivateProfileInt) {
    ProfileDir dir;
    int index = 0;
    for (const IntCase& c : IntCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("i" + std::to_string(index++) + ".ini", "[n]\r\nk=" + c.value + "\r\n");
        EXPECT_EQ(ProfileGetInt(path.c_str(), "n", "k", c.def), c.expect);
        // The same value must be found with the section in other case and the key in other case
        // between blanks.
        EXPECT_EQ(ProfileGetInt(path.c_str(), "N", " K ", c.def), c.expect);
    }
}

TEST(ProfileRules, MissingIntegerGivesDefault) {
    ProfileDir dir;
    // The line bare has no equals sign, so asking for it gives the default and not 0.
    const std::string path = dir.Write("p.ini", "[n]\nk=5\nbare\n");
    EXPECT_EQ(ProfileGetInt(path.c_str(), "n", "other", -9), -9);
    EXPECT_EQ(ProfileGetInt(path.c_str(), "m", "k", -9), -9);
    EXPECT_EQ(ProfileGetInt(path.c_str(), "n", "bare", -9), -9);
    EXPECT_EQ(ProfileGetInt(dir.File("absent.ini").c_str(), "n", "k", -9), -9);
    EXPECT_EQ(ProfileGetInt(nullptr, "n", "k", -9), -9);
    EXPECT_EQ(ProfileGetInt(path.c_str(), nullptr, "k", -9), -9);
    EXPECT_EQ(ProfileGetInt(path.c_str(), "n", nullptr, -9), -9);
}

TEST(ProfileRules, DirectoryReadsAsMissingFile) {
    ProfileDir dir;
    EXPECT_EQ(ProfileGetInt(dir.AppPath().c_str(), "n", "k", 3), 3);
}

TEST(ProfileRules, ZeroSizeBufferIsLeftAlone) {
    ProfileDir dir;
    const std::string path = dir.Write("p.ini", "[s]\nk=abc\n");
    char out[4] = {'#', '#', '#', '#'};
    // Without room for even a terminator nothing may be written, and the count is 0; a null buffer
    // is treated alike, whatever its stated size.
    EXPECT_EQ(ProfileGetString(path.c_str(), "s", "k", "d", out, 0), 0);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(ProfileGetString(path.c_str(), "s", "k", "d", nullptr, 4), 0);
}

}  // namespace
}  // namespace zel::test
