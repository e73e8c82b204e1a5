// Modbus RTU: what only RTU framing has (no start character, a CRC), and
// the RTU tables of the suites that run on both framings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModbusFixture.h"

namespace zel {
namespace mbtest {

namespace {
using test::Hex;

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
}  // namespace

// Request 0 is 3/0/2, so a reply carries four data bytes.
//   reply       01 03 04 00 0A 01 02 5A 60      (and from 02, 03)
//   exception   01 83 02 C0 F1                  consumed, not filed
//   echo        01 06 00 10 00 19 49 C5         consumed, not filed
//   noise       00, F8-FF cannot start a frame; 07 03 40 starts one 69 bytes long
// A frame whose CRC holds and that lies inside the span an earlier start
// claims wins over that start when the start's CRC fails, or at once when it
// carries data and ends five bytes or more before the span does; otherwise a
// start whose CRC holds is taken whole.
std::vector<StreamCase> RtuFraming::StreamCases() {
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

// Slots that filing never produces.
std::vector<SlotCase> RtuFraming::SlotCases() {
    return {
        {Hex("00 03 04 00 0A 01 02 5A 60"), "-", nullptr},
        {Hex("01 00 04 00 0A 01 02 5A 60"), "-", "0 == pResponse->btFuncCode"},
        {Hex("01 03 00 00 0A 01 02 5A 60"), "-", "0 == pResponse->btRtnByteNum"},
        {Hex("01 03 04 00 0A 01 02 5A 61"), "-", "rtu Lrc code error"},
        {Hex("01 03 FF 00 0A 01 02 5A 60"), "-", "rtu Lrc code error"},  // longer than a slot
        {Rtu("01 03 04 00 0A 01 02"), "00 0A 01 02", nullptr},
        {Rtu("01 04 04 00 0A 01 02"), "00 0A 01 02", nullptr},  // the filed code is not compared
    };
}

}  // namespace mbtest

namespace {

using mbtest::Cat;
using mbtest::Frame;
using mbtest::HexOf;
using mbtest::Profile;
using mbtest::Rtu;
using mbtest::kReply1;
using mbtest::kReply2;
using test::Hex;

class RtuTest : public mbtest::FramingTest<mbtest::RtuFraming> {};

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

// A reply of the awaited shape is taken whole when its CRC holds, however
// deep inside it a frame of its own lies: here 5F 01 02 5A 5A | AA AA, which
// the exports fuzzer's repeating data made (the poll used to wait out its
// 2000 ms).
TEST_F(RtuTest, ReplyOfTheAwaitedShapeIsFiledWholeWhateverItsData) {
    Load(Profile({"4/0/7"}));
    const Frame reply = Rtu("01 04 0E 5F 01 02 5A 5A AA AA FF 5F 01 02 5A 5A AA");
    for (const auto& cuts : mbtest::Cuttings(reply.size())) {
        SCOPED_TRACE(testing::Message() << cuts.size() << " cuts from " << (cuts.empty() ? 0 : cuts[0]));
        Reconnect();
        FeedCut(reply, cuts);
        EXPECT_EQ(Read(1, 0, 7, 4), HexOf(Frame(reply.begin() + 3, reply.end() - 2)));
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_TRUE(m_log.Texts().empty());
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

}  // namespace
}  // namespace zel
