// Modbus ASCII: frames, filing of the reply stream, read-out.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ModbusFixture.h"

namespace zel {
namespace {

using mbtest::Asc;
using mbtest::Profile;

class AscTest : public mbtest::ModbusTest<ModbusAscParse> {
protected:
    // Text of a read-out, or "-" when it returns -1. Checks that nothing is
    // written outside what was copied.
    std::string Read(int iAddr, int iRegAddr, int iRegCount, int iFuncCode = 3) {
        constexpr size_t kGuard = 64;
        constexpr char kFill = '#';
        char buf[kGuard + kModbusSlotSize + kGuard];
        std::memset(buf, kFill, sizeof buf);
        const int iResult = m_codec->GetResponse(iAddr, iRegAddr, iRegCount, iFuncCode, buf + kGuard);
        size_t n = 0;
        while (kGuard + n < sizeof buf && buf[kGuard + n] != kFill) ++n;
        for (size_t i = 0; i < sizeof buf; ++i) {
            if (i < kGuard || i >= kGuard + n) {
                EXPECT_EQ(buf[i], kFill) << "stray write at " << i;
            }
        }
        if (iResult != 0) {
            EXPECT_EQ(iResult, -1);
            EXPECT_EQ(n, 0u) << "copied although refused";
            return "-";
        }
        return std::string(buf + kGuard, n);
    }

    static std::string Text(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
    std::string HeldText() const { return Text(m_sock->m_btPending, static_cast<size_t>(m_sock->m_nPendingSize)); }
};

const std::string kReply1 = ":010304000A0102EB\r\n";  // the reply of the example
const std::string kReply2 = Asc("02 03 04 00 0B 01 03");
const std::string kReply3 = Asc("03 03 04 00 0C 01 04");
const std::string kException = ":0183027A\r\n";
const std::string kEcho = ":010600100019D0\r\n";

// Profile entry, request index, device address:
//   3/0/2, 1            -> :010300000002FA CR LF
//   3/0/2, 10           -> :0A0300000002F1 CR LF
//   3/0/241, 1          -> :0103000000F10B CR LF    (LRC below 0x10 keeps its 0)
//   259/4660/70000, 10  -> :0A03123411702C CR LF    (low 8 and 16 bits)
TEST_F(AscTest, PollFrames) {
    struct Case {
        const char* szRequest;
        int iDeviceAddr;
        const char* szFrame;
    };
    const Case cases[] = {
        {"3/0/2", 1, ":010300000002FA\r\n"},
        {"3/0/2", 10, ":0A0300000002F1\r\n"},
        {"3/0/241", 1, ":0103000000F10B\r\n"},
        {"259/4660/70000", 10, ":0A03123411702C\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szRequest);
        Load(Profile({c.szRequest}));
        unsigned char frame[17];
        ASSERT_EQ(m_codec->BuildRequest(0, frame, c.iDeviceAddr), 1);
        EXPECT_EQ(Text(frame, 17), c.szFrame);
    }
    unsigned char frame[17];
    std::memset(frame, '#', sizeof frame);
    EXPECT_EQ(m_codec->BuildRequest(1, frame, 1), 0);
    EXPECT_EQ(Text(frame, 17), std::string(17, '#'));
}

// The standard write-single request: ':' address, function, register,
// value, LRC, CR LF. Device 1, register 16, function 6:
//   "25"    -> :010600100019D0     "255" -> :0106001000FFEA
//   "65535" -> :01060010FFFFEB     " -0" -> :010600100000E9
// Device 17, register 0x1234, function 5, "65280" -> :11051234FF00A5
TEST_F(AscTest, SetFrames) {
    struct Case {
        int iDeviceAddr;
        int iRegAddr;
        int iFuncCode;
        const char* szValue;
        const char* szFrame;
    };
    const Case cases[] = {
        {1, 16, 6, "25", ":010600100019D0\r\n"},
        {1, 16, 6, "255", ":0106001000FFEA\r\n"},
        {1, 16, 6, "65535", ":01060010FFFFEB\r\n"},
        {1, 16, 6, " -0", ":010600100000E9\r\n"},
        {17, 0x1234, 5, "65280", ":11051234FF00A5\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szValue);
        unsigned char frame[17];
        ASSERT_EQ(m_codec->BuildSetCommand(frame, c.iDeviceAddr, c.iRegAddr, 7, c.iFuncCode, c.szValue), 1);
        EXPECT_EQ(Text(frame, 17), c.szFrame);
    }
    EXPECT_TRUE(m_log.Texts().empty());
}

TEST_F(AscTest, RefusedValueSendsNothing) {
    for (const char* szValue : std::initializer_list<const char*>{"65536", "-1", "12abc", "", "0x10", nullptr}) {
        SCOPED_TRACE(szValue ? szValue : "(null)");
        m_log.Clear();
        unsigned char frame[17];
        std::memset(frame, '#', sizeof frame);
        EXPECT_EQ(m_codec->BuildSetCommand(frame, 1, 16, 1, 6, szValue), 0);
        EXPECT_EQ(Text(frame, 17), std::string(17, '#'));
        EXPECT_EQ(m_log.Texts(), std::vector<std::string>{std::string("szValue=") + (szValue ? szValue : "(null)") +
                                                          " Error"});
    }
}

// After :010304000A0102EB for request 0 (3/0/2) at address 1, a read copies
// min(n, 2 x count) characters from the first data character, whatever the
// register address:
//   (1, 0, 2, 3) -> 000A    (1, 0, 1, 3) -> 00    (1, 2, 2, 3) -> 000A
//   (1, 0, 2, 4) -> -1, "-1 == iRequestIndex"
TEST_F(AscTest, ReadExamples) {
    Feed(kReply1);
    struct Case {
        int iAddr, iRegAddr, iRegCount, iFuncCode;
        const char* szData;
        const char* szLog;
    };
    const Case cases[] = {
        {1, 0, 2, 3, "000A", nullptr},
        {1, 0, 1, 3, "00", nullptr},
        {1, 2, 2, 3, "000A", nullptr},
        {1, 0, INT_MAX, 3, "000A", nullptr},
        {1, 0, 0, 3, "", nullptr},
        {1, 0, 2, 4, "-", "-1 == iRequestIndex"},
        {1, -1, 2, 3, "-", nullptr},
        {1, 0, -1, 3, "-", nullptr},
        {1, 0, INT_MIN, 3, "-", nullptr},
        {2, 0, 2, 3, "-", nullptr},
        {0, 0, 2, 3, "-", "Device Addr = 0 Error"},
        {-7, 0, 2, 3, "-", "Device Addr = -7 Error"},
        {101, 0, 2, 3, "-", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iAddr << "/" << c.iRegAddr << "/" << c.iRegCount << "/" << c.iFuncCode);
        m_log.Clear();
        EXPECT_EQ(Read(c.iAddr, c.iRegAddr, c.iRegCount, c.iFuncCode), c.szData);
        EXPECT_EQ(m_log.Texts(), c.szLog ? std::vector<std::string>{c.szLog} : std::vector<std::string>{});
    }
    EXPECT_EQ(m_codec->GetResponse(1, 0, 2, 3, nullptr), -1);
}

// The byte count is hexadecimal: 0x0A bytes, five registers.
//   :01030A00010002000300040005E3
TEST_F(AscTest, HexByteCount) {
    Load(Profile({"3/0/5"}));
    Feed(":01030A00010002000300040005E3\r\n");
    EXPECT_EQ(Read(1, 0, 5), "0001000200");
    EXPECT_EQ(Read(1, 0, 50), "0001000200");
}

struct StreamCase {
    const char* szName;
    std::string stream;
    std::vector<const char*> reads;  // Read(addr 1, 2, 3..., 0, 2, 3), "-" when refused
    const char* szHeld;              // text held at the end
    const char* szLog;               // a filing log seen once over the stream, or null
};

// Request 0 is 3/0/2, so a reply carries four data bytes, 19 characters.
//   reply       :010304000A0102EB          (and from 02, 03)
//   exception   :0183027A                  consumed, not filed
//   echo        :010600100019D0            consumed, not filed
std::vector<StreamCase> StreamCases() {
    return {
        {"one reply", kReply1, {"000A", "-", "-"}, "", nullptr},
        {"two replies", kReply1 + kReply2, {"000A", "000B", "-"}, "", nullptr},
        {"three replies", kReply1 + kReply2 + kReply3, {"000A", "000B", "000C"}, "", nullptr},
        {"noise before", std::string("xyz\r\n\0\xff", 7) + kReply1, {"000A", "-", "-"}, "", nullptr},
        {"noise between", kReply1 + "\r\n??" + kReply2, {"000A", "000B", "-"}, "", nullptr},
        {"noise after", kReply1 + "junk\r\n", {"000A", "-", "-"}, "", nullptr},
        {"start after", kReply1 + ":01", {"000A", "-", "-"}, ":01", nullptr},
        {"cut reply before", ":0103" + kReply1, {"000A", "-", "-"}, "", nullptr},
        {"cut reply ended", ":01030\r\n" + kReply2, {"-", "000B", "-"}, "", nullptr},
        {"line end missing", ":010304000A0102EB\r" + kReply2, {"-", "000B", "-"}, "", nullptr},
        {"not hex", ":010304000A01G2EB\r\n" + kReply2, {"-", "000B", "-"}, "", nullptr},
        {"exception and echo", kReply1 + kException + kEcho + kReply2, {"000A", "000B", "-"}, "", nullptr},
        {"wrong byte count", Asc("01 03 06 00 0A 01 02 00 00") + kReply2, {"-", "000B", "-"}, "", nullptr},
        {"wrong function code", Asc("01 04 04 00 0A 01 02") + kReply2, {"-", "000B", "-"}, "", nullptr},
        {"address 0", Asc("00 03 04 00 0A 01 02") + kReply2, {"-", "000B", "-"}, "", "AddrCode = 0 Error"},
        {"byte count 0", ":010300FC\r\n" + kReply2, {"-", "000B", "-"}, "", "Return Byte Num = 0 Error"},
        {"from 101", Asc("65 03 04 00 0A 01 02") + kReply2, {"-", "000B", "-"}, "", nullptr},
        {"unknown function code", Asc("01 2B 0E 01") + kReply1, {"000A", "-", "-"}, "", nullptr},
        {"too long", Asc("01 03 5F 00") + kReply1, {"000A", "-", "-"}, "", nullptr},
        {"lower case", ":010304000a0102eb\r\n", {"-", "-", "-"}, "", nullptr},  // filed; its LRC fails on read
        {"last reply wins", kReply1 + Asc("01 03 04 00 0D 01 05"), {"000D", "-", "-"}, "", nullptr},
    };
}

TEST_F(AscTest, StreamCutEveryWay) {
    for (const StreamCase& c : StreamCases()) {
        const mbtest::Frame stream(c.stream.begin(), c.stream.end());
        for (const auto& cuts : mbtest::Cuttings(stream.size())) {
            SCOPED_TRACE(testing::Message() << c.szName << ", " << cuts.size() << " cuts from "
                                            << (cuts.empty() ? 0 : cuts[0]));
            Reconnect();
            FeedCut(stream, cuts);
            for (size_t i = 0; i < c.reads.size(); ++i) {
                EXPECT_EQ(Read(static_cast<int>(i + 1), 0, 2), c.reads[i]) << "address " << i + 1;
            }
            EXPECT_EQ(HeldText(), c.szHeld);
            for (const char* szLog : {"AddrCode = 0 Error", "Return Byte Num = 0 Error"}) {
                const bool bExpected = c.szLog && std::string(c.szLog) == szLog;
                EXPECT_EQ(m_log.Count(szLog), bExpected ? 1u : 0u) << szLog;
            }
        }
    }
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
            EXPECT_EQ(HeldText(), bLast ? "" : kReply1.substr(0, iFrom));
            EXPECT_EQ(m_log.Texts(), bLast ? std::vector<std::string>{}
                                           : std::vector<std::string>{"sockHandle.m_nPendingSize > 0"});
        }
        EXPECT_EQ(Read(1, 0, 2), "000A");
    }
}

// An empty block (or one without data) changes nothing and logs nothing.
TEST_F(AscTest, EmptyBlockKeepsHeldBytes) {
    Feed(kReply1.substr(0, 5));
    m_log.Clear();
    m_codec->ParseReceived(*m_sock, nullptr, 0);
    m_codec->ParseReceived(*m_sock, nullptr, 5);
    m_codec->ParseReceived(*m_sock, reinterpret_cast<const unsigned char*>(kReply1.data()), 0);
    EXPECT_EQ(HeldText(), kReply1.substr(0, 5));
    EXPECT_TRUE(m_log.Texts().empty());
    Feed(kReply1.substr(5));
    EXPECT_EQ(Read(1, 0, 2), "000A");
}

TEST_F(AscTest, ExceptionAndEchoKeepLastFrame) {
    Feed(kReply1);
    Feed(kException);
    Feed(kEcho);
    EXPECT_EQ(Read(1, 0, 2), "000A");
    EXPECT_EQ(m_sock->m_nPendingSize, 0);
    EXPECT_TRUE(m_log.Texts().empty());
}

TEST_F(AscTest, AddressesUpTo100) {
    for (int iAddr : {1, 10, 19, 20, 99, 100, 101, 255}) {
        SCOPED_TRACE(iAddr);
        Reconnect();
        char szPairs[64];
        std::snprintf(szPairs, sizeof szPairs, "%02X 03 04 00 0A 01 02", iAddr);
        Feed(Asc(szPairs));
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_EQ(Read(iAddr, 0, 2), iAddr <= 100 ? "000A" : "-");
        EXPECT_TRUE(m_log.Texts().empty());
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

// Requests 3/0/2, 3/100/3, 4/0/1, 1/0/10 want 4, 6, 2 and 2 data bytes.
TEST_F(AscTest, FiledOnlyUnderTheRequestItAnswers) {
    Load(mbtest::kFourRequests);
    struct Case {
        int iCurRequest;
        std::string reply;
        int iRegAddr, iRegCount, iFuncCode;
        const char* szRead;
    };
    const Case cases[] = {
        {0, kReply1, 0, 2, 3, "000A"},
        {1, kReply1, 100, 3, 3, "-"},
        {1, Asc("01 03 06 00 01 00 02 00 03"), 100, 3, 3, "000100"},
        {2, kReply1, 0, 1, 4, "-"},
        {2, Asc("01 04 02 00 07"), 0, 1, 4, "00"},
        {3, Asc("01 01 02 FF 03"), 0, 1, 1, "FF"},
        {3, Asc("01 01 01 FF"), 0, 1, 1, "-"},
        {3, Asc("01 02 02 FF 03"), 0, 1, 1, "-"},
        {4, kReply1, 0, 2, 3, "-"},
        {-1, kReply1, 0, 2, 3, "-"},
        {20, kReply1, 0, 2, 3, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iCurRequest << ": " << c.reply);
        Reconnect();
        m_codec->m_nCurRequest = c.iCurRequest;
        Feed(c.reply);
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_EQ(Read(1, c.iRegAddr, c.iRegCount, c.iFuncCode), c.szRead);
        if (c.iCurRequest != 0) {
            EXPECT_EQ(Read(1, 0, 2, 3), "-") << "filed under request 0";
        }
    }
}

TEST_F(AscTest, LateReplyNotFiledUnderNextRequest) {
    Load(mbtest::kFourRequests);
    m_codec->m_nCurRequest = 2;
    Feed(kReply1);
    Feed(Asc("01 04 02 00 07"));
    EXPECT_EQ(Read(1, 0, 1, 4), "00");
    EXPECT_EQ(Read(1, 0, 2, 3), "-");
}

TEST_F(AscTest, AgeLimit) {
    Load(mbtest::kFourRequests);
    Feed(kReply1);
    m_clock.Advance(120000);
    EXPECT_EQ(Read(1, 0, 2), "000A");
    m_clock.Advance(1);
    m_log.Clear();
    EXPECT_EQ(Read(1, 0, 2), "-");
    EXPECT_TRUE(m_log.Texts().empty());

    m_codec->m_nCurRequest = 2;
    Feed(Asc("01 04 02 00 07"));
    EXPECT_EQ(Read(1, 0, 2), "000A");
}

// Requests 3/0/2 and 3/100/2 with different replies filed: register
// address 50 reads request 0, 150 request 1.
TEST_F(AscTest, RequestChosenByStartAddress) {
    Load(Profile({"3/0/2", "3/100/2"}));
    Feed(kReply1);
    m_codec->m_nCurRequest = 1;
    Feed(Asc("01 03 04 00 0D 01 05"));
    EXPECT_EQ(Read(1, 50, 2), "000A");
    EXPECT_EQ(Read(1, 99, 2), "000A");
    EXPECT_EQ(Read(1, 100, 2), "000D");
    EXPECT_EQ(Read(1, 150, 2), "000D");

    Load(Profile({"3/0/2", "3/0/2"}));
    Feed(kReply1);
    EXPECT_EQ(Read(1, 0, 2), "-");  // only the later request is ever read
}

TEST_F(AscTest, SlotChecks) {
    struct Case {
        std::string slot;
        const char* szRead;
        const char* szLog;
    };
    const Case cases[] = {
        {":000304000A0102EC\r\n", "-", nullptr},
        {":010004000A0102EF\r\n", "-", nullptr},
        {":010300000A0102EF\r\n", "-", nullptr},
        {":01030Z000A0102EF\r\n", "-", nullptr},
        {":0103FF000A0102EF\r\n", "-", nullptr},  // longer than a slot
        {":010304000A0102EB\r\n", "000A", nullptr},
        {Asc("01 04 04 00 0A 01 02"), "000A", nullptr},  // the filed code is not compared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        m_log.Clear();
        ModbusAscParseTestAccess::PutSlot(*m_codec, 0, 1, c.slot);
        EXPECT_EQ(Read(1, 0, 2), c.szRead);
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

TEST_F(AscTest, RequestCountAbove20Uses20) {
    std::vector<std::string> requests;
    for (int r = 0; r < 25; ++r) requests.push_back("3/" + std::to_string(r) + "/2");
    Load(Profile(requests));
    EXPECT_EQ(m_codec->m_nRequestCount, 20);
    unsigned char frame[17];
    ASSERT_EQ(m_codec->BuildRequest(19, frame, 1), 1);
    EXPECT_EQ(Text(frame, 13), ":010300130002");
    EXPECT_EQ(m_codec->BuildRequest(20, frame, 1), 0);
    m_codec->m_nCurRequest = 19;
    Feed(kReply1);
    EXPECT_EQ(Read(1, 30, 2), "000A");
}

TEST_F(AscTest, Loading) {
    Feed(kReply1);
    Reconnect();
    EXPECT_EQ(Read(1, 0, 2), "-");

    Load("[request]\nrequest_count=0\n");
    EXPECT_EQ(m_codec->m_nRequestCount, 0);
    EXPECT_EQ(Read(1, 0, 2), "-");
    EXPECT_TRUE(m_log.Contains("-1 == iRequestIndex"));

    auto fresh = std::make_unique<ModbusAscParse>();
    unsigned char frame[17];
    EXPECT_EQ(fresh->BuildRequest(0, frame, 1), 0);
    char data[8];
    m_log.Clear();
    EXPECT_EQ(fresh->GetResponse(1, 0, 2, 3, data), -1);
    EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"-1 == iRequestIndex"});
}

}  // namespace
}  // namespace zel
