// The exchange under a clock of the test's own: replies come at set times on
// a scripted line, so that late, repeated, stray and out-of-step replies run
// in no real time at all.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/HGDioParse.h"
#include "codecs/ModbusRtuParse.h"
#include "connection/ReplyPacer.h"
#include "PacerFixture.h"
#include "support/TestSupport.h"
#include "transport/SocketHandle.h"

namespace zel::test {
namespace {

std::string Rtu(std::vector<unsigned char> body) {
    const uint16_t crc = CalcCrc16(body.data(), static_cast<int>(body.size()));
    body.push_back(static_cast<unsigned char>(crc & 0xFF));
    body.push_back(static_cast<unsigned char>(crc >> 8));
    return std::string(body.begin(), body.end());
}

// Reply of device a to a read of two holding registers, both holding value.
std::string Holding(int a, int value) {
    const auto hi = static_cast<unsigned char>(value >> 8), lo = static_cast<unsigned char>(value);
    return Rtu({static_cast<unsigned char>(a), 0x03, 0x04, hi, lo, hi, lo});
}

using DconPacer = PacerTest<HGDioParse>;
using RtuPacer = PacerTest<ModbusRtuParse>;

std::string Status(const char* digits) { return std::string(">") + digits + "\r"; }

std::string DioRead(HGDioParse& dio, int iAddr) {
    char value[8] = {};
    return dio.GetResponse(iAddr, "", value) == 0 ? value : "-";
}

// Two reads of the same shape; a read-out's register address is a byte
// offset into its reply, so request 2 is read at 2.
const char kTwoReads[] =
    "[request]\nrequest_count=2\n[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=3\nstartaddr=2\nregnum=2\n";

std::string RtuRead(ModbusRtuParse& rtu, int iAddr, int iReg) {
    unsigned char data[2] = {};
    if (rtu.GetResponse(iAddr, iReg, 1, 3, data) != 0) return "-";
    return std::to_string(data[0] * 256 + data[1]);
}

// A healthy line costs nothing: each request goes as the one before is
// answered.
TEST_F(DconPacer, HealthyLineAsksNoQuiet) {
    Start("ICPDAS.INI", "");
    const char* kStatus[] = {"0001", "0002", "0003", "0004"};
    for (int a = 1; a <= 4; ++a) {
        const uint32_t before = line.Now();
        ASSERT_TRUE(Poll(0, a, {{3, Status(kStatus[a - 1])}}));
        EXPECT_EQ(before + 3, line.Now()) << "module " << a;
        EXPECT_EQ(kStatus[a - 1], DioRead(codec, a));
    }
    EXPECT_FALSE(pacer.LateRepliesSeen() || pacer.CopiesSeen() || pacer.ForeignRepliesSeen());
}

// The wait looks for the answer only as long as answers have lately taken:
// on a line whose answers take milliseconds it sleeps at once.
TEST_F(DconPacer, SlowLineWaitsWithoutSpinning) {
    Start("ICPDAS.INI", "");
    ASSERT_TRUE(Poll(0, 1, {{3, Status("0001")}}));
    EXPECT_GT(line.LastSpinUs(), 0u) << "a first short look while the round trip is unknown";
    for (int a = 2; a <= 5; ++a) ASSERT_TRUE(Poll(0, a, {{3, Status("0001")}}));
    EXPECT_EQ(0u, line.LastSpinUs());
}

// The receive thread looks for bytes before it sleeps, too, so that a fast
// gateway's reply needs no wake-up at either end: while an answer is awaited
// and, after one came, as long as answers take (the host may ask again at
// once); never on an idle channel nor on a slow line.
TEST_F(DconPacer, ReceiveThreadLooksOnlyWhileAnAnswerIsNear) {
    Start("ICPDAS.INI", "");
    EXPECT_EQ(0u, pacer.ReadSpinUs()) << "nothing asked yet";
    ASSERT_TRUE(Poll(0, 1, {{0, Status("0001")}}));
    const uint32_t spin = pacer.ReadSpinUs();
    EXPECT_GT(spin, 0u) << "just answered";
    EXPECT_LE(spin, kMaxSpinUs);
    line.Pause(1);
    EXPECT_EQ(0u, pacer.ReadSpinUs()) << "idle";
    ASSERT_TRUE(pacer.Begin(codec, 0, 2));
    EXPECT_EQ(spin, pacer.ReadSpinUs()) << "awaiting";
    line.At(line.Now() + 3, Status("0002"));
    ASSERT_TRUE(pacer.Await(codec));
    EXPECT_EQ(0u, pacer.ReadSpinUs()) << "answers take milliseconds";
    ASSERT_TRUE(pacer.Begin(codec, 0, 3));
    EXPECT_EQ(0u, pacer.ReadSpinUs()) << "awaiting on a slow line";
}

// A DCON reply names nothing. A late one is never filed for the module
// polled next: the answer that could be it is refused, and from then on a
// request after a wait in vain goes once the line has been quiet.
TEST_F(DconPacer, LateReplyIsNeverTakenForTheNextModule) {
    Start("ICPDAS.INI", "");
    EXPECT_FALSE(Poll(0, 1, {{2300, Status("1111")}}));
    uint32_t sent = 0;
    EXPECT_FALSE(Poll(0, 2, {{5, Status("2222")}}, &sent)) << "an answer that a late reply could be was taken";
    EXPECT_EQ(1000u + kReplyWaitMs, sent) << "a first wait in vain costs no quiet";
    line.Drain();
    EXPECT_EQ("-", DioRead(codec, 1));
    EXPECT_EQ("-", DioRead(codec, 2));
    EXPECT_TRUE(pacer.LateRepliesSeen());

    // Now module 2's request waits for the late reply, which settles what
    // was owed, and is answered.
    const uint32_t start = line.Now();
    EXPECT_FALSE(Poll(0, 1, {{2300, Status("1111")}}));
    EXPECT_TRUE(Poll(0, 2, {{5, Status("2222")}}, &sent));
    EXPECT_LE(start + 2300, sent);
    EXPECT_GT(start + 2300 + 10, sent);
    EXPECT_EQ("-", DioRead(codec, 1));
    EXPECT_EQ("2222", DioRead(codec, 2));
}

// A device that queues requests and answers each one 2250 ms after it got
// to it: every reply comes later than the one before, after its own wait
// and the next. Round after round, no module's value is filed for another;
// once the device is fast again every module reads its own.
TEST_F(DconPacer, QueueingSlowDeviceNeverMisfiles) {
    Start("ICPDAS.INI", "");
    uint32_t busyUntil = line.Now();
    uint32_t delay = 2250;
    auto poll = [&](int a) {
        if (!pacer.Begin(codec, 0, a)) return;
        busyUntil = std::max(busyUntil, line.Now()) + delay;
        line.At(busyUntil, Status(a == 1 ? "1111" : "2222"));
        pacer.Await(codec);
    };
    for (int round = 0; round < 6; ++round) {
        for (int a = 1; a <= 2; ++a) {
            poll(a);
            EXPECT_NE(a == 1 ? "2222" : "1111", DioRead(codec, a)) << "round " << round << ", module " << a;
        }
    }
    delay = 3;
    line.Drain();
    for (int round = 0; round < 3; ++round) {
        poll(1);
        poll(2);
    }
    EXPECT_EQ("1111", DioRead(codec, 1));
    EXPECT_EQ("2222", DioRead(codec, 2));
}

// An answer alike to the reply filed before it may be that reply's copy:
// it is held until the line has been quiet, and a reply that follows it is
// the one filed.
TEST_F(DconPacer, AnswerAlikeToTheReplyBeforeWaitsForAQuietLine) {
    Start("ICPDAS.INI", "");
    ASSERT_TRUE(Poll(0, 1, {{3, Status("0F00")}, {4, Status("0F00")}}));
    line.Drain();
    EXPECT_TRUE(pacer.CopiesSeen());
    // Module 2's answer is 00FF, but the copy of module 1's comes first.
    ASSERT_TRUE(Poll(0, 1, {{3, Status("0F00")}}));
    ASSERT_TRUE(Poll(0, 2, {{1, Status("0F00")}, {6, Status("00FF")}}));
    EXPECT_EQ("00FF", DioRead(codec, 2));
    // Alone, the alike answer is filed once the line has been quiet.
    const uint32_t before = line.Now();
    ASSERT_TRUE(Poll(0, 3, {{2, Status("00FF")}}));
    EXPECT_EQ(before + 2 + kCopyHoldMs, line.Now());
    EXPECT_EQ("00FF", DioRead(codec, 3));
}

// A line that has given its first answers without a copy is taken not to
// repeat replies: alike answers then go at once. A copy seen later switches
// the hold on again.
TEST_F(DconPacer, AlikeAnswersAreFreeOnceTheLineHasShownNoCopies) {
    Start("ICPDAS.INI", "");
    uint32_t held = 0;
    for (uint32_t i = 0; i < 2 * kCopyFreeAnswers; ++i) {
        const uint32_t before = line.Now();
        ASSERT_TRUE(Poll(0, 1 + static_cast<int>(i % 8), {{3, Status("0000")}}));
        if (line.Now() - before > 3) ++held;
    }
    EXPECT_EQ(kCopyFreeAnswers - 1, held) << "every answer but the first is alike to the one before";
    EXPECT_FALSE(pacer.CopiesSeen());

    ASSERT_TRUE(Poll(0, 1, {{3, Status("0000")}, {4, Status("0000")}}));
    line.Drain();
    EXPECT_TRUE(pacer.CopiesSeen());
    const uint32_t before = line.Now();
    ASSERT_TRUE(Poll(0, 2, {{3, Status("0000")}}));
    EXPECT_EQ(before + 3 + kCopyHoldMs, line.Now());
}

// A reply that no request of the channel asked for, of a module it polls:
// another host or channel on the line. It takes back nothing and slows no
// request; answers alike to the reply before wait for a quiet line from then
// on, since they may be the other's.
TEST_F(DconPacer, StrayTakesNothingBackAndSlowsNothing) {
    Start("ICPDAS.INI", "");
    line.At(line.Now() + 1, Status("1234"));  // a leftover before any request
    line.Drain();
    EXPECT_FALSE(pacer.ForeignRepliesSeen());
    ASSERT_TRUE(Poll(0, 1, {{3, Status("0F00")}}));
    line.At(line.Now() + 1, Status("4321"));
    line.Drain();
    EXPECT_TRUE(pacer.ForeignRepliesSeen());
    EXPECT_EQ("0F00", DioRead(codec, 1));
    uint32_t sent = 0;
    const uint32_t now = line.Now();
    ASSERT_TRUE(Poll(0, 2, {{3, Status("0001")}}, &sent));
    EXPECT_EQ(now, sent);
    EXPECT_EQ(sent + 3, line.Now());
    ASSERT_TRUE(Poll(0, 3, {{3, Status("0001")}}, &sent));
    EXPECT_EQ(sent + 3 + kCopyHoldMs, line.Now()) << "an alike answer was not held";
}

// Modbus replies name device, code and byte count: another device's late
// reply, or one of another shape, never answers the request awaited, and
// requests that it cannot be taken for wait for nothing.
TEST_F(RtuPacer, LateReplyOfAnotherDeviceCostsNothing) {
    Start("modbus.ini", kTwoReads);
    EXPECT_FALSE(Poll(0, 1, {{2300, Holding(1, 11)}}));
    uint32_t sent = 0;
    // Device 2's answer comes after device 1's late reply.
    ASSERT_TRUE(Poll(0, 2, {{400, Holding(2, 22)}}, &sent));
    EXPECT_EQ(1000u + kReplyWaitMs, sent);
    EXPECT_EQ("22", RtuRead(codec, 2, 0));
    EXPECT_EQ("-", RtuRead(codec, 1, 0)) << "a reply that came after its wait was filed";
    EXPECT_TRUE(pacer.LateRepliesSeen());
    // Device 2 has given no cause for a quiet line.
    const uint32_t now = line.Now();
    ASSERT_TRUE(Poll(1, 2, {{2, Holding(2, 23)}}, &sent));
    EXPECT_EQ(now, sent);
    EXPECT_EQ("23", RtuRead(codec, 2, 2));
}

// The same device and shape: its late reply could be the next request's
// answer. It is refused, never filed for the register block it did not read.
TEST_F(RtuPacer, LateReplyOfTheSameShapeIsRefused) {
    Start("modbus.ini", kTwoReads);
    EXPECT_FALSE(Poll(0, 1, {{2300, Holding(1, 11)}}));
    EXPECT_FALSE(Poll(1, 1, {{2600, Holding(1, 12)}}));
    line.Drain();
    EXPECT_EQ("-", RtuRead(codec, 1, 0));
    EXPECT_EQ("-", RtuRead(codec, 1, 2));
    // A device that is slow every time is refused every time, never misfiled.
    for (int round = 0; round < 3; ++round) {
        Poll(0, 1, {{2300, Holding(1, 11)}});
        Poll(1, 1, {{2300, Holding(1, 12)}});
    }
    line.Drain();
    EXPECT_EQ("-", RtuRead(codec, 1, 2));
}

// A device that is off costs its own waits and nothing more, whatever follows.
TEST_F(RtuPacer, SilentDeviceCostsOnlyItsWaits) {
    Start("modbus.ini", kTwoReads);
    const uint32_t start = line.Now();
    EXPECT_FALSE(Poll(0, 1, {}));
    EXPECT_FALSE(Poll(1, 1, {}));
    EXPECT_FALSE(Poll(0, 1, {}));
    ASSERT_TRUE(Poll(0, 2, {{3, Holding(2, 5)}}));
    EXPECT_EQ(start + 3 * kReplyWaitMs + 3, line.Now());
    EXPECT_EQ("5", RtuRead(codec, 2, 0));

    // A reply wait of the host's own, and the late window with it: a reply
    // 1500 ms late is no answer, and the device's next answer is refused
    // only within two waits of the request that went unanswered.
    pacer.SetReplyWaitMs(1000);
    uint32_t sent = 0;
    EXPECT_FALSE(Poll(0, 3, {{1500, Holding(3, 6)}}, &sent));
    EXPECT_EQ(sent + 1000, line.Now());
    line.Drain();
    EXPECT_EQ("-", RtuRead(codec, 3, 0));
    line.Pause(2000);
    ASSERT_TRUE(Poll(0, 3, {{3, Holding(3, 7)}}));
    EXPECT_EQ("7", RtuRead(codec, 3, 0));
}

// A stray of another device (another host's on a shared line) neither takes
// back what was filed nor slows the polls.
TEST_F(RtuPacer, StrayOfAnotherDeviceConcernsNothingOfOurs) {
    Start("modbus.ini", kTwoReads);
    ASSERT_TRUE(Poll(0, 1, {{3, Holding(1, 7)}}));
    line.At(line.Now() + 1, Holding(9, 99));
    line.Drain();
    EXPECT_FALSE(pacer.ForeignRepliesSeen());
    // Many of them in one block, as a busy shared line gives them: no more
    // than one each.
    std::string many;
    for (int i = 0; i < 40; ++i) many += Holding(9 + i % 3, i);
    line.At(line.Now() + 1, many);
    line.Drain();
    EXPECT_FALSE(pacer.ForeignRepliesSeen());
    EXPECT_EQ("7", RtuRead(codec, 1, 0));
    uint32_t sent = 0;
    const uint32_t now = line.Now();
    // Another device's frame during a wait does not end it.
    ASSERT_TRUE(Poll(1, 1, {{1, Holding(9, 98)}, {4, Holding(1, 8)}}, &sent));
    EXPECT_EQ(now, sent);
    EXPECT_EQ(sent + 4, line.Now());
    EXPECT_EQ("8", RtuRead(codec, 1, 2));
    EXPECT_EQ("-", RtuRead(codec, 9, 2));
}

// A set's echo is consumed by the set's own wait, an echo of another device
// is not its answer.
TEST_F(RtuPacer, SetWaitsForItsOwnEcho) {
    Start("modbus.ini", kTwoReads);
    const std::string echo = Rtu({0x01, 0x06, 0x00, 0x05, 0x00, 0x07});
    const std::string other = Rtu({0x02, 0x06, 0x00, 0x05, 0x00, 0x07});
    SetArgs set{"", "", 1, "", 0, 5, 1, 6, "7"};
    ASSERT_TRUE(pacer.Begin(codec, -1, 1, &set));
    const uint32_t sent = line.Now();
    line.At(sent + 1, other);
    line.At(sent + 5, echo);
    EXPECT_TRUE(pacer.Await(codec));
    EXPECT_EQ(sent + 5, line.Now());
    EXPECT_EQ("-", RtuRead(codec, 1, 0)) << "the echo was filed";
}

// What the exchange counts of a device, one step of a scripted line after
// another: each step moves the counts of its own event and no other.
TEST_F(RtuPacer, ReportCountsEachEventOnce) {
    Start("modbus.ini", kTwoReads);
    auto counts = [&](int iAddr) {
        const DeviceFigures f = pacer.Report(iAddr);
        return std::vector<int64_t>{f.dwLatestSent, f.dwLatestAnswered, f.iLastCode,    f.dwPolls,
                                 f.dwAnswers,    f.dwTimeouts,       f.dwChecksumErrors, f.dwExceptions,
                                 f.dwLate,       f.dwCopies,         f.dwOutOfStep};
    };
    EXPECT_EQ(kNeverAnswered, pacer.Report(1).dwSinceAnswerMs);
    std::string damaged = Holding(1, 5);
    damaged[damaged.size() - 2] ^= 0x55;
    auto poll = [&](int iPoll, const std::vector<std::pair<uint32_t, std::string>>& replies) {
        pacer.PollBegins(1);
        Poll(iPoll, 1, replies);
        line.Drain();
    };
    const struct {
        const char* step;
        std::function<void()> run;
        // latest sent, answered, code; polls, answers, time-outs, checksum,
        // exceptions; late, copies, out of step
        std::vector<int64_t> want;
    } steps[] = {
        {"answered", [&] { poll(0, {{3, Holding(1, 7)}}); }, {1, 1, -1, 1, 1, 0, 0, 0, 0, 0, 0}},
        {"silent", [&] { poll(1, {}); }, {1, 0, -1, 2, 1, 1, 0, 0, 0, 0, 0}},
        {"late", [&] { poll(0, {{kReplyWaitMs + 300, Holding(1, 11)}}); }, {1, 0, -1, 3, 1, 2, 0, 0, 1, 0, 0}},
        {"another device's",
         [&] {
             line.At(line.Now() + 1, Holding(9, 99));
             line.Drain();
         },
         {1, 0, -1, 3, 1, 2, 0, 0, 1, 0, 1}},
        {"CRC damaged", [&] { poll(0, {{3, damaged}}); }, {1, 0, -1, 4, 1, 3, 1, 0, 1, 0, 1}},
        {"twice", [&] { poll(0, {{3, Holding(1, 8)}, {6, Holding(1, 8)}}); }, {1, 1, -1, 5, 2, 3, 1, 0, 1, 1, 1}},
        {"exception", [&] { poll(0, {{3, Rtu({0x01, 0x83, 0x02})}}); }, {1, 1, 2, 6, 3, 3, 1, 1, 1, 1, 1}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.run();
        EXPECT_EQ(s.want, counts(1));
    }
    // The line's counts are every device's; device 2 has seen nothing else.
    EXPECT_EQ((std::vector<int64_t>{0, 0, -1, 0, 0, 0, 0, 0, 1, 1, 1}), counts(2));
    EXPECT_EQ(kNeverAnswered, pacer.Report(2).dwSinceAnswerMs);
    // The time since the latest valid answer, by the line's clock.
    const uint32_t answeredAt = line.Now();
    line.Pause(250);
    EXPECT_EQ(250u, pacer.Report(1).dwSinceAnswerMs);
    pacer.PollBegins(1);
    EXPECT_FALSE(Poll(1, 1, {}));
    EXPECT_EQ(line.Now() - answeredAt, pacer.Report(1).dwSinceAnswerMs) << "a poll without an answer moved it";
    EXPECT_EQ((std::vector<int64_t>{1, 0, 2, 7, 3, 4, 1, 1, 1, 1, 1}), counts(1));
}

}  // namespace
}  // namespace zel::test
