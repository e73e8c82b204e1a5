// Poll and set frames, the frame text helpers, and what loading keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "DzFixture.h"

namespace zel {
namespace {

using dztest::Checksum;
using dztest::DzTest;

constexpr unsigned char kUntouched = 0xA5;

std::string Text(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Poll frames of the example profile (CR shown as \r):
//   request 1, address 1    ~210160420000FDB0\r       18 bytes
//   request 1, address 10   ~210A60420000FDA0\r       18 bytes
//   request 2, address 1    ~21016044E00201FD36\r     20 bytes (CHKSUM covers the INFO 01)
// The address goes out as its low 8 bits in two upper-case hex digits.
TEST_F(DzTest, PollFrames) {
    struct Case {
        int iRequest;
        int iAddr;
        std::string frame;  // empty: nothing to send
    };
    const Case cases[] = {
        {0, 1, "~210160420000FDB0\r"},
        {0, 10, "~210A60420000FDA0\r"},
        {1, 1, "~21016044E00201FD36\r"},
        {0, 255, "~21FF60420000" + Checksum("21FF60420000") + "\r"},
        {0, 300, "~212C60420000" + Checksum("212C60420000") + "\r"},
        {1, 100, "~21646044E00201" + Checksum("21646044E00201") + "\r"},
        {2, 1, ""},   // beyond request_count
        {-1, 1, ""},
        {20, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "request " << c.iRequest << " address " << c.iAddr);
        unsigned char frame[32];
        std::fill(std::begin(frame), std::end(frame), kUntouched);
        EXPECT_EQ(m_dz->RequestFrameLength(c.iRequest), static_cast<int>(c.frame.size()));
        const int iResult = m_dz->BuildRequest(c.iRequest, frame, c.iAddr);
        if (c.frame.empty()) {
            EXPECT_EQ(iResult, 0);
            EXPECT_TRUE(std::all_of(std::begin(frame), std::end(frame), [](unsigned char b) { return b == kUntouched; }));
        } else {
            EXPECT_EQ(iResult, 1);
            EXPECT_EQ(Text(frame, c.frame.size()), c.frame);
            EXPECT_EQ(frame[c.frame.size()], kUntouched) << "wrote past the frame";
        }
    }
}

// Set for address 1 with the value text 01 and a section holding ver 21,
// cid1 60, cid2 44, length E002 (request2 of the example is one):
//   ~21016044E00201FD36\r
// The value is the frame's two INFO characters: a shorter text would put its
// terminator on the wire, a longer one would be cut, and both are refused.
TEST_F(DzTest, SetFrames) {
    struct Case {
        const char* szValue;
        int iAddr;
        std::string frame;  // empty: refused
        const char* szLog;
    };
    const Case cases[] = {
        {"01", 1, "~21016044E00201FD36\r", nullptr},
        {"0123", 1, "", "szValue=0123 Error"},  // the frame holds two: cut, it would say another thing
        {"123", 1, "", "szValue=123 Error"},
        {"A5", 10, "~210A6044E002A5" + Checksum("210A6044E002A5") + "\r", nullptr},
        {"1", 1, "", "szValue=1 Error"},
        {"", 1, "", "szValue= Error"},
        {nullptr, 1, "", "szValue= Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szValue ? c.szValue : "(null)");
        m_log.Clear();
        unsigned char frame[32];
        std::fill(std::begin(frame), std::end(frame), kUntouched);
        const int iResult = m_dz->BuildSetCommand(m_dir.Path(), kProfile, frame, c.iAddr, "request2", c.szValue);
        if (c.frame.empty()) {
            EXPECT_EQ(iResult, 0);
            EXPECT_EQ(frame[0], kUntouched);
            EXPECT_EQ(m_log.Texts(), std::vector<std::string>{c.szLog});
        } else {
            EXPECT_EQ(iResult, 1);
            EXPECT_EQ(Text(frame, 20), c.frame);
            EXPECT_EQ(frame[20], kUntouched);
            EXPECT_TRUE(m_log.Texts().empty());
        }
    }
}

// A section without VER, CID1, CID2 or LENGTH (or without the DATAFLAG it
// announces) would put zero bytes on the bus: nothing is built, and a poll
// logs it once however many of its requests lack them.
TEST_F(DzTest, IncompleteSectionsBuildNoFrame) {
    Load(std::string(dztest::kExampleProfile) + "[set-short]\nver=21\ncid1=60\ncid2=4\nlength=E002\n");
    unsigned char frame[32];
    for (const char* szSection : {"cmd-UA", "set-none", "set-short"}) {
        SCOPED_TRACE(szSection);
        m_log.Clear();
        std::fill(std::begin(frame), std::end(frame), kUntouched);
        EXPECT_EQ(m_dz->BuildSetCommand(m_dir.Path(), kProfile, frame, 1, szSection, "01"), 0);
        EXPECT_EQ(m_dz->BuildSet(SetArgs{m_dir.Path(), kProfile, 1, szSection, 0, 0, 0, 0, "01"}, frame), 0);
        EXPECT_EQ(frame[0], kUntouched);
        EXPECT_EQ(m_log.Texts(), std::vector<std::string>(2, std::string("Section ") + szSection +
                                                                 " lacks ver, cid1, cid2 or length"));
    }
}

TEST_F(DzTest, PollOfAnIncompleteRequestSendsNothing) {
    std::string profile = dztest::kExampleProfile;
    profile.replace(profile.find("request_count=2"), 15, "request_count=4");
    Load(profile +
         "[request3]\nver=21\ncid1=60\nlength=0000\nIsDataFlag=0\n"          // no cid2
         "[request4]\nver=21\ncid1=60\ncid2=44\nlength=E002\nIsDataFlag=1\n");  // no DataFlag
    unsigned char frame[32];
    EXPECT_EQ(m_dz->BuildPoll(0, 1, frame, true), 18);
    EXPECT_EQ(m_dz->BuildPoll(1, 1, frame, true), 20);
    EXPECT_TRUE(m_log.Texts().empty());
    std::fill(std::begin(frame), std::end(frame), kUntouched);
    EXPECT_EQ(m_dz->BuildPoll(2, 1, frame, true), -1);
    EXPECT_EQ(m_dz->BuildPoll(3, 1, frame, false), -1);  // not logged again in the same poll
    EXPECT_EQ(frame[0], kUntouched);
    EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"Section request3 lacks ver, cid1, cid2, length or DataFlag"});
}

TEST_F(DzTest, RefusedSetIsLoggedWithTheModuleName) {
    unsigned char frame[20];
    EXPECT_EQ(m_dz->BuildSetCommand(m_dir.Path(), kProfile, frame, 1, "request2", "7"), 0);
    const auto lines = m_log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].module, ".\\DZParse.cpp");
    EXPECT_EQ(lines[0].category, "root");
}

// LENGTH = check digit + LENID: (16 - (d1 + d2 + d3) mod 16) mod 16.
//   LENID 000 -> 0000, 002 -> E002, 00C -> 400C, 1E2 (482) -> F1E2
TEST(DzFrameHelpers, LengthCheckDigit) {
    struct Case {
        const char* szLength;
        bool bGood;
        int iLenId;
    };
    const Case cases[] = {
        {"0000", true, 0},     {"E002", true, 2},    {"400C", true, 12},   {"400c", true, 12},
        {"F1E2", true, 482},   {"E1E3", true, 483},  {"3FFF", true, 4095}, {"1000", false, 0},
        {"F002", false, 2},    {"000C", false, 12},  {"0002", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szLength);
        EXPECT_EQ(DZParseTestAccess::CheckLength(c.szLength), c.bGood);
        EXPECT_EQ(DZParseTestAccess::GetLenId(c.szLength), c.iLenId);
    }
}

// CHKSUM: two's complement of the sum of offsets 1 .. total-6, four upper-case
// digits; a device may answer in lower case.
//   ~21016000400C0000803F0102FB3B\r
TEST(DzFrameHelpers, Checksum) {
    const std::string answer = "~21016000400C0000803F0102FB3B\r";
    EXPECT_EQ(DZParseTestAccess::MakeChecksum(answer), "FB3B");
    EXPECT_EQ(DZParseTestAccess::MakeChecksum("~210160420000FDB0\r"), "FDB0");
    EXPECT_TRUE(DZParseTestAccess::CheckChecksum(answer));
    EXPECT_TRUE(DZParseTestAccess::CheckChecksum("~21016000400C0000803F0102fb3b\r"));
    EXPECT_FALSE(DZParseTestAccess::CheckChecksum("~21016000400C0000803F0102FB3C\r"));
    EXPECT_FALSE(DZParseTestAccess::CheckChecksum("~21016000400C0000803F0103FB3B\r"));
    EXPECT_FALSE(DZParseTestAccess::CheckChecksum(std::string(18, '\0')));  // an entry never filed
}

// RTN: leading decimal digits of the two characters, when 1 to 6; else 0.
TEST(DzFrameHelpers, ReturnCode) {
    const std::pair<const char*, int> cases[] = {
        {"00", 0}, {"01", 1}, {"02", 2}, {"06", 6}, {"07", 0}, {"10", 0},
        {"0A", 0}, {"1A", 1}, {"A1", 0}, {"60", 0}, {"6", 6},  {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string rtn = std::string(c.first) + std::string(2, '\0');
        EXPECT_EQ(DZParseTestAccess::GetReturnCode(rtn), c.second);
    }
}

// What loading keeps from profiles that reach past the tables.
TEST_F(DzTest, LoadingClampsToTheTables) {
    std::string profile = "[request]\nrequest_count=25\n";
    for (int i = 1; i <= 25; ++i) {
        profile += "[request" + std::to_string(i) + "]\nver=21\ncid1=60\ncid2=42\nlength=0000\ncmdcount=1\n" +
                   "cmdlist=R" + std::to_string(i) + ",\n";
    }
    Load(profile);
    EXPECT_EQ(m_dz->m_nRequestCount, 20);
    EXPECT_EQ(m_dz->RequestFrameLength(19), 18);
    EXPECT_EQ(m_dz->RequestFrameLength(20), 0);
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 19, 0), "cmd-R20");
    EXPECT_EQ(Read("cmd-R21"), "-");
    EXPECT_TRUE(m_log.Contains("-1 == iRequestIndex"));
}

TEST_F(DzTest, LoadingCutsNamesAndCounts) {
    Load("[request]\nrequest_count=3\n"
         "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\ncmdcount=100000\ncmdlist=LONGNAME,B,\n"
         "[request2]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=2\ncmdcount=2\ncmdlist=UA,FQ\n"
         "[request3]\nver=2\ncid1=60\ncid2=42\nlength=E002\nIsDataFlag=1\ncmdcount=2\ncmdlist=,X,\n");
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 0, 0), "cmd-LONGN");
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 0, 1), "cmd-B");
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 0, 2), "cmd-");  // listed count beyond the names
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 0, 199), "cmd-");
    // A list without its final comma loses its last name.
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 1, 0), "cmd-UA");
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 1, 1), "cmd-");
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 2, 0), "cmd-");
    EXPECT_EQ(DZParseTestAccess::CmdName(*m_dz, 2, 1), "cmd-X");

    // IsDataFlag outside 0 and 1 sends nothing.
    unsigned char frame[32];
    std::fill(std::begin(frame), std::end(frame), kUntouched);
    EXPECT_EQ(m_dz->RequestFrameLength(1), 0);
    EXPECT_EQ(m_dz->BuildRequest(1, frame, 1), 0);
    EXPECT_EQ(frame[0], kUntouched);

    // A one-character ver and a missing DataFlag leave zero bytes in the frame.
    const std::string between("2\0" "016042E002\0\0", 14);
    EXPECT_EQ(m_dz->BuildRequest(2, frame, 1), 1);
    EXPECT_EQ(Text(frame, 20), "~" + between + Checksum(between) + "\r");
}

TEST_F(DzTest, MissingProfileLoadsNoRequests) {
    m_dz->LoadProfile(m_dir.Path(), "absent.ini");
    EXPECT_EQ(m_dz->m_nRequestCount, 0);
    EXPECT_EQ(m_dz->RequestFrameLength(0), 0);
    EXPECT_EQ(Read("cmd-UA"), "-");
    EXPECT_TRUE(m_log.Contains("-1 == iRequestIndex"));
}

}  // namespace
}  // namespace zel
