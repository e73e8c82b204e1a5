// The INI reader on bytes in memory, as the tools use it, against the same
// bytes read from a file through the library's cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ProfileCases.h"
#include "ProfileTestDir.h"
#include "codecs/IniFile.h"
#include "codecs/ProfileSections.h"

namespace zel::test {
namespace {

// Feeds the shared text cases to an IniFile made from a byte string and to the readers that take a
// path, and requires the same count, buffer and integer from both. The text is also held to the
// case's expectation, so that two equal mistakes still fail. The second test looks sections up by
// name and fills fields from the one found.
TEST(IniFile, BytesInMemoryReadAsTheSameFileOnDisk) {
    ProfileDir dir;
    ForEachTextCase(dir, [](const TextCase& c, const std::string& path) {
        const IniFile file(c.exists ? c.file : std::string());  // no file reads as an empty one
        char fromFile[400];
        char inMemory[400];
        // The same filler in both buffers lets the comparison of all 400 bytes show a byte that
        // only one reader writes past its terminator.
        std::memset(fromFile, '#', sizeof(fromFile));
        std::memset(inMemory, '#', sizeof(inMemory));
        const int nFile = ProfileGetString(path.c_str(), c.section, c.key, c.def, fromFile, c.size);
        const int nMemory = file.GetString(c.section, c.key, c.def, inMemory, c.size);
        EXPECT_EQ(nMemory, nFile);
        EXPECT_EQ(std::string(inMemory, sizeof(inMemory)), std::string(fromFile, sizeof(fromFile)));
        EXPECT_EQ(std::string(inMemory), c.expect);
        EXPECT_EQ(file.GetInt(c.section, c.key, -7), ProfileGetInt(path.c_str(), c.section, c.key, -7));
    });
    for (const IntCase& c : IntCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IniFile("[n]\r\nk=" + c.value + "\r\n").GetInt("n", "k", c.def), c.expect);
    }
}

TEST(IniFile, SectionsAreFoundAsTheSectionReadersFindThem) {
    // The second [request1] must stay hidden: ver has to come out as 21, not 99.
    const IniFile file("k=top\n[Request1]\nver=21\n[request1]\nver=99\n[cmd-UA]\nIndex = 0x0D\n");
    EXPECT_TRUE(file.HasSection(""));
    EXPECT_TRUE(file.HasSection(" REQUEST1 "));
    EXPECT_FALSE(file.HasSection("request2"));
    EXPECT_FALSE(file.HasSection(nullptr));
    EXPECT_FALSE(IniFile::Empty().HasSection("request1"));

    const IniSection request = file.Section("request1");
    char ver[3];
    request.GetField("ver", ver);
    EXPECT_EQ(std::string(ver, sizeof(ver)), std::string("21\0", 3));
    CommandSection command{};
    ReadCommandSection(file, "cmd-ua", command);
    EXPECT_EQ(command.Index, 13);
}

}  // namespace
}  // namespace zel::test
