// A YD/T 1363.3 line whose addresses poll by profiles of their own: a UPS at
// 1 by the channel's profile, a battery monitor at 2 by its own.
#include <cstring>
#include <string>

#include "DzFixture.h"
#include "codecs/Result.h"

namespace zel {
namespace dztest {
namespace {

// One request (CID1 46, CID2 42) listing BV; BV is the first four INFO characters.
const char kBatteryProfile[] =
    "[request]\nrequest_count=1\n"
    "[request1]\nver=21\ncid1=46\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=1\ncmdlist=BV,\n"
    "[cmd-BV]\nIndex=13\nLen=4\nType=WORD\n";

class DzAddressTables : public DzTest {
protected:
    void SetUp() override {
        DzTest::SetUp();
        m_dir.WriteProfile("battery.ini", kBatteryProfile);
    }
    int Use(int iAddr, const char* szProfile) {
        char szWhy[128] = "";
        const int iResult = m_dz->UseProfile(m_dir.Path(), szProfile, iAddr, szWhy, sizeof szWhy);
        m_why = szWhy;
        return iResult;
    }
    std::string Poll(int iPoll, int iAddr) {
        unsigned char btFrame[kMaxSendFrame] = {};
        const int iLen = m_dz->BuildPoll(iPoll, iAddr, btFrame, true);
        return iLen > 0 ? std::string(reinterpret_cast<const char*>(btFrame), static_cast<size_t>(iLen)) : "";
    }
    void Answer(int iPoll, int iAddr, const std::string& reply) {
        m_dz->Await(iPoll, iAddr);
        Feed(reply);
        m_dz->AwaitNothing();
        m_dz->Settle(iPoll, iAddr, true);
    }
    // The checked read-out under a profile name: the text, or the result.
    std::string Value(const char* szProfile, int iAddr, const char* szCmd) {
        char value[64] = {};
        char szWhy[128] = "";
        const ReadArgs args{m_dir.Path(), szProfile, iAddr, szCmd, 0, 0, 0, value};
        const int n = m_dz->ReadValue(args, sizeof value, nullptr, 120000, szWhy, sizeof szWhy);
        return n >= 0 ? std::string(value) : std::to_string(n);
    }

    std::string m_why;
};

TEST_F(DzAddressTables, EachAddressPollsAndReadsByItsOwnTable) {
    ASSERT_EQ(kOk, Use(2, "battery.ini")) << m_why;
    EXPECT_EQ(2, m_dz->PollCount(1));
    EXPECT_EQ(1, m_dz->PollCount(2));
    // The poll frames: the channel's CID1 60 for 1, the battery's 46 for 2.
    EXPECT_EQ(std::string("~21016042") + "0000" + Checksum("210160420000") + "\r", Poll(0, 1));
    EXPECT_EQ(std::string("~21024642") + "0000" + Checksum("210246420000") + "\r", Poll(0, 2));
    EXPECT_EQ("", Poll(1, 2));

    Answer(0, 1, Frame("01", "00", "0000803F0102"));
    Answer(0, 2, Frame("02", "00", "0102", "21", "46"));
    EXPECT_EQ("1.000000", Value(kProfile, 1, "cmd-UA"));
    EXPECT_EQ("258", Value("battery.ini", 2, "cmd-BV"));
    char legacy[64] = {};
    ASSERT_EQ(0, m_dz->GetResponse(m_dir.Path(), "battery.ini", 2, "cmd-BV", legacy));
    EXPECT_STREQ("258", legacy);
    EXPECT_EQ(std::to_string(kErrNotPolled), Value(kProfile, 2, "cmd-UA"));
    EXPECT_EQ(std::to_string(kErrNotPolled), Value("battery.ini", 1, "cmd-BV"));

    // Back to the channel's own: the battery's answer is forgotten, the UPS keeps its.
    ASSERT_EQ(kOk, Use(2, kProfile)) << m_why;
    EXPECT_EQ(2, m_dz->PollCount(2));
    EXPECT_EQ(std::to_string(kErrNotPolled), Value("battery.ini", 2, "cmd-BV"));
    EXPECT_NE("1.000000", Value(kProfile, 2, "cmd-UA"));
    EXPECT_EQ("1.000000", Value(kProfile, 1, "cmd-UA"));
}

TEST_F(DzAddressTables, AddressTablesAreReadAgainAtEveryLoad) {
    ASSERT_EQ(kOk, Use(2, "battery.ini"));
    m_dir.WriteProfile("battery.ini",
                       "[request]\nrequest_count=2\n"
                       "[request1]\nver=21\ncid1=46\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=1\ncmdlist=BV,\n"
                       "[request2]\nver=21\ncid1=46\ncid2=44\nlength=0000\nIsDataFlag=0\ncmdcount=1\ncmdlist=BT,\n");
    EXPECT_EQ(1, m_dz->PollCount(2));
    Reset();
    EXPECT_EQ(2, m_dz->PollCount(2));
    EXPECT_EQ(std::string("~21024644") + "0000" + Checksum("210246440000") + "\r", Poll(1, 2));
    EXPECT_EQ(2, m_dz->PollCount(1));
}

TEST_F(DzAddressTables, RefusesAddressesOutsideTheLine) {
    for (int iAddr : {0, 101}) {
        EXPECT_EQ(kErrArgument, Use(iAddr, "battery.ini"));
        EXPECT_EQ("device address " + std::to_string(iAddr) + " outside 1 to 100", m_why);
    }
}

}  // namespace
}  // namespace dztest
}  // namespace zel
