// What each module's poll answer leaves for the checked read-out, and what a
// set's reply says, on a manual clock.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codecs/HGDioParse.h"
#include "codecs/Result.h"
#include "support/TestSupport.h"

namespace zel {
namespace {

constexpr uint32_t kMaxAge = 120000;

// One codec and one socket serve a whole test, so each poll or set meets what the earlier ones
// left behind. The clock is declared before the codec that holds its address and therefore
// outlives it.
class HGDioOutcomeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock goes in before the load, because loading stamps the addresses with the current
        // tick.
        m_dio.SetClock(&m_clock);
        m_dio.LoadProfile("", "icpdas.ini");
    }

    void Feed(const std::string& block) {
        const auto bytes = test::Bytes(block);
        m_dio.ParseReceived(m_sock, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }

    // The poll of module iAddr, answered by reply (none when empty).
    void Poll(const std::string& reply, int iAddr = 1) {
        // An answer shows as a change in the counter between Await and AwaitNothing. Settle gets
        // that verdict last, so a silent poll is settled as well, with false.
        const uint32_t nBefore = m_dio.Answers();
        m_dio.Await(0, iAddr);
        if (!reply.empty()) Feed(reply);
        const bool bAnswered = m_dio.Answers() != nBefore;
        m_dio.AwaitNothing();
        m_dio.Settle(0, iAddr, bAnswered);
    }

    // The checked status, or the Result as text with the reason.
    std::string Value(int iAddr = 1, uint32_t* pdwAge = nullptr) {
        char szValue[16];
        // Filled with a character other than zero, so a missing terminator is not hidden by a
        // buffer that was already clear.
        std::memset(szValue, '#', sizeof szValue);
        char szWhy[256] = "";
        const int iResult = m_dio.ReadValue(ReadArgs{"", "icpdas.ini", iAddr, "", 0, 0, 0, szValue}, sizeof szValue,
                                            pdwAge, kMaxAge, szWhy, sizeof szWhy);
        // Negative results are refusals and come back as code and reason, such as "-4 device 1:
        // ..."; any other result must equal the length of the text.
        if (iResult < 0) return std::to_string(iResult) + " " + szWhy;
        EXPECT_EQ(static_cast<size_t>(iResult), std::strlen(szValue));
        return szValue;
    }

    // The legacy read-out: the status, or "-".
    std::string Legacy(int iAddr = 1) {
        char szValue[4];
        // The legacy read-out copies four characters without a terminator, so the length is given
        // here.
        return m_dio.GetResponse(iAddr, "", szValue) == 0 ? std::string(szValue, 4) : "-";
    }

    test::ManualClock m_clock{50000};
    SocketHandle m_sock;
    HGDioParse m_dio;
};

TEST_F(HGDioOutcomeTest, EachPollAnswerDecidesWhatTheReadOutGives) {
    // The order of the rows matters: each refusal follows a poll that had filed 0F00, which must
    // not show through, and the last row proves that a good status ends the refusals.
    const struct {
        const char* what;
        std::string reply;
        std::string value;
    } rows[] = {
        {"its status", ">0F00\r", "0F00"},
        {"no answer", "", "-4 device 1: no valid answer to the latest poll of the status request"},
        {"\"?AA\"", "?01\r", "-6 device 1 answered the status request with error 1"},
        {"\"!AA\"", "!01\r", "-6 device 1 answered the status request with error 2"},
        {"an acknowledgement without a status", ">\r",
         "-4 device 1: no valid answer to the latest poll of the status request"},
        {"its status again", ">0A05\r", "0A05"},
    };
    EXPECT_EQ("-4 device 1: the status request not polled since the connect", Value());
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Poll(r.reply);
        EXPECT_EQ(r.value, Value());
    }
    // The legacy read-out keeps its rules: the last status while fresh.
    Poll("");
    // The checked read-out would refuse after this silent poll, while the legacy one still gives
    // the status from the last row.
    EXPECT_EQ("0A05", Legacy());
    EXPECT_EQ("-4 device 2: the status request not polled since the connect", Value(2));
    EXPECT_EQ("-1 module address 0 outside 1 to 99", Value(0));
    // The checked read-out stops at 99, although the legacy one also serves address 100.
    EXPECT_EQ("-1 module address 100 outside 1 to 99", Value(100));
}

TEST_F(HGDioOutcomeTest, StatusIsStaleOnceOlderThanTheMaximumAge) {
    Poll(">0F00\r");
    m_clock.Advance(kMaxAge);
    uint32_t dwAge = 1;
    EXPECT_EQ("0F00", Value(1, &dwAge));
    // The limit is inclusive: at 120000 ms the value is still given along with its age, and one
    // more millisecond turns it into -5.
    EXPECT_EQ(kMaxAge, dwAge);
    m_clock.Advance(1);
    EXPECT_EQ("-5 device 1: the answer to the status request is 120001 ms old", Value());
    m_dio.LoadProfile("", "icpdas.ini");
    // After a load the answer is -4 and no longer -5, as the old status is gone and not merely
    // stale.
    EXPECT_EQ("-4 device 1: the status request not polled since the connect", Value());
}

// The reply to a set is judged, never filed: the poll's status stays.
TEST_F(HGDioOutcomeTest, SetReplyIsJudgedAndNotFiled) {
    // Files a status first, so that every row below can show it unchanged.
    Poll(">0F00\r");
    const struct {
        std::string reply;
        std::string result;
    } rows[] = {
        {">\r", "0 0 "},
        {"?01\r", "-6 1 module 1 answered the set with ?01: invalid command"},
        {"!01\r", "-6 2 module 1 answered the set with !01: command ignored"},
        // A status answers no set.
        {">FFFF\r", "-4 -77 module 1: no reply to the set"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply);
        const SetArgs args{"", "icpdas.ini", 1, "", 2, 0, 0, 0, "1"};
        m_dio.AwaitSet(args);
        Feed(r.reply);
        // The wait ends before the verdict is asked for, so SetAnswer works from what was kept
        // while the reply came in.
        m_dio.AwaitNothing();
        // No row expects -77 from a judged reply, so its survival in the last row shows that the
        // code is left alone when no reply counted.
        int iCode = -77;
        char szWhy[256] = "";
        const int iResult = m_dio.SetAnswer(args, iCode, szWhy, sizeof szWhy);
        EXPECT_EQ(r.result, std::to_string(iResult) + " " + std::to_string(iCode) + " " + szWhy);
        // Both read-outs are checked, since ">FFFF" would replace 0F00 if it were taken for a
        // poll's answer.
        EXPECT_EQ("0F00", Value());
        EXPECT_EQ("0F00", Legacy());
    }
}

}  // namespace
}  // namespace zel
