// Poll and set frames, read-out and age of the digital I/O codec.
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

constexpr unsigned char kUntouched = 0xA5;

std::string Text(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

class HGDioFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dio.SetClock(&m_clock);
        m_dio.LoadProfile("", "icpdas.ini");
    }

    void File(int iAddr, const std::string& reply) {
        m_dio.m_nCurAddr = iAddr;
        const auto bytes = Bytes(reply);
        m_dio.ParseReceived(*m_sock, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    ManualClock m_clock{5000};
    HGDioParse m_dio;
    std::unique_ptr<SocketHandle> m_sock = std::make_unique<SocketHandle>();
    LogCapture m_log;
};

// Poll: '@', address as two decimal digits, CR.
//   address 1 -> 40 30 31 0D  "@01" CR
// Addresses two digits cannot carry are not polled.
TEST_F(HGDioFrameTest, PollFrames) {
    struct Case {
        int iAddr;
        const char* szFrame;  // null: refused
    };
    const Case cases[] = {
        {1, "@01\r"}, {0, "@00\r"}, {9, "@09\r"}, {10, "@10\r"}, {99, "@99\r"}, {100, nullptr}, {-1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iAddr);
        m_log.Clear();
        unsigned char frame[8];
        std::fill(std::begin(frame), std::end(frame), kUntouched);
        const int iResult = m_dio.BuildRequest(frame, c.iAddr);
        if (c.szFrame) {
            EXPECT_EQ(iResult, 1);
            EXPECT_EQ(Text(frame, 4), c.szFrame);
            EXPECT_TRUE(m_log.Texts().empty());
        } else {
            EXPECT_EQ(iResult, 0);
            EXPECT_EQ(frame[0], kUntouched);
            EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"Device Addr = " + std::to_string(c.iAddr) + " Error"});
        }
        for (int i = 4; i < 8; ++i) EXPECT_EQ(frame[i], kUntouched) << "byte " << i;
    }
}

// Set: '#', address (two digits), '1', channel (one digit), value (two digits), CR.
//   address 1, channel 2, value "1" -> "#011201" CR  (switch channel 2 of module 01 on)
// Anything that would not switch exactly the asked output sends nothing.
TEST_F(HGDioFrameTest, SetFrames) {
    struct Case {
        int iAddr;
        int iChannel;
        const char* szValue;
        const char* szFrame;  // null: refused with szLog
        const char* szLog;
    };
    const Case cases[] = {
        {1, 2, "1", "#011201\r", nullptr},
        {1, 2, "0", "#011200\r", nullptr},
        {0, 0, "0", "#001000\r", nullptr},
        {99, 9, "99", "#991999\r", nullptr},
        {12, 3, "  7", "#121307\r", nullptr},
        {12, 3, "+42", "#121342\r", nullptr},
        {12, 3, " -0", "#121300\r", nullptr},
        {1, 10, "1", nullptr, "iChannel=10 Error"},
        {1, 12, "1", nullptr, "iChannel=12 Error"},
        {1, -1, "1", nullptr, "iChannel=-1 Error"},
        {1, 2, "100", nullptr, "szValue=100 Error"},
        {1, 2, "255", nullptr, "szValue=255 Error"},
        {1, 2, "-1", nullptr, "szValue=-1 Error"},
        {1, 2, "abc", nullptr, "szValue=abc Error"},
        {1, 2, "", nullptr, "szValue= Error"},
        {1, 2, " ", nullptr, "szValue=  Error"},
        {1, 2, "-", nullptr, "szValue=- Error"},
        {1, 2, "1x", nullptr, "szValue=1x Error"},
        {1, 2, "99999999999999999999", nullptr, "szValue=99999999999999999999 Error"},
        {100, 2, "1", nullptr, "Device Addr = 100 Error"},
        {-1, 2, "1", nullptr, "Device Addr = -1 Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.iAddr) + "/" + std::to_string(c.iChannel) + "/'" + c.szValue + "'");
        m_log.Clear();
        unsigned char frame[12];
        std::fill(std::begin(frame), std::end(frame), kUntouched);
        const int iResult = m_dio.BuildSetCommand("", "icpdas.ini", frame, c.iAddr, "Set", c.iChannel, c.szValue);
        if (c.szFrame) {
            EXPECT_EQ(iResult, 1);
            EXPECT_EQ(Text(frame, 8), c.szFrame);
            EXPECT_TRUE(m_log.Texts().empty());
        } else {
            EXPECT_EQ(iResult, 0);
            EXPECT_EQ(frame[0], kUntouched);
            EXPECT_EQ(m_log.Texts(), std::vector<std::string>{c.szLog});
        }
        for (int i = 8; i < 12; ++i) EXPECT_EQ(frame[i], kUntouched) << "byte " << i;
    }
}

TEST_F(HGDioFrameTest, SetRefusesNullValue) {
    unsigned char frame[8] = {};
    EXPECT_EQ(m_dio.BuildSetCommand("", "icpdas.ini", frame, 1, "Set", 2, nullptr), 0);
    EXPECT_EQ(m_log.Texts(), std::vector<std::string>{"szValue=(null) Error"});
}

// Reply ">0F00" CR after the poll of address 1 -> read of address 1 gives "0F00".
// The four characters are copied without a terminator.
TEST_F(HGDioFrameTest, ReadCopiesFourStatusCharsOnly) {
    File(1, ">0F00\r");
    char value[8];
    std::fill(std::begin(value), std::end(value), 'Z');
    EXPECT_EQ(m_dio.GetResponse(1, "DI", value), 0);
    EXPECT_EQ(std::string(value, 8), "0F00ZZZZ");
    EXPECT_TRUE(m_log.Texts().empty());
}

TEST_F(HGDioFrameTest, ReadRefusals) {
    File(1, ">0F00\r");
    File(100, ">1234\r");
    struct Case {
        int iAddr;
        int iResult;
        const char* szLog;  // null: silent
        const char* szValue;
    };
    const Case cases[] = {
        {1, 0, nullptr, "0F00"},
        {100, 0, nullptr, "1234"},
        {2, -1, nullptr, nullptr},  // nothing filed since loading
        {101, -1, nullptr, nullptr},
        {1000, -1, nullptr, nullptr},
        {0, -1, "Device Addr = 0 Error", nullptr},
        {-1, -1, "Device Addr = -1 Error", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iAddr);
        m_log.Clear();
        char value[4] = {'Z', 'Z', 'Z', 'Z'};
        EXPECT_EQ(m_dio.GetResponse(c.iAddr, "DI", value), c.iResult);
        EXPECT_EQ(std::string(value, 4), c.szValue ? c.szValue : "ZZZZ");
        if (c.szLog)
            EXPECT_EQ(m_log.Texts(), std::vector<std::string>{c.szLog});
        else
            EXPECT_TRUE(m_log.Texts().empty());
    }
}

// Replies are filed only under a polled address 1 to 100: the reply to a
// poll of "@00" has no slot.
TEST_F(HGDioFrameTest, ReplyFiledOnlyUnderAddressOneToHundred) {
    for (int iCur : {0, -1, 101}) {
        SCOPED_TRACE(iCur);
        File(iCur, ">0F00\r");
        char value[4];
        for (int iAddr = 1; iAddr <= kDioMaxAddr; ++iAddr) ASSERT_EQ(m_dio.GetResponse(iAddr, "DI", value), -1) << iAddr;
    }
}

TEST_F(HGDioFrameTest, AgeLimitIsInclusive) {
    struct Case {
        uint32_t dwFiledAt;
        uint32_t dwAge;
        int iResult;
    };
    const Case cases[] = {
        {10000, 0, 0},
        {10000, 120000, 0},
        {10000, 120001, -1},
        {0xFFFFFF00u, 120000, 0},  // tick count wraps in between
        {0xFFFFFF00u, 120001, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dwFiledAt) + "+" + std::to_string(c.dwAge));
        m_clock.Set(c.dwFiledAt);
        File(1, ">0F00\r");
        m_clock.Advance(c.dwAge);
        m_log.Clear();
        char value[4];
        EXPECT_EQ(m_dio.GetResponse(1, "DI", value), c.iResult);
        EXPECT_TRUE(m_log.Texts().empty());
    }
}

// Loading stamps every address: the empty slot, not the age, refuses a read
// in the first two minutes, and a load empties what was filed.
TEST_F(HGDioFrameTest, LoadEmptiesStoreAndResetsAddress) {
    File(7, ">0F00\r");
    m_clock.Advance(200000);
    m_dio.LoadProfile("", "icpdas.ini");
    EXPECT_EQ(m_dio.m_nCurAddr.load(), 0);
    char value[4];
    EXPECT_EQ(m_dio.GetResponse(7, "DI", value), -1);

    File(7, ">0A01\r");
    m_clock.Advance(120000);
    EXPECT_EQ(m_dio.GetResponse(7, "DI", value), 0);
    EXPECT_EQ(std::string(value, 4), "0A01");
}

}  // namespace
}  // namespace zel
