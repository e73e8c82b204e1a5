// Device addresses of one Modbus line that poll by profiles of their own:
// each address builds, files and reads by its own table, and a change of
// table forgets only that address's answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModbusFixture.h"
#include "codecs/Result.h"

namespace zel {
namespace {

using mbtest::Frame;
using mbtest::Profile;

// Runs on either framing with a channel table of one request, 3/0/2. Expected frames are written
// as hex pairs, and Framing::Framed adds the CRC or the LRC and line end, so one test body serves
// both.
template <class Framing>
class ModbusAddressTablesTest : public mbtest::FramingTest<Framing> {
protected:
    using Codec = typename Framing::Codec;

    void SetUp() override {
        this->Load(Profile({"3/0/2"}));
        // Only written to disk here: no address polls by it until Use names it.
        this->m_dir.WriteProfile("controller.ini", Profile({"4/100/1", "1/0/8"}));
    }
    // The reason text starts empty on each call, so m_why never carries over the reason of an
    // earlier refusal.
    int Use(int iAddr, const char* szProfile) {
        char szWhy[128] = "";
        const int iResult = this->m_codec->UseProfile(this->m_dir.Path(), szProfile, iAddr, szWhy, sizeof szWhy);
        m_why = szWhy;
        return iResult;
    }
    // A length of zero or less becomes an empty frame, so comparing with Frame{} checks that no
    // request was built.
    Frame Poll(int iPoll, int iAddr) {
        unsigned char btFrame[kMaxSendFrame];
        const int iLen = this->m_codec->BuildPoll(iPoll, iAddr, btFrame, true);
        return iLen > 0 ? Frame(btFrame, btFrame + iLen) : Frame{};
    }
    // Poll iPoll of iAddr answered by the reply's hex pairs.
    void Answer(int iPoll, int iAddr, const std::string& reply) {
        // Await comes before the bytes, as a reply is matched against the request awaited; Settle
        // then closes that poll as answered.
        this->m_codec->Await(iPoll, iAddr);
        this->Feed(Framing::Framed(reply));
        this->m_codec->Settle(iPoll, iAddr, true);
    }
    int ReadRegs(int iAddr, int iFuncCode, int iFirst, int iCount, std::vector<uint16_t>& values) {
        // Prefilled with 0xEEEE, so a register left unwritten does not pass for a zero reading.
        values.assign(static_cast<size_t>(iCount), 0xEEEE);
        char szWhy[128] = "";
        return this->m_codec->ReadRegisters(iAddr, iFuncCode, iFirst, iCount, values.data(), nullptr, 120000, szWhy,
                                            sizeof szWhy);
    }

    std::string m_why;
};

using Framings = ::testing::Types<mbtest::RtuFraming, mbtest::AscFraming>;
TYPED_TEST_SUITE(ModbusAddressTablesTest, Framings);

TYPED_TEST(ModbusAddressTablesTest, EachAddressPollsFilesAndReadsByItsOwnTable) {
    using F = TypeParam;
    ASSERT_EQ(kOk, this->Use(2, "controller.ini")) << this->m_why;
    EXPECT_EQ(1, this->m_codec->PollCount(1));
    EXPECT_EQ(2, this->m_codec->PollCount(2));
    EXPECT_EQ(1, this->m_codec->PollCount(3));
    EXPECT_EQ(F::Framed("01 03 00 00 00 02"), this->Poll(0, 1));
    // Start 100 is 00 64 on the wire.
    EXPECT_EQ(F::Framed("02 04 00 64 00 01"), this->Poll(0, 2));
    EXPECT_EQ(F::Framed("02 01 00 00 00 08"), this->Poll(1, 2));
    EXPECT_EQ(Frame{}, this->Poll(1, 1));

    // A reply of the shape of another address's request answers nothing.
    this->m_codec->Await(0, 2);
    const uint32_t dwAnswers = this->m_codec->Answers();
    // This would answer the channel's 3/0/2, but address 2 is awaiting its own 4/100/1, so the
    // answer count must stand still.
    this->Feed(F::Framed("02 03 04 00 01 00 02"));
    EXPECT_EQ(dwAnswers, this->m_codec->Answers());

    this->Answer(0, 1, "01 03 04 00 0A 01 02");
    this->Answer(0, 2, "02 04 02 12 34");
    this->Answer(1, 2, "02 01 01 A5");
    std::vector<uint16_t> values;
    ASSERT_EQ(2, this->ReadRegs(1, 3, 0, 2, values));
    EXPECT_EQ((std::vector<uint16_t>{0x000A, 0x0102}), values);
    ASSERT_EQ(1, this->ReadRegs(2, 4, 100, 1, values));
    EXPECT_EQ(std::vector<uint16_t>{0x1234}, values);
    ASSERT_EQ(4, this->ReadRegs(2, 1, 0, 4, values));
    // Bits come lowest first: A5 is 1010 0101, so the first four of the eight polled are 1, 0, 1,
    // 0.
    EXPECT_EQ((std::vector<uint16_t>{1, 0, 1, 0}), values);
    // Each address is refused what only the other one's table polls.
    EXPECT_EQ(kErrNotPolled, this->ReadRegs(1, 4, 100, 1, values));
    EXPECT_EQ(kErrNotPolled, this->ReadRegs(2, 3, 0, 2, values));

    // Back to the channel's own: address 2 forgets, address 1 keeps.
    ASSERT_EQ(kOk, this->Use(2, "MODBUS.ini")) << this->m_why;
    // The name differs in case from the fixture's "modbus.ini", yet address 2 is back to the
    // channel's single request.
    EXPECT_EQ(1, this->m_codec->PollCount(2));
    EXPECT_EQ(kErrNotPolled, this->ReadRegs(2, 4, 100, 1, values));
    // 3/0/2 is polled for address 2 again but not yet answered, so two registers cannot come back;
    // which other result is returned is left open.
    EXPECT_NE(2, this->ReadRegs(2, 3, 0, 2, values));
    EXPECT_EQ(2, this->ReadRegs(1, 3, 0, 2, values));
}

TYPED_TEST(ModbusAddressTablesTest, TablesAreReadAgainAtEveryLoad) {
    using F = TypeParam;
    ASSERT_EQ(kOk, this->Use(2, "controller.ini"));
    ASSERT_EQ(kOk, this->Use(5, "controller.ini"));  // one table for both
    this->m_dir.WriteProfile("controller.ini", Profile({"3/200/3"}));
    // Rewriting the file alone changes nothing: address 5 still builds 4/100/1 until the profile
    // is loaded again.
    EXPECT_EQ(F::Framed("05 04 00 64 00 01"), this->Poll(0, 5));
    this->Reconnect();
    // Use is not repeated after the reconnect, so the addresses must keep their profile name while
    // its contents are read afresh; 200 is 00 C8.
    EXPECT_EQ(1, this->m_codec->PollCount(2));
    EXPECT_EQ(F::Framed("02 03 00 C8 00 03"), this->Poll(0, 2));
    EXPECT_EQ(F::Framed("05 03 00 C8 00 03"), this->Poll(0, 5));
    EXPECT_EQ(F::Framed("01 03 00 00 00 02"), this->Poll(0, 1));
}

TYPED_TEST(ModbusAddressTablesTest, RefusesAddressesOutsideTheLine) {
    // Zero and a negative number lie below the range, and 248 is the first address above it. Both
    // framings share this limit.
    for (int iAddr : {0, -1, 248}) {
        EXPECT_EQ(kErrArgument, this->Use(iAddr, "controller.ini"));
        EXPECT_EQ("device address " + std::to_string(iAddr) + " outside 1 to 247", this->m_why);
    }
}

}  // namespace
}  // namespace zel
