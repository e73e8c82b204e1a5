// Filing replies and reading values out of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DzFixture.h"

namespace zel {
namespace {

using dztest::DzTest;
using dztest::Frame;

// Worked answers from address 1 (CR shown as \r):
//   to request 1   ~21016000400C0000803F0102FB3B\r   cmd-UA (13, FLOAT) 1.000000, cmd-FQ (21, WORD) 258
//   to request 2   ~21016000E00205FD3A\r             cmd-ST (13, Len 2, bits 0..0, BIT) 1
//   error (RTN 02) ~210160020000FDB4\r               refused, "pResponse->btReturn=%d" with 2
const std::string kAnswer1 = "~21016000400C0000803F0102FB3B\r";
const std::string kAnswer2 = "~21016000E00205FD3A\r";
const std::string kError = "~210160020000FDB4\r";

class DzReceiveTest : public DzTest {
protected:
    void File(int iRequest, int iAddr, const std::string& reply) {
        m_dz->m_nCurRequest = iRequest;
        m_dz->m_nCurAddr = iAddr;
        Feed(reply);
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
    }
};

TEST_F(DzReceiveTest, HelperBuildsTheWorkedAnswers) {
    EXPECT_EQ(Frame("01", "00", "0000803F0102"), kAnswer1);
    EXPECT_EQ(Frame("01", "00", "05"), kAnswer2);
    EXPECT_EQ(Frame("01", "02", ""), kError);
}

TEST_F(DzReceiveTest, WorkedAnswersReadOut) {
    File(0, 1, kAnswer1);
    File(1, 1, kAnswer2);
    EXPECT_EQ(Read("cmd-UA"), "1.000000");
    EXPECT_EQ(Read("cmd-FQ"), "258");
    EXPECT_EQ(Read("cmd-ST"), "1");
    EXPECT_EQ(Read("CMD-ua"), "1.000000");  // names match without regard to case
    EXPECT_TRUE(m_log.Texts().empty());
}

TEST_F(DzReceiveTest, LowerCaseChecksumIsAccepted) {
    File(0, 1, "~21016000400C0000803F0102fb3b\r");
    EXPECT_EQ(Read("cmd-UA"), "1.000000");
}

// Filing address: the frame's ADR when it is 1 to 99, else m_nCurAddr; an
// address outside 1 to 100 files nothing. A usable ADR of another device
// than the one awaited answers nothing (m_nCurAddr 0 names none).
TEST_F(DzReceiveTest, FilingAddress) {
    struct Case {
        const char* szAdr;
        int iCurAddr;
        int iFiledAt;  // 0: nowhere
    };
    const Case cases[] = {
        {"01", 7, 0}, {"0A", 7, 0}, {"07", 7, 7}, {"0A", 10, 10}, {"0a", 10, 10}, {"0A", 0, 10},
        {"63", 99, 99}, {"63", 7, 0}, {"00", 7, 7},   {"64", 7, 7},
        {"FF", 100, 100}, {"00", 0, 0}, {"00", 101, 0}, {"64", -1, 0}, {"ZZ", 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ADR " << c.szAdr << " m_nCurAddr " << c.iCurAddr);
        Reset();
        File(0, c.iCurAddr, Frame(c.szAdr, "00", "0000803F0102"));
        for (int iAddr = 1; iAddr <= 100; ++iAddr) {
            EXPECT_EQ(Read("cmd-FQ", iAddr), iAddr == c.iFiledAt ? "258" : "-") << "address " << iAddr;
        }
        EXPECT_TRUE(m_log.Texts().empty());
    }
}

TEST_F(DzReceiveTest, CurrentRequestSelectsTheRow) {
    // The answer to request 2 filed while request 1 was current lands in row 1.
    File(0, 1, kAnswer2);
    EXPECT_EQ(Read("cmd-ST"), "-");
    for (int iRequest : {-1, 20, 25}) {
        SCOPED_TRACE(iRequest);
        Reset();
        File(iRequest, 1, kAnswer1);
        EXPECT_EQ(Read("cmd-UA"), "-");
    }
}

// Loading stamps every address; a filing restamps its own. Older than
// 120000 ms is refused without a log line, across the wrap of the ticks too.
TEST_F(DzReceiveTest, AgeOfTheLastFiling) {
    const uint32_t starts[] = {50000, 0xFFFFFFF0u, 0xFFFE0000u};
    for (uint32_t start : starts) {
        SCOPED_TRACE(start);
        Reset();
        m_clock.Set(start);
        File(0, 1, kAnswer1);
        m_clock.Set(start + 120000);
        EXPECT_EQ(Read("cmd-UA"), "1.000000");
        m_clock.Set(start + 120001);
        EXPECT_EQ(Read("cmd-UA"), "-");
        // An answer to another request refreshes the address.
        File(1, 1, kAnswer2);
        EXPECT_EQ(Read("cmd-UA"), "1.000000");
        EXPECT_TRUE(m_log.Texts().empty());
    }
}

TEST_F(DzReceiveTest, NeverAnsweredAddressFailsQuietly) {
    File(0, 1, kAnswer1);
    EXPECT_EQ(Read("cmd-UA", 5), "-");
    m_clock.Advance(120001);
    EXPECT_EQ(Read("cmd-UA", 5), "-");
    EXPECT_TRUE(m_log.Texts().empty());
}

// RTN 01 to 06 refuse the answer; any other code passes.
TEST_F(DzReceiveTest, ReturnCodes) {
    struct Case {
        const char* szRtn;
        const char* szLog;  // null: passes
    };
    const Case cases[] = {
        {"01", "pResponse->btReturn=1"}, {"02", "pResponse->btReturn=2"}, {"06", "pResponse->btReturn=6"},
        {"00", nullptr}, {"07", nullptr}, {"10", nullptr}, {"0A", nullptr}, {"E0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szRtn);
        Reset();
        File(0, 1, Frame("01", c.szRtn, "0000803F0102"));
        m_log.Clear();
        EXPECT_EQ(Read("cmd-FQ"), c.szLog ? "-" : "258");
        EXPECT_EQ(m_log.Texts(), c.szLog ? std::vector<std::string>{c.szLog} : std::vector<std::string>{});
    }
    Reset();
    File(0, 1, kError);
    EXPECT_EQ(Read("cmd-UA"), "-");
    EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"pResponse->btReturn=2"});
}

// Damaged answers are filed as they come and refused at read-out.
TEST_F(DzReceiveTest, DamagedAnswers) {
    struct Case {
        std::string reply;
        const char* szLog;
    };
    const std::string badLength = "~21016000100C0000803F0102";
    const Case cases[] = {
        {badLength + dztest::Checksum(badLength.substr(1)) + "\r", "CheckLength error"},
        {"~21016000400C0000803F0102FB3C\r", nullptr},
        {"~21016000400C0000803F0103FB3B\r", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Reset();
        File(0, 1, kAnswer1);
        File(0, 1, c.reply);  // replaces the good one
        EXPECT_EQ(Read("cmd-UA"), "-");
        EXPECT_EQ(m_log.Texts(), c.szLog ? std::vector<std::string>{c.szLog} : std::vector<std::string>{});
    }
}

TEST_F(DzReceiveTest, LookupAndAddressFailures) {
    File(0, 1, kAnswer1);
    struct Case {
        const char* szCmd;
        int iAddr;
        const char* szLog;
    };
    const Case cases[] = {
        {"cmd-XX", 1, "-1 == iRequestIndex"},   {"UA", 1, "-1 == iRequestIndex"},
        {nullptr, 1, "-1 == iRequestIndex"},    {"cmd-UA", 0, "Device Addr = 0 Error"},
        {"cmd-UA", -5, "Device Addr = -5 Error"}, {"cmd-UA", 101, "Device Addr = 101 Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.szCmd ? c.szCmd : "(null)") << " " << c.iAddr);
        m_log.Clear();
        char value[8] = {};
        EXPECT_EQ(m_dz->GetResponse(m_dir.Path(), kProfile, c.iAddr, c.szCmd, value), -1);
        EXPECT_EQ(m_log.Texts(), std::vector<std::string>{c.szLog});
    }
}

// Request 1 lists UA and X, request 2 lists ST, request 3 lists UA again:
// UA is read from the answer to request 3.
TEST_F(DzReceiveTest, LaterRequestWins) {
    Load("[request]\nrequest_count=3\n"
         "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\ncmdcount=2\ncmdlist=UA,X,\n"
         "[request2]\nver=21\ncid1=60\ncid2=43\nlength=0000\ncmdcount=1\ncmdlist=ST,\n"
         "[request3]\nver=21\ncid1=60\ncid2=44\nlength=0000\ncmdcount=1\ncmdlist=ua,\n"
         "[cmd-UA]\nIndex=13\nType=FLOAT\n");
    File(0, 1, Frame("01", "00", "0000803F"));
    EXPECT_EQ(Read("cmd-UA"), "-");  // request 3 has not answered
    File(2, 1, Frame("01", "00", "CDCC8C3F"));
    EXPECT_EQ(Read("cmd-UA"), "1.100000");
}

// The empty name matches the empty entries of a request that lists fewer
// than 200 names; with 200 listed there are none.
TEST_F(DzReceiveTest, EmptyNameMatchesUnusedEntries) {
    File(1, 1, kAnswer2);
    char value[8] = {};
    EXPECT_EQ(m_dz->GetResponse(m_dir.Path(), kProfile, 1, "", value), 0);  // request 2's answer, no section
    EXPECT_TRUE(m_log.Texts().empty());

    Load("[request]\nrequest_count=1\n"
         "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\ncmdcount=200\ncmdlist=UA,\n");
    EXPECT_EQ(m_dz->GetResponse(m_dir.Path(), kProfile, 1, "", value), -1);
    EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"-1 == iRequestIndex"});
    EXPECT_EQ(Read("cmd-"), "-");  // the 199 empty names are listed as "cmd-"
    EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"-1 == iRequestIndex"});
}

// The command section is read for every read-out: an edit made between two
// read-outs shows in the second, however it was made, with no reload.
TEST_F(DzReceiveTest, ProfileEditBetweenReadOutsShowsInTheNext) {
    const std::string requests =
        "[request]\nrequest_count=1\n"
        "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\ncmdcount=1\ncmdlist=UA,\n";
    const std::filesystem::path path = std::filesystem::path(m_dir.Path()) / "config" / kProfile;
    const auto replace = [&](const std::string& text) {
        const std::filesystem::path temp = std::filesystem::path(path).concat(".new");
        std::ofstream(temp, std::ios::binary) << text;
        std::filesystem::rename(temp, path);
    };
    struct Edit {
        const char* name;
        std::function<void()> apply;
        std::string value;
    };
    const Edit edits[] = {
        // Same size, within the same second as the read before it.
        {"Index in place", [&] { m_dir.WriteProfile(kProfile, requests + "[cmd-UA]\nIndex=21\nType=SHORT\n"); }, "258"},
        {"Index by rename", [&] { replace(requests + "[cmd-UA]\nIndex=13\nType=FLOAT\n"); }, "1.000000"},
        {"section gone", [&] { m_dir.WriteProfile(kProfile, requests); }, ""},
        {"section back", [&] { m_dir.WriteProfile(kProfile, requests + "[cmd-UA]\nIndex=21\nType=SHORT\n"); }, "258"},
    };
    Load(requests + "[cmd-UA]\nIndex=13\nType=FLOAT\n");
    File(0, 1, kAnswer1);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(Read("cmd-UA"), "1.000000");
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        e.apply();
        EXPECT_EQ(Read("cmd-UA"), e.value);
        EXPECT_EQ(Read("cmd-UA"), e.value);
    }
    EXPECT_TRUE(m_log.Texts().empty());
}

// A type that is none of the eight names, or a missing command section,
// leaves the host's buffer as it was and still returns 0.
TEST_F(DzReceiveTest, UnknownTypeWritesNothing) {
    Load("[request]\nrequest_count=1\n"
         "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\ncmdcount=3\ncmdlist=UA,FQ,NS,\n"
         "[cmd-UA]\nIndex=13\nType=float\n"
         "[cmd-FQ]\nIndex=21\nLen=4\nType=WORD\n");
    File(0, 1, kAnswer1);
    for (const char* szCmd : {"cmd-UA", "cmd-NS"}) {
        SCOPED_TRACE(szCmd);
        char value[16];
        std::fill(std::begin(value), std::end(value), 'q');
        EXPECT_EQ(m_dz->GetResponse(m_dir.Path(), kProfile, 1, szCmd, value), 0);
        EXPECT_TRUE(std::all_of(std::begin(value), std::end(value), [](char c) { return c == 'q'; }));
    }
    EXPECT_EQ(Read("cmd-FQ"), "258");
    EXPECT_TRUE(m_log.Texts().empty());
}

// LENID 482 makes a 500-byte frame, the largest the store holds; LENID 483
// (501 bytes) is refused with "dwLen=%d". A value must lie inside the
// 500-byte entry; nothing ties it to the INFO (offsets 13..494 here, CHKSUM
// 495..498, CR 499).
TEST_F(DzReceiveTest, LargestFrameAndValueBounds) {
    Load("[request]\nrequest_count=1\n"
         "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\ncmdcount=18\n"
         "cmdlist=ALL,U1,U2,FA,FB,FC,W1,W2,W3,B1,B2,B3,C1,C2,N1,N2,I1,X1,\n"
         "[cmd-ALL]\nIndex=0\nLen=500\nType=UINT\n"
         "[cmd-U1]\nIndex=1\nLen=499\nType=UINT\n"
         "[cmd-U2]\nIndex=1\nLen=500\nType=UINT\n"
         "[cmd-FA]\nIndex=487\nType=FLOAT\n"
         "[cmd-FB]\nIndex=492\nType=FLOAT\n"
         "[cmd-FC]\nIndex=493\nType=FLOAT\n"
         "[cmd-W1]\nIndex=483\nType=WORD\n"
         "[cmd-W2]\nIndex=496\nType=WORD\n"
         "[cmd-W3]\nIndex=497\nType=WORD\n"
         "[cmd-B1]\nIndex=498\nLen=2\nType=BIT\n"
         "[cmd-B2]\nIndex=499\nLen=2\nType=BIT\n"
         "[cmd-B3]\nIndex=500\nLen=1\nType=BIT\n"
         "[cmd-C1]\nIndex=13\nLen=487\nType=CHAR\n"
         "[cmd-C2]\nIndex=13\nLen=488\nType=CHAR\n"
         "[cmd-N1]\nIndex=13\nLen=-1\nType=UINT\n"
         "[cmd-N2]\nIndex=13\nLen=-4\nType=FLOAT\n"
         "[cmd-I1]\nIndex=-1\nType=ONEBYTE\n"
         "[cmd-X1]\nIndex=2147483647\nType=FLOAT\n");
    std::string info(482, '1');
    info.replace(470, 4, "0102");      // offsets 483..486
    info.replace(474, 8, "0000803F");  // offsets 487..494
    const std::string largest = Frame("01", "00", info);
    ASSERT_EQ(largest.size(), 500u);
    File(0, 1, largest);
    EXPECT_TRUE(m_log.Texts().empty());

    struct Case {
        const char* szCmd;
        std::string value;  // "-": refused; "*": read, whatever it holds
    };
    const Case cases[] = {
        {"cmd-ALL", largest}, {"cmd-U1", largest.substr(1)}, {"cmd-U2", "-"},
        {"cmd-FA", "1.000000"}, {"cmd-FB", "*"}, {"cmd-FC", "-"},
        {"cmd-W1", "258"}, {"cmd-W2", "*"}, {"cmd-W3", "-"},
        {"cmd-B1", "*"}, {"cmd-B2", "-"}, {"cmd-B3", "0"},  // Len below 2 reads nothing
        {"cmd-C1", "*"}, {"cmd-C2", "-"},
        {"cmd-N1", "-"}, {"cmd-N2", "-"}, {"cmd-I1", "-"}, {"cmd-X1", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szCmd);
        const std::string got = Read(c.szCmd);
        if (c.value == "*") {
            EXPECT_NE(got, "-");
        } else {
            EXPECT_EQ(got, c.value);
        }
    }
    EXPECT_TRUE(m_log.Texts().empty());

    const std::string tooLong = Frame("01", "00", std::string(483, '2'));
    ASSERT_EQ(tooLong.size(), 501u);
    File(0, 1, tooLong);
    EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"dwLen=501"});
    EXPECT_EQ(Read("cmd-ALL"), largest);  // the 500-byte frame stays filed
}

}  // namespace
}  // namespace zel
