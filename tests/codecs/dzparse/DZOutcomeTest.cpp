// What each poll's answer leaves for the checked read-out, and what a set's
// reply says, on a manual clock.
#include <cstring>
#include <string>

#include "DzFixture.h"
#include "codecs/Result.h"

namespace zel {
namespace dztest {
namespace {

constexpr uint32_t kMaxAge = 120000;

class DzOutcomeTest : public DzTest {
protected:
    // Poll iPoll of device 1, answered by reply (none when empty).
    void Poll(int iPoll, const std::string& reply) {
        const uint32_t nBefore = m_dz->Answers();
        m_dz->Await(iPoll, 1);
        if (!reply.empty()) Feed(reply);
        const bool bAnswered = m_dz->Answers() != nBefore;
        m_dz->AwaitNothing();
        m_dz->Settle(iPoll, 1, bAnswered);
    }

    // The checked value text, or the Result as text with the reason.
    std::string Value(const char* szCmd, uint32_t* pdwAge = nullptr) {
        char szValue[64];
        std::memset(szValue, '#', sizeof szValue);
        char szWhy[256] = "";
        const int iResult = m_dz->ReadValue(ReadArgs{m_dir.Path(), kProfile, 1, szCmd, 0, 0, 0, szValue},
                                            sizeof szValue, pdwAge, kMaxAge, szWhy, sizeof szWhy);
        if (iResult < 0) return std::to_string(iResult) + " " + szWhy;
        EXPECT_EQ(static_cast<size_t>(iResult), std::strlen(szValue));
        return szValue;
    }

    // A set of device 1 answered by reply: its Result and code.
    std::string SetReply(const std::string& reply) {
        SetArgs args{m_dir.Path(), kProfile, 1, "set-on", 0, 0, 0, 0, "01"};
        m_dz->AwaitSet(args);
        Feed(reply);
        m_dz->AwaitNothing();
        int iCode = -77;
        char szWhy[256] = "";
        const int iResult = m_dz->SetAnswer(args, iCode, szWhy, sizeof szWhy);
        return std::to_string(iResult) + " " + std::to_string(iCode) + " " + szWhy;
    }
};

std::string Damaged(std::string frame) {
    frame[frame.size() - 2] = frame[frame.size() - 2] == '0' ? '1' : '0';  // the checksum's last digit
    return frame;
}

const std::string kGood = Frame("01", "00", "0000803F0102");

TEST_F(DzOutcomeTest, EachPollAnswerDecidesWhatTheReadOutGives) {
    const struct {
        const char* what;
        std::string reply;
        std::string value;
    } rows[] = {
        {"a valid answer", kGood, "1.000000"},
        {"no answer", "", "-4 device 1: no valid answer to the latest poll of request1"},
        {"RTN 04", Frame("01", "04", ""), "-6 device 1 answered request1 with RTN 4"},
        {"a vendor's RTN", Frame("01", "E2", ""), "-6 device 1 answered request1 with RTN 226"},
        {"a damaged checksum", Damaged(kGood), "-7 device 1: the reply to request1 fails its check"},
        {"a reply too long for its entry", Frame("01", "00", std::string(490, '0')),
         "-4 device 1: no valid answer to the latest poll of request1"},
        {"a valid answer again", kGood, "1.000000"},
    };
    EXPECT_EQ("-4 device 1: request1 not polled since the connect", Value("cmd-UA"));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Poll(0, r.reply);
        EXPECT_EQ(r.value, Value("cmd-UA"));
        // The legacy read-out keeps its rules: the last valid entry while fresh.
        if (r.reply.empty()) {
            EXPECT_EQ("1.000000", Read("cmd-UA"));
        }
    }
    // Request 2 was never polled; its own outcome says so.
    EXPECT_EQ("-4 device 1: request2 not polled since the connect", Value("cmd-ST"));
}

TEST_F(DzOutcomeTest, AnswerIsStaleOnceOlderThanTheMaximumAge) {
    Poll(0, kGood);
    uint32_t dwAge = 1;
    EXPECT_EQ("1.000000", Value("cmd-UA", &dwAge));
    EXPECT_EQ(0u, dwAge);
    m_clock.Advance(kMaxAge);
    EXPECT_EQ("1.000000", Value("cmd-UA", &dwAge));
    EXPECT_EQ(kMaxAge, dwAge);
    m_clock.Advance(1);
    EXPECT_EQ("-5 device 1: the answer to request1 is 120001 ms old", Value("cmd-UA"));
    // A new load forgets every outcome.
    Poll(0, kGood);
    Reset();
    EXPECT_EQ("-4 device 1: request1 not polled since the connect", Value("cmd-UA"));
}

// The reply to a set is judged, never filed: the poll's answer stays.
TEST_F(DzOutcomeTest, SetReplyIsJudgedAndNotFiled) {
    Poll(0, kGood);
    const struct {
        std::string reply;
        std::string result;
    } rows[] = {
        {Frame("01", "00", ""), "0 0 "},
        {Frame("01", "05", ""), "-6 5 device 1 answered the set with RTN 5"},
        {Frame("01", "80", ""), "-6 128 device 1 answered the set with RTN 128"},
        {Damaged(Frame("01", "00", "")), "-4 -77 device 1: the reply to the set fails its checksum or LENGTH"},
        {Frame("01", "00", std::string(490, '0')),
         "-4 -77 device 1: the reply to the set fails its checksum or LENGTH"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.reply.substr(0, 20));
        EXPECT_EQ(r.result, SetReply(r.reply));
        EXPECT_EQ("1.000000", Value("cmd-UA"));
        EXPECT_EQ("1.000000", Read("cmd-UA"));
    }
}

}  // namespace
}  // namespace dztest
}  // namespace zel
