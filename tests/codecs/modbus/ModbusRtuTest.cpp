// Modbus RTU: frames, filing of the reply stream, read-out.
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

using mbtest::Cat;
using mbtest::Frame;
using mbtest::HexOf;
using mbtest::Profile;
using mbtest::Rtu;
using test::Hex;

class RtuTest : public mbtest::ModbusTest<ModbusRtuParse> {
protected:
    // Data bytes of a read-out as hex pairs, or "-" when it returns -1.
    // Checks that nothing is written outside what was copied.
    std::string Read(int iAddr, int iRegAddr, int iRegCount, int iFuncCode = 3) {
        constexpr size_t kGuard = 64;
        constexpr unsigned char kFill = 0xEE;  // no test frame carries it
        unsigned char buf[kGuard + kModbusSlotSize + kGuard];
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
        return HexOf(Frame(buf + kGuard, buf + kGuard + n));
    }
};

// Reply of the poll example and two more from other addresses, same request.
const Frame kReply1 = Hex("01 03 04 00 0A 01 02 5A 60");
const Frame kReply2 = Rtu("02 03 04 00 0B 01 03");
const Frame kReply3 = Rtu("03 03 04 00 0C 01 04");
// Replies whose data hold, from byte 1 or 2 on, a frame of their own whose
// CRC holds too:
//   01 03 04 83 02 D0 F0 ..      04 83 02 | D0 F0      an exception from address 4
//   02 03 04 00 83 00 01 F9 1B   03 04 00 | 83 00      address 3, function 4, no data
//   03 03 04 01 00 40 31 ..      03 04 01 00 | 40 31   address 3, function 4, one byte
const Frame kHolding1 = Rtu("01 03 04 83 02 D0 F0");
const Frame kHolding2 = Rtu("02 03 04 00 83 00 01");
const Frame kHolding3 = Rtu("03 03 04 01 00 40 31");
const Frame kException = Hex("01 83 02 C0 F1");
const Frame kEcho = Hex("01 06 00 10 00 19 49 C5");

// Profile "funccode/startaddr/regnum" entries, request index, device address.
//   3/0/2, 0, 1                  -> 01 03 00 00 00 02 C4 0B   (the poll example)
//   3/0/2, 0, 100                -> 64 03 00 00 00 02 CD FE
//   4/0/10, 0, 1                 -> 01 04 00 00 00 0A 70 0D
//   259/4660/70000, 0, 10        -> 0A 03 12 34 11 70 0D B3   (low 8 and 16 bits)
TEST_F(RtuTest, PollFrames) {
    struct Case {
        const char* szRequest;
        int iDeviceAddr;
        const char* szFrame;
    };
    const Case cases[] = {
        {"3/0/2", 1, "01 03 00 00 00 02 C4 0B"},
        {"3/0/2", 100, "64 03 00 00 00 02 CD FE"},
        {"4/0/10", 1, "01 04 00 00 00 0A 70 0D"},
        {"259/4660/70000", 10, "0A 03 12 34 11 70 0D B3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szRequest);
        Load(Profile({c.szRequest}));
        EXPECT_EQ(m_codec->m_nRequestCount, 1);
        Frame frame(8, 0xEE);
        ASSERT_EQ(m_codec->BuildRequest(0, frame.data(), c.iDeviceAddr), 1);
        EXPECT_EQ(HexOf(frame), c.szFrame);
    }
    Frame frame(8, 0xEE);
    EXPECT_EQ(m_codec->BuildRequest(1, frame.data(), 1), 0);  // beyond the loaded requests
    EXPECT_EQ(m_codec->BuildRequest(-1, frame.data(), 1), 0);
    EXPECT_EQ(HexOf(frame), "EE EE EE EE EE EE EE EE");
}

// Device 1, register 16, function 6:
//   "25"    -> 01 06 00 10 00 19 49 C5
//   "255"   -> 01 06 00 10 00 FF C8 4F   (the whole text counts)
//   "65535" -> 01 06 00 10 FF FF 89 BF
//   " -0"   -> 01 06 00 10 00 00 88 0F
// Device 17, register 0x1234, function 5, "65280" -> 11 05 12 34 FF 00 CA 1C
TEST_F(RtuTest, SetFrames) {
    struct Case {
        int iDeviceAddr;
        int iRegAddr;
        int iFuncCode;
        const char* szValue;
        const char* szFrame;
    };
    const Case cases[] = {
        {1, 16, 6, "25", "01 06 00 10 00 19 49 C5"},
        {1, 16, 6, "255", "01 06 00 10 00 FF C8 4F"},
        {1, 16, 6, "65535", "01 06 00 10 FF FF 89 BF"},
        {1, 16, 6, " -0", "01 06 00 10 00 00 88 0F"},
        {17, 0x1234, 5, "65280", "11 05 12 34 FF 00 CA 1C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szValue);
        Frame frame(8, 0xEE);
        ASSERT_EQ(m_codec->BuildSetCommand(frame.data(), c.iDeviceAddr, c.iRegAddr, 99, c.iFuncCode, c.szValue), 1);
        EXPECT_EQ(HexOf(frame), c.szFrame);
    }
    EXPECT_TRUE(m_log.Texts().empty());
}

TEST_F(RtuTest, RefusedValueSendsNothing) {
    for (const char* szValue : std::initializer_list<const char*>{"65536", "-1", "12abc", "", "abc", nullptr}) {
        SCOPED_TRACE(szValue ? szValue : "(null)");
        m_log.Clear();
        Frame frame(8, 0xEE);
        EXPECT_EQ(m_codec->BuildSetCommand(frame.data(), 1, 16, 1, 6, szValue), 0);
        EXPECT_EQ(HexOf(frame), "EE EE EE EE EE EE EE EE");
        EXPECT_EQ(m_log.Texts(), std::vector<std::string>{std::string("szValue=") + (szValue ? szValue : "(null)") +
                                                          " Error"});
    }
}

// After 01 03 04 00 0A 01 02 5A 60 for request 0 at address 1:
//   (1, 0, 2, 3) -> 00 0A 01 02     (1, 2, 1, 3) -> 01 02    (1, 2, 2, 3) -> 01 02
//   (1, 4, 1, 3) -> nothing, 0      (1, 0, 0, 3) -> nothing, 0
//   (1, 0, 2, 4) -> -1, "-1 == iRequestIndex"
TEST_F(RtuTest, ReadExamples) {
    Feed(kReply1);
    struct Case {
        int iAddr, iRegAddr, iRegCount, iFuncCode;
        const char* szData;
        const char* szLog;
    };
    const Case cases[] = {
        {1, 0, 2, 3, "00 0A 01 02", nullptr},
        {1, 2, 1, 3, "01 02", nullptr},
        {1, 2, 2, 3, "01 02", nullptr},
        {1, 1, INT_MAX, 3, "0A 01 02", nullptr},
        {1, 4, 1, 3, "", nullptr},
        {1, 3000, 1, 3, "", nullptr},
        {1, 0, 0, 3, "", nullptr},
        {1, 0, 2, 4, "-", "-1 == iRequestIndex"},
        {1, -1, 2, 3, "-", nullptr},
        {1, 0, -1, 3, "-", nullptr},
        {1, INT_MIN, INT_MIN, 3, "-", nullptr},
        {2, 0, 2, 3, "-", nullptr},  // nothing filed there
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

struct StreamCase {
    const char* szName;
    Frame stream;
    std::vector<const char*> reads;  // Read(addr 1, 2, 3..., 0, 2, 3), "-" when refused
    const char* szHeld;              // bytes held at the end
    const char* szLog;               // logged once over the whole stream, or null
};

// Request 0 is 3/0/2, so a reply carries four data bytes.
//   reply       01 03 04 00 0A 01 02 5A 60      (and from 02, 03)
//   exception   01 83 02 C0 F1                  consumed, not filed
//   echo        01 06 00 10 00 19 49 C5         consumed, not filed
//   noise       00, F8-FF cannot start a frame; 07 03 40 starts one 69 bytes long
// A frame whose CRC holds and that lies inside the span an earlier start
// claims wins over that start when the start's CRC fails, or at once when it
// carries data and ends five bytes or more before the span does; otherwise a
// start whose CRC holds is taken whole.
std::vector<StreamCase> StreamCases() {
    const Frame kBroken1 = Hex("01 03 04 00 0A 01 02 5A 61");
    const auto lastLost = [](const Frame& frame) { return Frame(frame.begin(), frame.end() - 1); };
    const Frame kOuter = Rtu("01 03 0A " + HexOf(kReply2) + " 77");  // kReply2 ends 3 bytes before it
    Frame badOuter = kOuter;
    badOuter.back() ^= 0x01;
    return {
        {"one reply", kReply1, {"00 0A 01 02", "-", "-"}, "", nullptr},
        {"two replies", Cat({kReply1, kReply2}), {"00 0A 01 02", "00 0B 01 03", "-"}, "", nullptr},
        {"three replies",
         Cat({kReply1, kReply2, kReply3}),
         {"00 0A 01 02", "00 0B 01 03", "00 0C 01 04"},
         "",
         nullptr},
        {"noise before", Cat({Hex("FF 00 FE"), kReply1}), {"00 0A 01 02", "-", "-"}, "", nullptr},
        {"noise between",
         Cat({kReply1, Hex("00 FF 13 37"), kReply2}),
         {"00 0A 01 02", "00 0B 01 03", "-"},
         "",
         nullptr},
        {"noise after", Cat({kReply1, Hex("FF 00 FE")}), {"00 0A 01 02", "-", "-"}, "", nullptr},
        {"possible start after", Cat({kReply1, Hex("07 03")}), {"00 0A 01 02", "-", "-"}, "07 03", nullptr},
        {"long start before a reply", Cat({Hex("07 03 40"), kReply1}), {"00 0A 01 02", "-", "-"}, "", nullptr},
        {"exception and echo",
         Cat({kReply1, kException, kEcho, kReply2}),
         {"00 0A 01 02", "00 0B 01 03", "-"},
         "",
         nullptr},
        {"cut reply then a whole one",
         Cat({Frame(kReply1.begin(), kReply1.begin() + 5), kReply2}),
         {"-", "00 0B 01 03", "-"},
         "",
         nullptr},
        {"bad crc", Cat({kBroken1, kReply2}), {"-", "00 0B 01 03", "-"}, "", nullptr},
        {"last byte lost",
         Cat({Frame(kReply1.begin(), kReply1.end() - 1), kReply2}),
         {"-", "00 0B 01 03", "-"},
         "",
         nullptr},
        {"frame inside a frame", kOuter, {"-", "-", "-"}, "", nullptr},  // the outer is taken: 10 bytes, not filed
        {"frame inside a frame whose crc fails",
         badOuter,
         {"-", "00 0B 01 03", "-"},
         "77 14 96",  // the outer tail: 77 14 announces 0x96 bytes
         nullptr},
        {"data reply deep inside a frame",
         Rtu("01 03 0E " + HexOf(kReply2) + " 77 77 77 77 77"),
         {"-", "00 0B 01 03", "-"},
         "67",  // the outer's last byte, a possible start
         nullptr},
        {"reply holding a frame", kHolding2, {"-", "00 83 00 01", "-"}, "", nullptr},
        {"replies holding frames",
         Cat({kHolding1, kHolding2, kHolding3}),
         {"83 02 D0 F0", "00 83 00 01", "01 00 40 31"},
         "",
         nullptr},
        {"last byte lost before a reply holding a frame",
         Cat({lastLost(kReply1), kHolding2}),
         {"-", "00 83 00 01", "-"},
         "",
         nullptr},
        {"reply holding a frame lost its last byte",
         Cat({lastLost(kHolding1), kReply2, lastLost(kHolding2), kReply3}),
         {"-", "00 0B 01 03", "00 0C 01 04"},
         "",
         "Return Byte Num Error"},  // what is left of the second one: 03 04 00 83 00
        {"wrong byte count",
         Cat({Rtu("01 03 06 00 0A 01 02 00 00"), kReply2}),
         {"-", "00 0B 01 03", "-"},
         "",
         nullptr},
        {"wrong function code", Cat({Rtu("01 04 04 00 0A 01 02"), kReply2}), {"-", "00 0B 01 03", "-"}, "", nullptr},
        {"byte count 0", Cat({Rtu("01 03 00"), kReply2}), {"-", "00 0B 01 03", "-"}, "", "Return Byte Num Error"},
        {"from 101", Cat({Rtu("65 03 04 00 0A 01 02"), kReply2}), {"-", "00 0B 01 03", "-"}, "", nullptr},
        {"unknown function code", Cat({Rtu("01 2B 0E 01"), kReply1}), {"00 0A 01 02", "-", "-"}, "", nullptr},
        {"other counted reply", Cat({Rtu("01 17 04 00 01 00 02"), kReply1}), {"00 0A 01 02", "-", "-"}, "", nullptr},
        {"last reply wins", Cat({kReply1, Rtu("01 03 04 00 0D 01 05")}), {"00 0D 01 05", "-", "-"}, "", nullptr},
    };
}

// Every case whole, cut in two at every position and one byte at a time.
TEST_F(RtuTest, StreamCutEveryWay) {
    for (const StreamCase& c : StreamCases()) {
        for (const auto& cuts : mbtest::Cuttings(c.stream.size())) {
            SCOPED_TRACE(testing::Message() << c.szName << ", " << cuts.size() << " cuts from "
                                            << (cuts.empty() ? 0 : cuts[0]));
            Reconnect();
            FeedCut(c.stream, cuts);
            for (size_t i = 0; i < c.reads.size(); ++i) {
                EXPECT_EQ(Read(static_cast<int>(i + 1), 0, 2), c.reads[i]) << "address " << i + 1;
            }
            EXPECT_EQ(HexOf(Held()), c.szHeld);
            EXPECT_EQ(m_log.Count("Return Byte Num Error"), c.szLog ? 1u : 0u);
        }
    }
}

// Four-register replies whose data hold a frame that gives way to them,
// however they are cut: an exception from address 8 (08 83 02 10 F3) ending
// six bytes before the reply does, and a diagnostics echo from address 3
// (03 08 00 01 00 02 31 E8) ending four bytes before it.
TEST_F(RtuTest, LongerReplyHoldingAFrameIsFiledWhole) {
    Load(Profile({"3/0/4"}));
    for (const Frame& reply : {Rtu("01 03 08 83 02 10 F3 00 01 00 02"), Rtu("01 03 08 00 01 00 02 31 E8 00 03")}) {
        for (const auto& cuts : mbtest::Cuttings(reply.size())) {
            SCOPED_TRACE(testing::Message() << HexOf(reply) << ", " << cuts.size() << " cuts from "
                                            << (cuts.empty() ? 0 : cuts[0]));
            Reconnect();
            FeedCut(reply, cuts);
            EXPECT_EQ(Read(1, 0, 4), HexOf(Frame(reply.begin() + 3, reply.end() - 2)));
            EXPECT_EQ(m_sock->m_nPendingSize, 0);
            EXPECT_TRUE(m_log.Texts().empty());
        }
    }
}

// A cut reply is held whole until its end comes, and the count says so.
TEST_F(RtuTest, CutReplyIsHeldUntilComplete) {
    for (size_t iCut = 1; iCut < kReply1.size(); ++iCut) {
        SCOPED_TRACE(iCut);
        Reconnect();
        Feed(Frame(kReply1.begin(), kReply1.begin() + static_cast<long>(iCut)));
        EXPECT_EQ(Held(), Frame(kReply1.begin(), kReply1.begin() + static_cast<long>(iCut)));
        EXPECT_EQ(Read(1, 0, 2), "-");
        Feed(Frame(kReply1.begin() + static_cast<long>(iCut), kReply1.end()));
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_EQ(Read(1, 0, 2), "00 0A 01 02");
    }
}

// An empty block (or one without data) changes nothing.
TEST_F(RtuTest, EmptyBlockKeepsHeldBytes) {
    Feed(Hex("01 03 04"));
    m_codec->ParseReceived(*m_sock, nullptr, 0);
    m_codec->ParseReceived(*m_sock, nullptr, 5);
    m_codec->ParseReceived(*m_sock, kReply1.data(), 0);
    EXPECT_EQ(HexOf(Held()), "01 03 04");
    Feed(Frame(kReply1.begin() + 3, kReply1.end()));
    EXPECT_EQ(Read(1, 0, 2), "00 0A 01 02");
    EXPECT_TRUE(m_log.Texts().empty());
}

// A held start that the next bytes contradict does not wedge the channel.
TEST_F(RtuTest, HeldNoiseGivesWayToNextReply) {
    Feed(Hex("07 03 40 00 00"));  // announces 64 data bytes
    EXPECT_EQ(m_sock->m_nPendingSize, 5);
    Feed(kReply1);
    EXPECT_EQ(Read(1, 0, 2), "00 0A 01 02");
    EXPECT_EQ(m_sock->m_nPendingSize, 0);

    Feed(Hex("01 03 04 00 0A"));  // a start whose end never comes
    Feed(Cat({Hex("00 00 00 00"), kReply2}));
    EXPECT_EQ(Read(2, 0, 2), "00 0B 01 03");
    EXPECT_EQ(m_sock->m_nPendingSize, 0);
}

// The exception reply leaves the last filed frame readable; the echo of a
// write is not filed either and logs nothing.
TEST_F(RtuTest, ExceptionAndEchoKeepLastFrame) {
    Feed(kReply1);
    Feed(kException);
    Feed(kEcho);
    Feed(Rtu("01 06 01 10 00 19"));  // echo of a write to register 272
    EXPECT_EQ(Read(1, 0, 2), "00 0A 01 02");
    EXPECT_EQ(m_sock->m_nPendingSize, 0);
    EXPECT_TRUE(m_log.Texts().empty());
}

// Addresses 1 to 100 are filed and read; 101 and up are not served.
TEST_F(RtuTest, AddressesUpTo100) {
    for (int iAddr : {1, 19, 20, 99, 100, 101, 247}) {
        SCOPED_TRACE(iAddr);
        Reconnect();
        char szPairs[64];
        std::snprintf(szPairs, sizeof szPairs, "%02X 03 04 00 0A 01 02", iAddr);
        Feed(Rtu(szPairs));
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_EQ(Read(iAddr, 0, 2), iAddr <= 100 ? "00 0A 01 02" : "-");
        EXPECT_TRUE(m_log.Texts().empty());
    }
}

// Requests 3/0/2, 3/100/3, 4/0/1, 1/0/10 want 4, 6, 2 and 2 data bytes.
//   m_nCurRequest 2 (4/0/1):  01 03 04 ... not filed; 01 04 02 00 07 filed
//   m_nCurRequest 3 (1/0/10): 01 01 02 FF 03 filed;   01 01 01 FF not filed
TEST_F(RtuTest, FiledOnlyUnderTheRequestItAnswers) {
    Load(mbtest::kFourRequests);
    struct Case {
        int iCurRequest;
        Frame reply;
        int iRegAddr, iRegCount, iFuncCode;
        const char* szRead;
    };
    const Case cases[] = {
        {0, kReply1, 0, 2, 3, "00 0A 01 02"},
        {1, kReply1, 100, 3, 3, "-"},  // asks for 6 bytes
        {1, Rtu("01 03 06 00 01 00 02 00 03"), 100, 3, 3, ""},  // offset 100 lies beyond the data
        {2, kReply1, 0, 1, 4, "-"},
        {2, Rtu("01 04 02 00 07"), 0, 1, 4, "00 07"},
        {3, Rtu("01 01 02 FF 03"), 0, 1, 1, "FF 03"},
        {3, Rtu("01 01 01 FF"), 0, 1, 1, "-"},
        {3, Rtu("01 02 02 FF 03"), 0, 1, 1, "-"},  // inputs, not coils
        {4, kReply1, 0, 2, 3, "-"},  // no such request
        {-1, kReply1, 0, 2, 3, "-"},
        {20, kReply1, 0, 2, 3, "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iCurRequest << ": " << HexOf(c.reply));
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

// The poll gave up on request 0 and moved on; its reply comes late.
TEST_F(RtuTest, LateReplyNotFiledUnderNextRequest) {
    Load(mbtest::kFourRequests);
    m_codec->m_nCurRequest = 2;
    Feed(kReply1);
    Feed(Rtu("01 04 02 00 07"));
    EXPECT_EQ(Read(1, 0, 1, 4), "00 07");
    EXPECT_EQ(Read(1, 0, 2, 3), "-");
}

// A frame at an address is readable for 120000 ms after the last filing at
// that address, by any request.
TEST_F(RtuTest, AgeLimit) {
    Load(mbtest::kFourRequests);
    Feed(kReply1);
    m_clock.Advance(120000);
    EXPECT_EQ(Read(1, 0, 2), "00 0A 01 02");
    m_clock.Advance(1);
    m_log.Clear();
    EXPECT_EQ(Read(1, 0, 2), "-");
    EXPECT_TRUE(m_log.Texts().empty());
    EXPECT_EQ(Read(2, 0, 2), "-");  // loaded 120001 ms ago and never filed

    m_codec->m_nCurRequest = 2;
    Feed(Rtu("01 04 02 00 07"));
    EXPECT_EQ(Read(1, 0, 2), "00 0A 01 02");

    m_clock.Set(0xFFFFFFF0u);  // the tick count wraps
    m_codec->m_nCurRequest = 0;
    Feed(kReply2);
    m_clock.Set(0x10);
    EXPECT_EQ(Read(2, 0, 2), "00 0B 01 03");
}

// Requests 3/0/2 and 3/100/2, only request 0 filed: register address 50
// reads request 0, 150 reads the empty request 1. With two requests of the
// same start only the later one is read.
TEST_F(RtuTest, RequestChosenByStartAddress) {
    Load(Profile({"3/0/2", "3/100/2"}));
    Feed(kReply1);
    EXPECT_EQ(Read(1, 50, 2), "");  // offset beyond the data
    EXPECT_EQ(Read(1, 99, 2), "");
    EXPECT_EQ(Read(1, 100, 2), "-");
    EXPECT_EQ(Read(1, 150, 2), "-");

    Load(Profile({"3/0/2", "3/0/2"}));
    Feed(kReply1);
    EXPECT_EQ(Read(1, 0, 2), "-");
    m_codec->m_nCurRequest = 1;
    Feed(kReply1);
    // The same reply for another request is held until the poll settles it.
    EXPECT_TRUE(m_codec->HasHeldCopy());
    EXPECT_EQ(Read(1, 0, 2), "-");
    m_codec->FileHeldCopy();
    EXPECT_FALSE(m_codec->HasHeldCopy());
    EXPECT_EQ(Read(1, 0, 2), "00 0A 01 02");

    // A different reply coming for that request settles it the other way.
    Load(Profile({"3/0/2", "3/0/2"}));
    Feed(kReply1);
    m_codec->m_nCurRequest = 1;
    Feed(kReply1);
    Feed(Rtu("01 03 04 00 0D 01 05"));
    EXPECT_FALSE(m_codec->HasHeldCopy());
    EXPECT_EQ(Read(1, 0, 2), "00 0D 01 05");
}

// A negative start address in the profile cannot make a read leave the slot.
TEST_F(RtuTest, NegativeStartAddressReadRefused) {
    Load(Profile({"3/-5/2"}));
    Feed(kReply1);
    EXPECT_EQ(Read(1, -3, 2), "-");
    EXPECT_EQ(Read(1, 0, 2), "00 0A 01 02");
}

// Read-out checks of a slot, for slots that filing never produces.
TEST_F(RtuTest, SlotChecks) {
    struct Case {
        Frame slot;
        const char* szRead;
        const char* szLog;
    };
    const Case cases[] = {
        {Hex("00 03 04 00 0A 01 02 5A 60"), "-", nullptr},
        {Hex("01 00 04 00 0A 01 02 5A 60"), "-", "0 == pResponse->btFuncCode"},
        {Hex("01 03 00 00 0A 01 02 5A 60"), "-", "0 == pResponse->btRtnByteNum"},
        {Hex("01 03 04 00 0A 01 02 5A 61"), "-", "rtu Lrc code error"},
        {Hex("01 03 FF 00 0A 01 02 5A 60"), "-", "rtu Lrc code error"},  // longer than a slot
        {Rtu("01 03 04 00 0A 01 02"), "00 0A 01 02", nullptr},
        {Rtu("01 04 04 00 0A 01 02"), "00 0A 01 02", nullptr},  // the filed code is not compared
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexOf(c.slot));
        m_log.Clear();
        ModbusRtuParseTestAccess::PutSlot(*m_codec, 0, 1, c.slot);
        EXPECT_EQ(Read(1, 0, 2), c.szRead);
        EXPECT_EQ(m_log.Texts(), c.szLog ? std::vector<std::string>{c.szLog} : std::vector<std::string>{});
    }
}

// The longest frame: 195 data bytes, 200 bytes in all. One byte more cannot
// be a frame.
TEST_F(RtuTest, LongestFrame) {
    Load(Profile({"1/0/1560"}));  // 1560 coils in 195 bytes
    std::string pairs = "01 01 C3";
    for (int i = 0; i < 195; ++i) pairs += " " + HexOf(Frame{static_cast<unsigned char>(i & 0x7F)});
    const Frame longest = Rtu(pairs);
    ASSERT_EQ(longest.size(), 200u);

    for (const auto& cuts : {std::vector<size_t>{}, std::vector<size_t>{1}, std::vector<size_t>{199},
                             std::vector<size_t>{3, 100, 150}}) {
        Reconnect();
        FeedCut(longest, cuts);
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_EQ(Read(1, 192, 5, 1), "40 41 42");
    }

    Reconnect();
    std::string tooLong = "01 01 C4";
    for (int i = 0; i < 196; ++i) tooLong += " 00";
    Feed(Cat({Rtu(tooLong), longest}));
    EXPECT_EQ(Read(1, 0, 1, 1), "00 01");
    EXPECT_EQ(m_sock->m_nPendingSize, 0);
}

TEST_F(RtuTest, RequestCountAbove20Uses20) {
    std::vector<std::string> requests;
    for (int r = 0; r < 25; ++r) requests.push_back("3/" + std::to_string(r) + "/2");
    Load(Profile(requests));
    EXPECT_EQ(m_codec->m_nRequestCount, 20);
    Frame frame(8);
    ASSERT_EQ(m_codec->BuildRequest(19, frame.data(), 1), 1);
    EXPECT_EQ(HexOf(Frame(frame.begin(), frame.begin() + 6)), "01 03 00 13 00 02");
    EXPECT_EQ(m_codec->BuildRequest(20, frame.data(), 1), 0);
    m_codec->m_nCurRequest = 19;
    Feed(kReply1);
    EXPECT_EQ(Read(1, 30, 2), "");  // request 19 found, filed; offset 30 beyond the data
}

// Loading empties the slots of the loaded requests; a profile without
// requests leaves the codec with none.
TEST_F(RtuTest, Loading) {
    Feed(kReply1);
    Reconnect();
    EXPECT_EQ(Read(1, 0, 2), "-");

    Load("[request]\nrequest_count=0\n");
    EXPECT_EQ(m_codec->m_nRequestCount, 0);
    EXPECT_EQ(Read(1, 0, 2), "-");
    EXPECT_TRUE(m_log.Contains("-1 == iRequestIndex"));

    auto fresh = std::make_unique<ModbusRtuParse>();
    Frame frame(8);
    EXPECT_EQ(fresh->BuildRequest(0, frame.data(), 1), 0);
    unsigned char data[8];
    m_log.Clear();
    EXPECT_EQ(fresh->GetResponse(1, 0, 2, 3, data), -1);
    EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"-1 == iRequestIndex"});

    m_codec->LoadProfile(m_dir.App(), "missing.ini");
    EXPECT_EQ(m_codec->m_nRequestCount, 0);
}

}  // namespace
}  // namespace zel
