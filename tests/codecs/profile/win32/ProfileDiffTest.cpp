// Our reader against the system's GetPrivateProfileStringA and
// GetPrivateProfileIntA, file by file, key by key, with every buffer size.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../ProfileCases.h"
#include "../ProfileTestDir.h"
#include "codecs/ProfileSections.h"

namespace zel::test {
namespace {

struct Reading {
    int result;
    std::string buffer;  // the whole buffer, so that stray writes show
};

Reading Ours(const std::string& path, const char* section, const char* key, const char* def, int size) {
    // Bytes the call leaves alone stay '#', so a write past the terminator or past size shows up
    // in the comparison. No size may exceed 512, the room there is.
    std::string buffer(512, '#');
    const int n = ProfileGetString(path.c_str(), section, key, def, &buffer[0], size);
    return Reading{n, buffer};
}

// The system's answer in the same form as Ours, from an equally filled buffer, so that the two can
// be compared whole.
Reading Theirs(const std::string& path, const char* section, const char* key, const char* def, int size) {
    std::string buffer(512, '#');
    const int n = static_cast<int>(
        GetPrivateProfileStringA(section, key, def, &buffer[0], static_cast<DWORD>(size), path.c_str()));
    return Reading{n, buffer};
}

// Tries each size from 0 to maxSize inclusive, which covers no buffer at all, room for the
// terminator alone, every cut through the value and finally a full fit.
void ExpectSameText(const std::string& path, const char* section, const char* key, const char* def, int maxSize) {
    for (int size = 0; size <= maxSize; ++size) {
        SCOPED_TRACE("buffer size " + std::to_string(size));
        const Reading ours = Ours(path, section, key, def, size);
        const Reading theirs = Theirs(path, section, key, def, size);
        EXPECT_EQ(ours.result, theirs.result);
        EXPECT_EQ(ours.buffer, theirs.buffer);
    }
}

void ExpectSameInt(const std::string& path, const char* section, const char* key, int def) {
    // The system call returns an unsigned number; the cast brings a negative one back, so
    // 4294967289 compares as -7.
    const int theirs = static_cast<int>(GetPrivateProfileIntA(section, key, def, path.c_str()));
    EXPECT_EQ(ProfileGetInt(path.c_str(), section, key, def), theirs);
}

TEST(ProfileDiff, TextCases) {
    ProfileDir dir;
    ForEachTextCase(dir, [](const TextCase& c, const std::string& path) {
        // A text of 5 characters needs 6 bytes with its terminator and is tried up to 8, so sizes
        // on both sides of the exact fit are covered. The case's own size is used instead where it
        // is larger.
        const int longest = static_cast<int>(c.expect.size()) + 3;
        ExpectSameText(path, c.section, c.key, c.def, longest > c.size ? longest : c.size);
        ExpectSameInt(path, c.section, c.key, -7);
        // And the expectation of the rule tests holds on this system too.
        EXPECT_EQ(Theirs(path, c.section, c.key, c.def, c.size).buffer.c_str(), c.expect);
    });
}

TEST(ProfileDiff, IntCases) {
    ProfileDir dir;
    int index = 0;
    for (const IntCase& c : IntCases()) {
        SCOPED_TRACE(c.name);
        // Each case gets a file of its own, i0.ini, i1.ini and so on, so no reading can come from
        // the contents of the case before.
        const std::string path = dir.Write("i" + std::to_string(index++) + ".ini", "[n]\r\nk=" + c.value + "\r\n");
        ExpectSameInt(path, "n", "k", c.def);
        // A second default tells a number read from the file apart from the default handed back.
        ExpectSameInt(path, "n", "k", 0);
        ExpectSameText(path, "n", "k", "", 40);
        EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA("n", "k", c.def, path.c_str())), c.expect);
    }
}

// A file with a bit of everything, read key by key the way the section
// readers do, with their field widths.
TEST(ProfileDiff, FieldWidthsOfTheSectionReaders) {
    ProfileDir dir;
    // The line ends are mixed, request1 appears twice in different case with different ver values,
    // and cmdlist is 231 characters long with its comma.
    const std::string path = dir.WriteProfile(
        "mixed.ini",
        "; device profile\r\n[Request]\r\nrequest_count = 25\r\n"
        "[request1]\r\n VER = \"21\" \r\ncid1='6'\r\ncid2 =\r\nlength=00000\r\nIsDataFlag= +1x\r\nDataFlag=\"0\r\n"
        "cmdcount=0x20\r\ncmdlist=" + std::string(230, 'C') + ",\r\n"
        "[REQUEST1]\r\nver=99\r\n"
        "[cmd-a]\nIndex=-13\nLen= 4 \nstaBit=1e2\nEndBit\nType='FLOATING'\n");
    struct Field {
        const char* section;
        const char* key;
        int size;
    };
    // The sizes count the terminator: 3 leaves room for two characters, and 5 cuts length=00000 to
    // "0000". Some names are spelled in another case than in the file, such as cmd-A for [cmd-a].
    const Field fields[] = {
        {"request1", "ver", 3},      {"request1", "cid1", 3},     {"request1", "cid2", 3},
        {"request1", "length", 5},   {"request1", "DataFlag", 3}, {"request1", "cmdlist", kCmdListWidth + 1},
        {"cmd-A", "Type", 10},       {"Request", "request_count", 3},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(std::string(f.section) + "/" + f.key);
        ExpectSameText(path, f.section, f.key, "", f.size);
    }
    // The size is 0 here because the integer comparison takes none. The values include a sign,
    // trailing letters, a hex prefix, an exponent and, in EndBit, a key without '='.
    const Field ints[] = {{"request", "request_count", 0}, {"request1", "IsDataFlag", 0}, {"request1", "cmdcount", 0},
                          {"cmd-a", "Index", 0},           {"cmd-a", "Len", 0},         {"cmd-a", "staBit", 0},
                          {"cmd-a", "EndBit", 0}};
    for (const Field& f : ints) {
        SCOPED_TRACE(std::string(f.section) + "/" + f.key);
        ExpectSameInt(path, f.section, f.key, 0);
    }
}

}  // namespace
}  // namespace zel::test
