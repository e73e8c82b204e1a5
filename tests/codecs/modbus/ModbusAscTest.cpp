// Modbus ASCII: what only ASCII framing has (':' and CR LF around hex text,
// an LRC), and the ASCII tables of the suites that run on both framings.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ModbusFixture.h"

namespace zel {
namespace mbtest {

namespace {
const std::string kReply1 = ":010304000A0102EB\r\n";  // the reply of the example
const std::string kReply2 = Asc("02 03 04 00 0B 01 03");
const std::string kReply3 = Asc("03 03 04 00 0C 01 04");
const std::string kException = ":0183027A\r\n";
const std::string kEcho = ":010600100019D0\r\n";

Frame T(const std::string& text) { return test::Bytes(text); }
}  // namespace

// Request 0 is 3/0/2, so a reply carries four data bytes, 19 characters.
//   reply       :010304000A0102EB          (and from 02, 03)
//   exception   :0183027A                  consumed, not filed
//   echo        :010600100019D0            consumed, not filed
std::vector<StreamCase> AscFraming::StreamCases() {
    return {
        {"one reply", T(kReply1), {"000A", "-", "-"}, "", nullptr},
        {"two replies", T(kReply1 + kReply2), {"000A", "000B", "-"}, "", nullptr},
        {"three replies", T(kReply1 + kReply2 + kReply3), {"000A", "000B", "000C"}, "", nullptr},
        {"noise before", T(std::string("xyz\r\n\0\xff", 7) + kReply1), {"000A", "-", "-"}, "", nullptr},
        {"noise between", T(kReply1 + "\r\n??" + kReply2), {"000A", "000B", "-"}, "", nullptr},
        {"noise after", T(kReply1 + "junk\r\n"), {"000A", "-", "-"}, "", nullptr},
        {"start after", T(kReply1 + ":01"), {"000A", "-", "-"}, ":01", nullptr},
        {"cut reply before", T(":0103" + kReply1), {"000A", "-", "-"}, "", nullptr},
        {"cut reply ended", T(":01030\r\n" + kReply2), {"-", "000B", "-"}, "", nullptr},
        {"line end missing", T(":010304000A0102EB\r" + kReply2), {"-", "000B", "-"}, "", nullptr},
        {"not hex", T(":010304000A01G2EB\r\n" + kReply2), {"-", "000B", "-"}, "", nullptr},
        {"exception and echo", T(kReply1 + kException + kEcho + kReply2), {"000A", "000B", "-"}, "", nullptr},
        {"wrong byte count", T(Asc("01 03 06 00 0A 01 02 00 00") + kReply2), {"-", "000B", "-"}, "", nullptr},
        {"wrong function code", T(Asc("01 04 04 00 0A 01 02") + kReply2), {"-", "000B", "-"}, "", nullptr},
        {"address 0", T(Asc("00 03 04 00 0A 01 02") + kReply2), {"-", "000B", "-"}, "", "AddrCode = 0 Error"},
        {"byte count 0", T(":010300FC\r\n" + kReply2), {"-", "000B", "-"}, "", "Return Byte Num = 0 Error"},
        {"from 101", T(Asc("65 03 04 00 0A 01 02") + kReply2), {"-", "000B", "-"}, "", nullptr},
        {"unknown function code", T(Asc("01 2B 0E 01") + kReply1), {"000A", "-", "-"}, "", nullptr},
        {"too long", T(Asc("01 03 5F 00") + kReply1), {"000A", "-", "-"}, "", nullptr},
        {"lower case", T(":010304000a0102eb\r\n"), {"-", "-", "-"}, "", nullptr},  // filed; its LRC fails on read
        {"last reply wins", T(kReply1 + Asc("01 03 04 00 0D 01 05")), {"000D", "-", "-"}, "", nullptr},
    };
}

// Slots that filing never produces.
std::vector<SlotCase> AscFraming::SlotCases() {
    return {
        {T(":000304000A0102EC\r\n"), "-", nullptr},
        {T(":010004000A0102EF\r\n"), "-", nullptr},
        {T(":010300000A0102EF\r\n"), "-", nullptr},
        {T(":01030Z000A0102EF\r\n"), "-", nullptr},
        {T(":0103FF000A0102EF\r\n"), "-", nullptr},  // longer than a slot
        {T(":010304000A0102EB\r\n"), "000A", nullptr},
        {T(Asc("01 04 04 00 0A 01 02")), "000A", nullptr},  // the filed code is not compared
    };
}

}  // namespace mbtest

namespace {

using mbtest::Asc;
using mbtest::Profile;
using mbtest::kReply1;

class AscTest : public mbtest::FramingTest<mbtest::AscFraming> {};

// The byte count is hexadecimal: 0x0A bytes, five registers.
//   :01030A00010002000300040005E3
TEST_F(AscTest, HexByteCount) {
    Load(Profile({"3/0/5"}));
    Feed(":01030A00010002000300040005E3\r\n");
    EXPECT_EQ(Read(1, 0, 5), "0001000200");
    EXPECT_EQ(Read(1, 0, 50), "0001000200");
}

// The example reply in pieces of 15 and 4, of 14, 3 and 2, and of 8, 8 and 3:
// every piece that ends inside the frame logs once and holds it all.
TEST_F(AscTest, PiecesAreJoined) {
    for (const std::vector<size_t>& pieces : {std::vector<size_t>{15, 4}, {14, 3, 2}, {8, 8, 3}, {1, 17, 1}}) {
        SCOPED_TRACE(testing::Message() << pieces[0] << "," << pieces[1]);
        Reconnect();
        size_t iFrom = 0;
        for (size_t iPiece = 0; iPiece < pieces.size(); ++iPiece) {
            m_log.Clear();
            Feed(kReply1.substr(iFrom, pieces[iPiece]));
            iFrom += pieces[iPiece];
            const bool bLast = iPiece + 1 == pieces.size();
            EXPECT_EQ(HeldShown(), bLast ? "" : kReply1.substr(0, iFrom));
            EXPECT_EQ(m_log.Texts(), bLast ? std::vector<std::string>{}
                                           : std::vector<std::string>{"sockHandle.m_nPendingSize > 0"});
        }
        EXPECT_EQ(Read(1, 0, 2), "000A");
    }
}

// The LRC is compared as upper-case text; other fields are read in either case.
//   :010304000A0102EC   wrong LRC             -> "asc Lrc error"
//   :0a0304000A0102e2   lower-case LRC        -> "asc Lrc error"
//   :0a0304000a0102E2   lower case elsewhere  -> read as address 10, "000a"
TEST_F(AscTest, LrcCheckedOnRead) {
    struct Case {
        std::string reply;
        int iAddr;
        const char* szRead;
        const char* szLog;
    };
    const Case cases[] = {
        {":010304000A0102EC\r\n", 1, "-", "asc Lrc error"},
        {":0a0304000A0102e2\r\n", 10, "-", "asc Lrc error"},
        {":0a0304000a0102E2\r\n", 10, "000a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Reconnect();
        Feed(c.reply);
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        m_log.Clear();
        EXPECT_EQ(Read(c.iAddr, 0, 2), c.szRead);
        EXPECT_EQ(m_log.Texts(), c.szLog ? std::vector<std::string>{c.szLog} : std::vector<std::string>{});
    }
}

// The longest frame: 94 data bytes, 2 x 94 + 11 = 199 characters; 95 bytes
// would make 201.
TEST_F(AscTest, LongestFrame) {
    Load(Profile({"3/0/47"}));
    std::string pairs = "01 03 5E";
    for (int i = 0; i < 94; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", i);
        pairs += hex;
    }
    const std::string longest = Asc(pairs);
    ASSERT_EQ(longest.size(), 199u);
    for (const auto& cuts : {std::vector<size_t>{}, std::vector<size_t>{1}, std::vector<size_t>{198},
                             std::vector<size_t>{7, 100, 150}}) {
        Reconnect();
        FeedCut(mbtest::Frame(longest.begin(), longest.end()), cuts);
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_EQ(Read(1, 0, 47), longest.substr(7, 94));
    }
}

}  // namespace
}  // namespace zel
