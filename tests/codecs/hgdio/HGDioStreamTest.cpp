// Reassembly of the reply stream, however TCP cuts it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/HGDioParse.h"
#include "support/TestSupport.h"

namespace zel {
namespace {

using test::Bytes;
using test::LogCapture;
using test::ManualClock;

constexpr int kLongestHeld = 5;  // a status reply less its CR

class HGDioStreamTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }

    void Reset() {
        m_dio.SetClock(&m_clock);
        m_sock = std::make_unique<SocketHandle>();
        m_dio.LoadProfile("", "icpdas.ini");
        m_dio.m_nCurAddr = 1;
        m_log.Clear();
    }

    // Feeds one block and checks what must hold after every block.
    void Feed(const std::string& block) {
        const size_t nBefore = m_log.Total();
        const auto bytes = Bytes(block);
        m_dio.ParseReceived(*m_sock, bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_LE(m_log.Total() - nBefore, 1u) << "more than one log line for one block";
        EXPECT_GE(m_sock->m_nPendingSize, 0);
        EXPECT_LE(m_sock->m_nPendingSize, kLongestHeld);
    }

    void FeedCut(const std::string& stream, const std::vector<size_t>& cuts) {
        size_t from = 0;
        for (size_t cut : cuts) {
            Feed(stream.substr(from, cut - from));
            from = cut;
        }
        Feed(stream.substr(from));
    }

    std::string Held() const {
        return std::string(reinterpret_cast<const char*>(m_sock->m_btPending), m_sock->m_nPendingSize);
    }

    // Status of address 1, or "-" when the read is refused.
    std::string Read(int iAddr = 1) {
        char value[4];
        if (m_dio.GetResponse(iAddr, "DI", value) != 0) return "-";
        return std::string(value, 4);
    }

    ManualClock m_clock{5000};
    HGDioParse m_dio;
    std::unique_ptr<SocketHandle> m_sock;
    LogCapture m_log;
};

struct StreamCase {
    const char* szName;
    std::string stream;
    const char* szRead;   // status read for address 1 afterwards, "-" for none
    const char* szHeld;   // incomplete frame start kept afterwards
    const char* szLog;    // the one line when fed as one block, "" for none
};

// Frames:  status ">" SSSS CR (filed)   ack ">" CR   error "?AA" CR / "!AA" CR
//   ">0F00\r"               -> 0F00
//   ">0F00\r>0A01\r"        -> 0A01 (last one wins)
//   "?01\r>0F00\r"          -> error consumed, 0F00 filed
//   ">0F>0A01\r"            -> truncated reply dropped up to the next '>', 0A01
const StreamCase kStreamCases[] = {
    {"one reply", ">0F00\r", "0F00", "", ""},
    {"two replies", ">0F00\r>0A01\r", "0A01", "", ""},
    {"three replies", ">0F00\r>0A01\r>FFFF\r", "FFFF", "", ""},
    {"garbage before", "xx\n\r>0F00\r", "0F00", "", "0 == dwProcessLen"},
    {"garbage between", ">0F00\rjunk>0A01\r", "0A01", "", "0 == dwProcessLen"},
    {"garbage after", ">0F00\rjunk", "0F00", "", "0 == dwProcessLen"},
    {"garbage everywhere", "\x01>\x02>0F00\r\r\r>0A01\r@01\r", "0A01", "", "0 == dwProcessLen"},
    {"incomplete after", ">0F00\r>0A", "0F00", ">0A", "0 == dwProcessLen"},
    {"lone frame start after", ">0F00\r?", "0F00", "?", "0 == dwProcessLen"},
    {"ack alone", ">\r", "-", "", ""},
    {"error alone", "?01\r", "-", "", ""},
    {"error with bang", "!01\r", "-", "", ""},
    {"ack then status", ">\r>0F00\r", "0F00", "", ""},
    {"error then status", "?01\r>0F00\r", "0F00", "", ""},
    {"status, ack, error", ">0F00\r>\r!07\r", "0F00", "", ""},
    {"truncated reply then reply", ">0F>0A01\r", "0A01", "", "0 == dwProcessLen"},
    {"lost CR then reply", ">0F00>0A01\r", "0A01", "", "0 == dwProcessLen"},
    {"short reply then ack", ">0F0>\r", "-", "", "0 == dwProcessLen"},
    {"short reply", ">0\r", "-", "", "0 == dwProcessLen"},
    {"long reply", ">0F000\r>0A01\r", "0A01", "", "0 == dwProcessLen"},
    {"status char is a frame start", ">0F?1\r>0A01\r", "0A01", "", "0 == dwProcessLen"},
    {"bad error address", "?0x\r>0F00\r", "0F00", "", "0 == dwProcessLen"},
    {"error without CR", "?01>0F00\r", "0F00", "", "0 == dwProcessLen"},
    {"doubled start", ">>0F00\r", "0F00", "", "0 == dwProcessLen"},
};

// Each stream gives the same result as one block, cut once at every
// position, cut at every pair of positions, and one byte at a time.
TEST_F(HGDioStreamTest, EveryCutGivesTheSameResult) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.szName);
        Reset();
        Feed(c.stream);
        EXPECT_EQ(Read(), c.szRead);
        EXPECT_EQ(Held(), c.szHeld);
        EXPECT_EQ(m_log.Texts(), (*c.szLog ? std::vector<std::string>{c.szLog} : std::vector<std::string>{}));

        const size_t n = c.stream.size();
        for (size_t i = 1; i < n; ++i) {
            for (size_t j = i; j < n; ++j) {
                SCOPED_TRACE("cut at " + std::to_string(i) + "," + std::to_string(j));
                Reset();
                FeedCut(c.stream, i == j ? std::vector<size_t>{i} : std::vector<size_t>{i, j});
                ASSERT_EQ(Read(), c.szRead);
                ASSERT_EQ(Held(), c.szHeld);
            }
        }

        SCOPED_TRACE("byte by byte");
        Reset();
        for (char ch : c.stream) Feed(std::string(1, ch));
        EXPECT_EQ(Read(), c.szRead);
        EXPECT_EQ(Held(), c.szHeld);
    }
}

// Worked reply ">0F00" CR split at every byte position: the start is held
// until the CR arrives, and nothing is held once it is filed.
TEST_F(HGDioStreamTest, SplitReplyIsHeldUntilComplete) {
    const std::string reply = ">0F00\r";
    for (size_t cut = 1; cut < reply.size(); ++cut) {
        SCOPED_TRACE(cut);
        Reset();
        Feed(reply.substr(0, cut));
        EXPECT_EQ(Held(), reply.substr(0, cut));
        EXPECT_EQ(Read(), "-");
        Feed(reply.substr(cut));
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_EQ(Read(), "0F00");
    }
}

// Logs of the split reply ">0F00" CR, one block per row.
TEST_F(HGDioStreamTest, SplitReplyLogs) {
    struct Step {
        const char* szBlock;
        const char* szLog;  // "" for none
        int nHeld;
    };
    const std::vector<std::vector<Step>> cases = {
        {{">0F", "0 == dwProcessLen", 3}, {"00\r", "", 0}},
        {{">0F0", "0 == dwProcessLen", 4}, {"0\r", "", 0}},
        {{">0", "0 == dwProcessLen", 2}, {"F", "0 != sockHandle.m_nPendingSize", 3}, {"00\r", "", 0}},
        // the held start proves not to be a reply: dropped, the next one filed
        {{">0F", "0 == dwProcessLen", 3}, {"\r>0F00\r", "0 == dwProcessLen", 0}},
        // bytes that cannot start a frame never wedge the channel
        {{"x", "0 == dwProcessLen", 0}, {">0F00\r", "", 0}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Reset();
        for (const Step& step : cases[i]) {
            SCOPED_TRACE(step.szBlock);
            m_log.Clear();
            Feed(step.szBlock);
            EXPECT_EQ(m_log.Texts(), (*step.szLog ? std::vector<std::string>{step.szLog} : std::vector<std::string>{}));
            EXPECT_EQ(m_sock->m_nPendingSize, step.nHeld);
        }
        EXPECT_EQ(Read(), "0F00");
    }
}

// An ack or error reply leaves the last status standing.
TEST_F(HGDioStreamTest, AckAndErrorDoNotOverwriteStatus) {
    Feed(">0F00\r");
    for (const char* szBlock : {">\r", "?01\r", "!01\r"}) {
        SCOPED_TRACE(szBlock);
        m_log.Clear();
        Feed(szBlock);
        EXPECT_EQ(Read(), "0F00");
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
        EXPECT_TRUE(m_log.Texts().empty());
    }
}

TEST_F(HGDioStreamTest, EmptyBlockChangesNothing) {
    Feed(">0F");
    m_log.Clear();
    m_dio.ParseReceived(*m_sock, nullptr, 0);
    const unsigned char byte = 'x';
    m_dio.ParseReceived(*m_sock, &byte, 0);
    EXPECT_EQ(Held(), ">0F");
    EXPECT_TRUE(m_log.Texts().empty());
    Feed("00\r");
    EXPECT_EQ(Read(), "0F00");
}

// A count the codec did not leave there is not trusted as held bytes.
TEST_F(HGDioStreamTest, ForeignPendingCountIsDiscarded) {
    for (int nForeign : {-4, kPendingCapacity + 1}) {
        SCOPED_TRACE(nForeign);
        Reset();
        m_sock->m_nPendingSize = nForeign;
        Feed(">0F00\r");
        EXPECT_EQ(Read(), "0F00");
        EXPECT_EQ(m_sock->m_nPendingSize, 0);
    }
    // More held than a frame needs (left by other code): still read as stream.
    Reset();
    const std::string held = "zz>0F00\r>0";
    std::copy(held.begin(), held.end(), m_sock->m_btPending);
    m_sock->m_nPendingSize = static_cast<int>(held.size());
    Feed("A01\r");
    EXPECT_EQ(Read(), "0A01");
    EXPECT_EQ(m_sock->m_nPendingSize, 0);
}

// Every reply of a block is filed under the address polled when it arrives.
TEST_F(HGDioStreamTest, RepliesFiledUnderCurrentAddress) {
    m_dio.m_nCurAddr = 3;
    Feed(">0001\r>0002\r>0");
    m_dio.m_nCurAddr = 4;
    Feed("003\r>0004\r");
    EXPECT_EQ(Read(3), "0002");
    EXPECT_EQ(Read(4), "0004");
    EXPECT_EQ(Read(1), "-");
}

}  // namespace
}  // namespace zel
