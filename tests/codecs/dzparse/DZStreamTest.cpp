// Reassembly of the reply stream, however TCP cuts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DzFixture.h"

namespace zel {
namespace {

using dztest::DzTest;
using dztest::Frame;

constexpr int kLongestHeld = 18 + 4095 - 1;  // the longest frame less its CR

// Worked answers from address 1 (CR shown as \r), with what they read out:
//   ~21016000400C0000803F0102FB3B\r   request 1: cmd-UA 1.000000, cmd-FQ 258
//   ~21016000E00205FD3A\r             request 2: cmd-ST 1
//   ~210160020000FDB4\r               error answer RTN 02: refused
// and two more answers to request 1, from addresses 2 and 3:
const std::string kA1 = "~21016000400C0000803F0102FB3B\r";
const std::string kA2 = Frame("02", "00", "CDCC8C3FFFFF");  // 1.100000, 65535
const std::string kA3 = Frame("03", "00", "000000000000");  // 0.000000, 0
const std::string kAnswer2 = "~21016000E00205FD3A\r";
const std::string kError = "~210160020000FDB4\r";

class DzStreamTest : public DzTest {
protected:
    void SetUp() override {
        DzTest::SetUp();
        Start();
    }

    void Start(int iRequest = 0) {
        Reset();
        m_dz->m_nCurRequest = iRequest;
        // No device named: the streams mix replies of addresses 1 to 3.
        m_dz->m_nCurAddr = 0;
    }

    // Feeds one block and checks what holds after every block.
    void FeedChecked(const std::string& block) {
        Feed(block);
        ASSERT_GE(m_sock->m_nPendingSize, 0);
        ASSERT_LE(m_sock->m_nPendingSize, kLongestHeld);
        if (m_sock->m_nPendingSize > 0) {
            EXPECT_EQ(m_sock->m_btPending[0], '~') << "held bytes that begin no frame";
        }
    }

    void FeedCut(const std::string& stream, size_t cut) {
        FeedChecked(stream.substr(0, cut));
        FeedChecked(stream.substr(cut));
    }

    void FeedBytes(const std::string& stream) {
        for (char c : stream) FeedChecked(std::string(1, c));
    }

    // cmd-FQ of addresses 1 to 3, "-" where nothing readable was filed.
    std::string ReadAll() { return Read("cmd-FQ", 1) + "|" + Read("cmd-FQ", 2) + "|" + Read("cmd-FQ", 3); }
};

TEST_F(DzStreamTest, WorkedRepliesSplitAnywhere) {
    struct Case {
        std::string reply;
        int iRequest;
        const char* szCmd;
        const char* szValue;  // "-": refused at read-out
        const char* szLog;
    };
    const Case cases[] = {
        {kA1, 0, "cmd-UA", "1.000000", nullptr},
        {kA1, 0, "cmd-FQ", "258", nullptr},
        {kAnswer2, 1, "cmd-ST", "1", nullptr},
        {kError, 0, "cmd-UA", "-", "pResponse->btReturn=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        auto expectFiled = [&] {
            EXPECT_EQ(m_sock->m_nPendingSize, 0);
            m_log.Clear();
            EXPECT_EQ(Read(c.szCmd), c.szValue);
            EXPECT_EQ(m_log.Texts(), c.szLog ? std::vector<std::string>{c.szLog} : std::vector<std::string>{});
        };
        for (size_t cut = 1; cut < c.reply.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut);
            Start(c.iRequest);
            FeedChecked(c.reply.substr(0, cut));
            EXPECT_EQ(Held(), c.reply.substr(0, cut));
            EXPECT_EQ(Read(c.szCmd), "-");
            FeedChecked(c.reply.substr(cut));
            expectFiled();
        }
        SCOPED_TRACE("one byte at a time");
        Start(c.iRequest);
        for (size_t i = 0; i + 1 < c.reply.size(); ++i) {
            FeedChecked(c.reply.substr(i, 1));
            EXPECT_EQ(m_sock->m_nPendingSize, static_cast<int>(i + 1));
        }
        FeedChecked(c.reply.substr(c.reply.size() - 1));
        expectFiled();
    }
}

// Streams with several replies and bytes that begin none; each is fed as one
// block, cut once at every position, and one byte at a time, and must give
// the same result each way.
TEST_F(DzStreamTest, RepliesAmongGarbage) {
    const std::string partial = kA1.substr(0, 15);
    // LENID FFF: a '~' that would hold 4113 bytes, until the next '~' shows it began nothing.
    const std::string longStart = "~210160003FFF000";
    // LENID says 12 INFO characters, the device sent 8: its CR gives it up.
    const std::string cutShort = "~21016000400C0000803FFB3B\r";
    struct Case {
        const char* szName;
        std::string stream;
        std::string read;  // cmd-FQ of addresses 1|2|3
        std::string held;  // what stays for the next block
    };
    const Case cases[] = {
        {"two in one block", kA1 + kA2, "258|65535|-", ""},
        {"three in one block", kA3 + kA1 + kA2, "258|65535|0", ""},
        {"garbage before", "xyz\r\n\x01\xff" + kA1, "258|-|-", ""},
        {"garbage between", kA1 + "\r\nOK>?" + kA2 + "\n\n" + kA3, "258|65535|0", ""},
        {"garbage after", kA1 + "trailing\r\n", "258|-|-", ""},
        {"lone tildes", "~~~" + kA1 + "~\r~" + kA2, "258|65535|-", ""},
        {"partial, garbage, good", partial + "noise" + kA2, "-|65535|-", ""},
        {"partial then good", partial + kA2, "-|65535|-", ""},
        {"long start then good", longStart + kA3, "-|-|0", ""},
        {"cut short", cutShort, "-|-|-", ""},
        {"cut short then good", cutShort + kA2, "-|65535|-", ""},
        {"no CR at its end", kA1.substr(0, kA1.size() - 1) + "X" + kA2, "-|65535|-", ""},
        {"non-hex LENID", "~21016000400G0000803F0102FB3B\r" + kA3, "-|-|0", ""},
        {"good then a start", kA1 + kA2.substr(0, 9), "258|-|-", kA2.substr(0, 9)},
        {"good then a long start", kA1 + longStart, "258|-|-", longStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Start();
        FeedChecked(c.stream);
        EXPECT_EQ(ReadAll(), c.read) << "one block";
        EXPECT_EQ(Held(), c.held);

        for (size_t cut = 1; cut < c.stream.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut);
            Start();
            FeedCut(c.stream, cut);
            EXPECT_EQ(ReadAll(), c.read);
            EXPECT_EQ(Held(), c.held);
        }

        Start();
        FeedBytes(c.stream);
        EXPECT_EQ(ReadAll(), c.read) << "one byte at a time";
        EXPECT_EQ(Held(), c.held);
        EXPECT_TRUE(m_log.Texts().empty());
    }
}

// Replies filed from one block go in order: the later answer from an
// address replaces the earlier one.
TEST_F(DzStreamTest, LaterReplyReplacesEarlier) {
    FeedChecked(kA1 + Frame("01", "00", "0000803FFFFF"));
    EXPECT_EQ(Read("cmd-FQ"), "65535");
}

// Frames longer than the store's 500 bytes are dropped with one "dwLen=%d"
// per block, and never keep more than the longest frame held.
TEST_F(DzStreamTest, OversizedFrames) {
    const std::string big = Frame("01", "00", std::string(483, '2'));    // 501 bytes
    const std::string huge = Frame("02", "00", std::string(4095, '3'));  // 4113 bytes
    struct Case {
        const char* szName;
        std::string stream;
        std::string read;
        const char* szLog;
    };
    const Case cases[] = {
        {"501 bytes", big, "-|-|-", "dwLen=501"},
        {"501 bytes between good ones", kA2 + big + kA3, "-|65535|0", "dwLen=501"},
        {"two of them", big + huge + kA1, "258|-|-", "dwLen=501"},
        {"the longest", huge + kA3, "-|-|0", "dwLen=4113"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szName);
        Start();
        FeedChecked(c.stream);
        EXPECT_EQ(ReadAll(), c.read);
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_EQ(m_log.Texts(), std::vector<std::string>{c.szLog});

        // Fed in 7-byte blocks: held until complete, then dropped.
        Start();
        for (size_t i = 0; i < c.stream.size(); i += 7) FeedChecked(c.stream.substr(i, 7));
        EXPECT_EQ(ReadAll(), c.read);
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
    }

    // A long false start made of hex digits is given up once its length is
    // reached, and the channel goes on.
    Start();
    FeedChecked("~210160003FFF" + std::string(5000, '0'));
    EXPECT_EQ(m_sock->m_nPendingSize, 0);
    FeedChecked(kA1);
    EXPECT_EQ(Read("cmd-FQ"), "258");
}

// A reply that completes what an earlier block began is filed under the
// request current when it completes, like any other.
TEST_F(DzStreamTest, CompletedReplyFilesUnderCurrentRequest) {
    FeedChecked(kAnswer2.substr(0, 5));
    m_dz->m_nCurRequest = 1;
    FeedChecked(kAnswer2.substr(5));
    EXPECT_EQ(Read("cmd-ST"), "1");
}

}  // namespace
}  // namespace zel
