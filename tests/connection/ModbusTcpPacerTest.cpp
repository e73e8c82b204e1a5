// Modbus TCP under the exchange, on a scripted line with the test's clock:
// a reply names its exchange, so a late or repeated one is dropped and
// counted, and neither the late-reply quiet nor the copy hold slows a poll.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/ModbusTcpParse.h"
#include "PacerFixture.h"

namespace zel::test {
namespace {

using TcpPacer = PacerTest<ModbusTcpParse>;

const char kOneRead[] = "[request]\nrequest_count=1\n[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n";

// Device a's reply under number tid to a read of two holding registers,
// both holding value.
std::string Reply(int tid, int a, int value) {
    const auto hi = static_cast<char>(value >> 8), lo = static_cast<char>(value);
    const char head[] = {static_cast<char>(tid >> 8), static_cast<char>(tid), 0, 0, 0, 7, static_cast<char>(a), 3, 4};
    return std::string(head, sizeof head) + std::string{hi, lo, hi, lo};
}

struct Due {
    uint32_t inMs;
    int tidOffset;  // 0: the exchange's own number; -1: the one before
    int value;
};

class TcpPacerTest : public TcpPacer {
protected:
    // One poll of request 0 of device 1; true when answered, with when it
    // went in *sentAt.
    bool Poll(const std::vector<Due>& replies, uint32_t* sentAt = nullptr) {
        if (!pacer.Begin(codec, 0, 1)) return false;
        const int tid = codec.m_iCurExchange.load();
        if (sentAt) *sentAt = line.Now();
        for (const Due& d : replies) line.At(line.Now() + d.inMs, Reply((tid + d.tidOffset) & 0xFFFF, 1, d.value));
        return pacer.Await(codec);
    }
    std::string Read() {
        unsigned char data[2] = {};
        if (codec.GetResponse(1, 0, 1, 3, data) != 0) return "-";
        return std::to_string(data[0] * 256 + data[1]);
    }
};

// The late reply comes during the next poll of the same request: RTU would
// have to refuse that poll's answer and ask a quiet line from then on.
TEST_F(TcpPacerTest, LateReplyCostsNoQuietAndIsNeverFiled) {
    Start("modbus.ini", kOneRead);
    EXPECT_FALSE(Poll({{kReplyWaitMs + 300, 0, 11}}));
    uint32_t sent = 0;
    const uint32_t waitEnded = line.Now();
    ASSERT_TRUE(Poll({{400, 0, 22}}, &sent)) << "the answer was refused for a late reply";
    EXPECT_EQ(waitEnded, sent) << "the poll waited for a quiet line";
    EXPECT_EQ("22", Read());
    EXPECT_EQ(1u, pacer.Report(1).dwLate);
    EXPECT_TRUE(log.Contains("Reply came late, dropped: it names the exchange it answers"));
    EXPECT_FALSE(log.Contains("Reply came late, requests wait for a quiet line"));
    for (int value = 30; value < 33; ++value) {
        const uint32_t before = line.Now();
        ASSERT_TRUE(Poll({{5, 0, value}}, &sent));
        EXPECT_EQ(before, sent);
        EXPECT_EQ(std::to_string(value), Read());
    }
    EXPECT_EQ(1u, pacer.Report(1).dwTimeouts) << "only the first poll went unanswered";
    // Once replies have come late, a poll after one in vain still goes at
    // once: what is owed can only answer its own exchange.
    ASSERT_TRUE(pacer.LateRepliesSeen());
    EXPECT_FALSE(Poll({}));
    const uint32_t silentEnded = line.Now();
    ASSERT_TRUE(Poll({{5, 0, 40}}, &sent));
    EXPECT_EQ(silentEnded, sent) << "the poll waited for a quiet line";
    EXPECT_EQ("40", Read());
}

// A device that sends each reply twice: the copy of the reply before, even
// while the next poll waits and even with the same values, is counted and
// dropped, and no answer waits out the copy hold.
TEST_F(TcpPacerTest, RepeatedReplyIsCountedAndNeverHeldOrFiled) {
    Start("modbus.ini", kOneRead);
    ASSERT_TRUE(Poll({{3, 0, 7}, {6, 0, 7}}));
    line.Drain();
    EXPECT_EQ(1u, pacer.Report(1).dwCopies);
    const struct {
        std::vector<Due> replies;
        const char* read;
    } polls[] = {
        {{{1, -1, 7}, {4, 0, 8}}, "8"},   // the copy of the one before first
        {{{3, 0, 8}, {5, 0, 8}}, "8"},    // the same values as the reply before
        {{{2, -1, 8}, {3, 0, 8}}, "8"},
        {{{3, 0, 9}}, "9"},
    };
    for (const auto& p : polls) {
        uint32_t sent = 0;
        ASSERT_TRUE(Poll(p.replies, &sent));
        uint32_t answeredIn = 0;
        for (const Due& d : p.replies) {
            if (d.tidOffset == 0 && answeredIn == 0) answeredIn = d.inMs;
        }
        EXPECT_EQ(sent + answeredIn, line.Now()) << "the answer was held";
        EXPECT_EQ(p.read, Read());
        line.Drain();
    }
    EXPECT_EQ(4u, pacer.Report(1).dwCopies);
    EXPECT_EQ(0u, pacer.Report(1).dwTimeouts);
    EXPECT_EQ(0u, pacer.Report(1).dwLate);
}

}  // namespace
}  // namespace zel::test
