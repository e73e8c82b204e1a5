// The section readers the codecs use, and the profile path.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "ProfileTestDir.h"
#include "codecs/ProfileSections.h"
#include "platform/process.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The worked example of the profile format, with a Modbus section beside it.
const char kExample[] =
    "[request]\r\n"
    "request_count=2\r\n"
    "[request1]\r\n"
    "ver=21\r\ncid1=60\r\ncid2=42\r\nlength=0000\r\nIsDataFlag=0\r\ncmdcount=2\r\ncmdlist=UA,FQ,\r\n"
    "[request2]\r\n"
    "ver=21\r\ncid1=60\r\ncid2=44\r\nlength=E002\r\nIsDataFlag=1\r\nDataFlag=01\r\ncmdcount=1\r\ncmdlist=ST,\r\n"
    "[cmd-UA]\r\nIndex=13\r\nType=FLOAT\r\n"
    "[cmd-FQ]\r\nIndex=21\r\nLen=4\r\nType=WORD\r\n"
    "[cmd-ST]\r\nIndex=13\r\nLen=2\r\nstaBit=0\r\nEndBit=0\r\nType=BIT\r\n"
    "[modbus1]\r\nfunccode=3\r\nstartaddr=0\r\nregnum=10\r\nreturnregnum=5\r\n";

// Takes the array by reference so that its full width N is known, and keeps the zero bytes, which
// a conversion from a plain pointer would drop. This lets a test check the bytes behind the
// terminator too.
template <size_t N>
std::string Bytes(const char (&field)[N]) {
    return std::string(field, N);
}

// Builds what Bytes returns for a field holding text: Padded("21", 3) is the two digits and one
// zero byte. The width counts the terminator; a text longer than it would be cut.
std::string Padded(const std::string& text, size_t width) {
    std::string bytes = text;
    bytes.resize(width, '\0');
    return bytes;
}

// Garbage in every byte, so that a field left unwritten shows.
template <typename T>
T Dirty() {
    T value;
    // Overwriting the bytes directly is allowed only while the section structs stay plain data.
    // The pattern is neither zero nor a terminator, and an int filled with it is negative, so it
    // can't pass for an expected value.
    std::memset(&value, 0xA5, sizeof(value));
    return value;
}

// GoogleTest makes a new fixture for each test, so each starts with its own folder holding just
// the worked example; files that a test adds don't reach the others.
class ProfileSections : public ::testing::Test {
protected:
    void SetUp() override { m_dir.WriteProfile("dme3000.ini", kExample); }
    // The folder the readers take as their first argument; they look for the profile in its config
    // folder, as ProfilePath joins it.
    const char* App() const { return m_dir.AppPath().c_str(); }

    ProfileDir m_dir;
};

TEST_F(ProfileSections, WorkedExample) {
    EXPECT_EQ(ReadRequestCount(App(), "dme3000.ini"), 2);

    RequestSection r = Dirty<RequestSection>();
    ReadRequestSection(App(), "dme3000.ini", "request1", r);
    EXPECT_EQ(Bytes(r.ver), Padded("21", 3));
    EXPECT_EQ(Bytes(r.cid1), Padded("60", 3));
    EXPECT_EQ(Bytes(r.cid2), Padded("42", 3));
    EXPECT_EQ(Bytes(r.length), Padded("0000", 5));
    EXPECT_EQ(r.IsDataFlag, 0);
    // [request1] has no DataFlag and its IsDataFlag is 0, so the field must be all zero bytes, not
    // left as it was.
    EXPECT_EQ(Bytes(r.DataFlag), Padded("", 3));
    EXPECT_EQ(r.cmdcount, 2);
    EXPECT_EQ(Bytes(r.cmdlist), Padded("UA,FQ,", kCmdListWidth + 1));

    // Made dirty again, so that values left from request1 can't pass for those of request2.
    r = Dirty<RequestSection>();
    ReadRequestSection(App(), "dme3000.ini", "request2", r);
    EXPECT_EQ(Bytes(r.cid2), Padded("44", 3));
    EXPECT_EQ(Bytes(r.length), Padded("E002", 5));
    EXPECT_EQ(r.IsDataFlag, 1);
    EXPECT_EQ(Bytes(r.DataFlag), Padded("01", 3));
    EXPECT_EQ(r.cmdcount, 1);
    EXPECT_EQ(Bytes(r.cmdlist), Padded("ST,", kCmdListWidth + 1));

    CommandSection c = Dirty<CommandSection>();
    ReadCommandSection(App(), "dme3000.ini", "cmd-FQ", c);
    EXPECT_EQ(c.Index, 21);
    EXPECT_EQ(c.Len, 4);
    // [cmd-FQ] has neither staBit nor EndBit; a missing number reads as 0.
    EXPECT_EQ(c.staBit, 0);
    EXPECT_EQ(c.EndBit, 0);
    EXPECT_EQ(Bytes(c.Type), Padded("WORD", 10));

    ModbusSection m = Dirty<ModbusSection>();
    ReadModbusSection(App(), "dme3000.ini", "modbus1", m);
    EXPECT_EQ(m.funccode, 3);
    EXPECT_EQ(m.startaddr, 0);
    EXPECT_EQ(m.regnum, 10);
    EXPECT_EQ(m.returnregnum, 5);
}

TEST_F(ProfileSections, CommandSectionNameIgnoresCase) {
    CommandSection c = Dirty<CommandSection>();
    ReadCommandSection(App(), "dme3000.ini", "CMD-ua", c);
    EXPECT_EQ(c.Index, 13);
    EXPECT_EQ(Bytes(c.Type), Padded("FLOAT", 10));
}

// A caller gets no error for a missing section, file or folder: each gives a struct of zeros, the
// same as a section without keys.
TEST_F(ProfileSections, MissingSectionFileOrProfileGiveZeros) {
    struct Case {
        const char* name;
        const char* app;
        const char* profile;
        const char* section;
    };
    // Kept in a variable because the table stores only a pointer to its characters, which must
    // stay valid through the loop.
    const std::string absentApp = m_dir.File("nowhere");
    const Case cases[] = {
        {"missing section", App(), "dme3000.ini", "request9"},
        {"missing profile", App(), "absent.ini", "request1"},
        {"missing folder", absentApp.c_str(), "dme3000.ini", "request1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RequestSection r = Dirty<RequestSection>();
        ReadRequestSection(k.app, k.profile, k.section, r);
        // Joined, the five text fields are 17 bytes, and a single leftover byte in one of them
        // makes the comparison fail.
        EXPECT_EQ(Bytes(r.ver) + Bytes(r.cid1) + Bytes(r.cid2) + Bytes(r.length) + Bytes(r.DataFlag),
                  std::string(3 + 3 + 3 + 5 + 3, '\0'));
        EXPECT_EQ(Bytes(r.cmdlist), std::string(kCmdListWidth + 1, '\0'));
        EXPECT_EQ(r.IsDataFlag, 0);
        EXPECT_EQ(r.cmdcount, 0);

        CommandSection c = Dirty<CommandSection>();
        ReadCommandSection(k.app, k.profile, "cmd-XX", c);
        // The OR of the four is 0 only when each of them is 0, so one check covers them all.
        EXPECT_EQ(c.Index | c.Len | c.staBit | c.EndBit, 0);
        EXPECT_EQ(Bytes(c.Type), std::string(10, '\0'));

        ModbusSection m = Dirty<ModbusSection>();
        ReadModbusSection(k.app, k.profile, k.section, m);
        EXPECT_EQ(m.funccode | m.startaddr | m.regnum | m.returnregnum, 0);
    }
    EXPECT_EQ(ReadRequestCount(App(), "absent.ini"), 0);
}

TEST_F(ProfileSections, FieldsAreCutToTheirWidthAndZeroFilled) {
    // Each value here is too long, too short or out of the ordinary for its field. Text is cut to
    // leave room for a zero byte, while the numbers 250 and -3 must come through unchanged.
    m_dir.WriteProfile("wide.ini",
                       "[request1]\nver=210\ncid1=6\ncid2=\nlength=00000\nIsDataFlag=1\nDataFlag=0123\n"
                       "cmdcount=250\ncmdlist=" + std::string(250, 'A') + "\n"
                       "[cmd-X]\nType=FLOATFLOATFLOAT\nLen=-3\n");
    RequestSection r = Dirty<RequestSection>();
    ReadRequestSection(App(), "wide.ini", "request1", r);
    // The zero is added as a character, since one written inside a plain literal would be easy to
    // lose in a conversion.
    EXPECT_EQ(Bytes(r.ver), "21"s + '\0');
    EXPECT_EQ(Bytes(r.cid1), Padded("6", 3));  // one character and zero bytes
    EXPECT_EQ(Bytes(r.cid2), Padded("", 3));
    EXPECT_EQ(Bytes(r.length), Padded("0000", 5));
    EXPECT_EQ(Bytes(r.DataFlag), Padded("01", 3));
    EXPECT_EQ(r.cmdcount, 250);  // as written; the codec holds it to its table
    EXPECT_EQ(Bytes(r.cmdlist), std::string(kCmdListWidth, 'A') + '\0');

    CommandSection c = Dirty<CommandSection>();
    ReadCommandSection(App(), "wide.ini", "cmd-X", c);
    // Type holds 10 bytes, so nine characters of the fifteen remain, followed by the terminator.
    EXPECT_EQ(Bytes(c.Type), "FLOATFLOA"s + '\0');
    EXPECT_EQ(c.Len, -3);
}

// DataFlag is read only when IsDataFlag is exactly 1. Section two shows that another nonzero value
// isn't enough: its DataFlag=01 is ignored although the 2 itself is kept.
TEST_F(ProfileSections, DataFlagOnlyWithIsDataFlagOne) {
    struct Case {
        const char* name;
        const char* section;
        int isDataFlag;
        std::string dataFlag;
    };
    m_dir.WriteProfile("flags.ini",
                       "[zero]\nIsDataFlag=0\nDataFlag=01\n"
                       "[one-missing]\nIsDataFlag=1\n"
                       "[two]\nIsDataFlag=2\nDataFlag=01\n"
                       "[one]\nisdataflag = 1\ndataflag = 7F\n");
    const Case cases[] = {
        {"flag 0 ignores DataFlag", "zero", 0, Padded("", 3)},
        {"flag 1 with DataFlag missing", "one-missing", 1, Padded("", 3)},
        {"flag outside the format", "two", 2, Padded("", 3)},
        {"flag 1, keys in other case", "one", 1, Padded("7F", 3)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RequestSection r = Dirty<RequestSection>();
        ReadRequestSection(App(), "flags.ini", k.section, r);
        EXPECT_EQ(r.IsDataFlag, k.isDataFlag);
        EXPECT_EQ(Bytes(r.DataFlag), k.dataFlag);
    }
}

// Reading and limiting are separate steps: ReadRequestCount returns 25 or -1 as it stands, and
// ClampRequestCount then brings it into the range from 0 to kMaxRequests. A caller that loops over
// requests needs both.
TEST_F(ProfileSections, RequestCountIsReadAsWritten) {
    const struct {
        const char* text;
        int read;
        int clamped;
    } cases[] = {{"25", 25, kMaxRequests}, {"20", 20, 20}, {"-1", -1, 0}, {"0", 0, 0}, {"x", 0, 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        // The same file is rewritten in each round, and 25 and 20 even give the same size, so the
        // reader must notice the change and not answer from memory.
        m_dir.WriteProfile("count.ini", std::string("[REQUEST]\nRequest_Count=") + k.text + "\n");
        const int n = ReadRequestCount(App(), "count.ini");
        EXPECT_EQ(n, k.read);
        EXPECT_EQ(ClampRequestCount(n), k.clamped);
    }
}

TEST(ProfilePath, JoinsFolderAndNameWithTheSeparator) {
    char path[kMaxPath];
    ASSERT_TRUE(ProfilePath("app", "dme3000.ini", path));
    const std::string sep(1, PathSeparator());
    EXPECT_EQ(std::string(path), "app" + sep + "config" + sep + "dme3000.ini");

    // An empty folder still gets its separator, so the result starts at the root and not in the
    // current folder.
    ASSERT_TRUE(ProfilePath("", "icpdas.ini", path));
    EXPECT_EQ(std::string(path), sep + "config" + sep + "icpdas.ini");

    // Filled first, so that the empty string checked below can only come from the failed call: a
    // caller that ignores the result finds no stale path.
    std::memset(path, 'x', sizeof(path));
    EXPECT_FALSE(ProfilePath(nullptr, "a.ini", path));
    EXPECT_EQ(path[0], '\0');
    EXPECT_FALSE(ProfilePath("app", nullptr, path));
    EXPECT_FALSE(ProfilePath("app", "a.ini", nullptr));
}

// Reports failure by its result and not by an exception or a failed check, because one caller
// allows the write to fail.
bool TryWrite(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    // Closing before the state is tested brings out errors that show only when the buffer is
    // flushed.
    out.close();
    return static_cast<bool>(out);
}

// 259 characters and the terminator fill the 260 of MAX_PATH; one more
// character reads as a missing file, even where the system could open it.
TEST(ProfilePath, LongestPathIs259Characters) {
    ProfileDir dir;
    const std::string sep(1, PathSeparator());
    const std::string name = "p234567890123456.ini";
    // The sum in brackets is a separator, the six letters of config and another separator. With
    // the 20 characters of the name this leaves 259 - 8 - 20 = 231 for the folder.
    const size_t appLen = 259 - (1 + 6 + 1) - name.size();
    // Room is needed for a separator and at least one letter. Without this test the unsigned
    // subtraction below could wrap to a huge length.
    if (dir.AppPath().size() + 2 > appLen) GTEST_SKIP() << "temporary folder too deep: " << dir.AppPath();
    // The temporary folder, a separator and as many letters as bring the total to exactly 231,
    // however long the temporary folder's path is.
    const std::string app = dir.AppPath() + sep + std::string(appLen - dir.AppPath().size() - 1, 'a');
    const std::string longer = app + "b";

    char path[kMaxPath];
    ASSERT_TRUE(ProfilePath(app.c_str(), name.c_str(), path));
    ASSERT_EQ(std::strlen(path), 259u);
    ASSERT_TRUE(TryWrite(path, "[request]\nrequest_count=7\n"));
    // Shows that the longest path really works, so the failure one character later is due to the
    // limit.
    EXPECT_EQ(ReadRequestCount(app.c_str(), name.c_str()), 7);

    std::memset(path, 'x', sizeof(path));
    EXPECT_FALSE(ProfilePath(longer.c_str(), name.c_str(), path));
    EXPECT_EQ(path[0], '\0');
    // Joined by hand, because ProfilePath refuses to build this path.
    const std::string full = longer + sep + "config" + sep + name;
    ASSERT_EQ(full.size(), 260u);
    TryWrite(full, "[request]\nrequest_count=7\n");  // may fail where paths end at 259
    // Gives 0 whether or not the file could be written: where it exists, its 7 must still not be
    // read.
    EXPECT_EQ(ReadRequestCount(longer.c_str(), name.c_str()), 0);
    // The limit also holds for a path passed in directly, without ProfilePath; the default -1
    // shows that the file counts as missing.
    EXPECT_EQ(ProfileGetInt(full.c_str(), "request", "request_count", -1), -1);
}

}  // namespace
}  // namespace zel::test
