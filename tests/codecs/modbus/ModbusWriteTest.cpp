// The checked write in both framings: its frames, and which replies confirm
// it (only an echo or write-multiple reply with the write's own fields, or
// an exception, of the device written).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ModbusFixture.h"
#include "codecs/Result.h"

namespace zel {
namespace {

using mbtest::Frame;
using Words = std::vector<uint16_t>;

template <class Framing>
class ModbusWriteTest : public mbtest::FramingTest<Framing> {
protected:
    // The frame BuildWrite makes, or its Result as text; nothing past the
    // frame's end is written.
    std::string Built(const ModbusWriteArgs& write, int& iResult) {
        unsigned char btFrame[kMaxSendFrame + 16];
        std::fill(std::begin(btFrame), std::end(btFrame), 0xEE);
        char szWhy[128] = "";
        iResult = this->m_codec->BuildWrite(write, btFrame, szWhy, sizeof szWhy);
        if (iResult < 0) return szWhy;
        for (size_t i = static_cast<size_t>(iResult); i < sizeof btFrame; ++i) {
            EXPECT_EQ(0xEE, btFrame[i]) << "written past the frame at " << i;
        }
        return Framing::Show(Frame(btFrame, btFrame + iResult));
    }

    // The codec awaits the write as the channel does.
    void AwaitWrite(const ModbusWriteArgs& write) {
        this->m_codec->AwaitNothing();
        this->m_codec->ExpectEcho(write);
        this->m_codec->AwaitSet(SetArgs{"", "", write.iDeviceAddr, "", 0, write.iFirst, write.iCount,
                                        write.iFuncCode, ""});
    }
};

using Framings = ::testing::Types<mbtest::RtuFraming, mbtest::AscFraming>;
TYPED_TEST_SUITE(ModbusWriteTest, Framings);

struct WriteCase {
    const char* szName;
    int iAddr, iFuncCode, iFirst;
    Words values;
    const char* szBody;     // of the frame sent
    const char* szEcho;     // the reply that confirms it
    const char* szWrong;    // one of the device and code that does not
};

const WriteCase kWrites[] = {
    {"one coil on", 0x11, 5, 0xAC, {1}, "11 05 00 AC FF 00", "11 05 00 AC FF 00", "11 05 00 AC 00 00"},
    {"one coil off", 0x11, 5, 0xAC, {0}, "11 05 00 AC 00 00", "11 05 00 AC 00 00", "11 05 00 AD 00 00"},
    {"one register", 0x11, 6, 1, {3}, "11 06 00 01 00 03", "11 06 00 01 00 03", "11 06 00 01 00 04"},
    {"ten coils", 0x11, 15, 0x13, {1, 0, 1, 1, 0, 0, 1, 1, 1, 0}, "11 0F 00 13 00 0A 02 CD 01",
     "11 0F 00 13 00 0A", "11 0F 00 13 00 09"},
    {"two registers", 0x11, 16, 1, {0x000A, 0x0102}, "11 10 00 01 00 02 04 00 0A 01 02", "11 10 00 01 00 02",
     "11 10 00 02 00 02"},
    {"highest address", 247, 6, 0xFFFF, {0xFFFF}, "F7 06 FF FF FF FF", "F7 06 FF FF FF FF", "F7 06 FF FF FF FE"},
};

TYPED_TEST(ModbusWriteTest, FramesOfEachFunctionCode) {
    using F = TypeParam;
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(c.szName);
        int iResult = 0;
        const std::string sFrame =
            this->Built(ModbusWriteArgs{c.iAddr, c.iFuncCode, c.iFirst, static_cast<int>(c.values.size()),
                                        c.values.data()},
                        iResult);
        EXPECT_EQ(F::Show(F::Framed(c.szBody)), sFrame);
    }
    // The longest frames: 123 registers, 1968 coils.
    const Words registers(kMaxWriteRegisters, 0xA55A), coils(kMaxWriteCoils, 1);
    const int iLongest = std::is_same<F, mbtest::RtuFraming>::value ? kModbusRtuWriteMax : kModbusAsciiWriteMax;
    for (const ModbusWriteArgs& w : {ModbusWriteArgs{1, 16, 0, kMaxWriteRegisters, registers.data()},
                                     ModbusWriteArgs{1, 15, 0, kMaxWriteCoils, coils.data()}}) {
        int iResult = 0;
        this->Built(w, iResult);
        EXPECT_EQ(iLongest, iResult) << "fc " << w.iFuncCode;
    }
    EXPECT_LE(iLongest, kMaxSendFrame);
}

TYPED_TEST(ModbusWriteTest, RefusedWritesMakeNoFrame) {
    const Words twos(3, 2), ones(3, 1), fifth{1, 1, 5};
    const struct {
        ModbusWriteArgs write;
        int iResult;
        const char* szWhy;
    } cases[] = {
        {{1, 5, 0, 1, twos.data()}, kErrRefused, "coil 0: value 2 is not 0 or 1"},
        {{1, 15, 7, 3, fifth.data()}, kErrRefused, "coil 9: value 5 is not 0 or 1"},
        {{1, 16, 0, 3, nullptr}, kErrArgument, "register 0, count 3: out of range for fc 16"},
        {{1, 6, 0, 0, ones.data()}, kErrArgument, "register 0, count 0: out of range for fc 6"},
        {{1, 16, 65534, 3, ones.data()}, kErrArgument, "register 65534, count 3: out of range for fc 16"},
        {{1, 4, 0, 1, ones.data()}, kErrArgument, "function code 4 writes nothing"},
        {{248, 6, 0, 1, ones.data()}, kErrArgument, "device address 248 outside 1 to 247"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szWhy);
        int iResult = 0;
        EXPECT_EQ(c.szWhy, this->Built(c.write, iResult));
        EXPECT_EQ(c.iResult, iResult);
    }
}

// A reply that does not confirm the write (another register, value or
// count: a late echo of another write) answers nothing and is remembered;
// the confirming one, or an exception, answers it. Another device's echo is
// neither.
TYPED_TEST(ModbusWriteTest, OnlyTheConfirmingEchoAnswers) {
    using F = TypeParam;
    for (const WriteCase& c : kWrites) {
        SCOPED_TRACE(c.szName);
        const ModbusWriteArgs write{c.iAddr, c.iFuncCode, c.iFirst, static_cast<int>(c.values.size()),
                                    c.values.data()};
        this->AwaitWrite(write);
        const uint32_t dwBefore = this->m_codec->Answers();
        int iField1 = 0, iField2 = 0;
        char szOther[64];
        std::snprintf(szOther, sizeof szOther, "%02X%s", c.iAddr == 1 ? 2 : 1, c.szEcho + 2);
        this->Feed(F::Framed(szOther));
        EXPECT_EQ(dwBefore, this->m_codec->Answers());
        EXPECT_FALSE(this->m_codec->WrongEcho(iField1, iField2));

        this->Feed(F::Framed(c.szWrong));
        EXPECT_EQ(dwBefore, this->m_codec->Answers());
        ASSERT_TRUE(this->m_codec->WrongEcho(iField1, iField2));
        const Frame wrong = test::Hex(c.szWrong);
        EXPECT_EQ(wrong[2] << 8 | wrong[3], iField1);
        EXPECT_EQ(wrong[4] << 8 | wrong[5], iField2);

        this->Feed(F::Framed(c.szEcho));
        EXPECT_EQ(dwBefore + 1, this->m_codec->Answers());
        EXPECT_EQ(-1, this->m_codec->Exception());

        this->AwaitWrite(write);
        char szException[16];
        std::snprintf(szException, sizeof szException, "%02X %02X 04", c.iAddr, c.iFuncCode | 0x80);
        this->Feed(F::Framed(szException));
        EXPECT_EQ(dwBefore + 2, this->m_codec->Answers());
        EXPECT_EQ(4, this->m_codec->Exception());
        EXPECT_FALSE(this->m_codec->WrongEcho(iField1, iField2));
        // Nothing of it is filed as data.
        EXPECT_EQ("-", this->Read(c.iAddr, 0, 2));
    }
}

// A new connection forgets the replies and poll outcomes of every address
// that had them, the highest one among them.
TYPED_TEST(ModbusWriteTest, LoadForgetsEveryAddressFiled) {
    using F = TypeParam;
    const int kAddrs[] = {1, 150, 247};
    for (int iAddr : kAddrs) {
        char szPairs[32];
        std::snprintf(szPairs, sizeof szPairs, "%02X 03 04 00 0A 01 02", iAddr);
        this->m_codec->Await(0, iAddr);
        this->Feed(F::Framed(szPairs));
        this->m_codec->Settle(0, iAddr, true);
    }
    char szWhy[128] = "";
    uint16_t wValues[2] = {};
    for (int iAddr : kAddrs) {
        EXPECT_EQ(2, this->m_codec->ReadRegisters(iAddr, 3, 0, 2, wValues, nullptr, 1000, szWhy, sizeof szWhy))
            << iAddr << ": " << szWhy;
        EXPECT_EQ(0x0102, wValues[1]);
    }
    this->Reconnect();
    for (int iAddr : kAddrs) {
        SCOPED_TRACE(iAddr);
        EXPECT_EQ("-", this->Read(iAddr, 0, 2));
        EXPECT_EQ(kErrNoAnswer,
                  this->m_codec->ReadRegisters(iAddr, 3, 0, 2, wValues, nullptr, 1000, szWhy, sizeof szWhy));
        EXPECT_NE(nullptr, std::strstr(szWhy, "not polled since the connect")) << szWhy;
    }
}

// The legacy set awaits any echo of its device and code, as before.
TYPED_TEST(ModbusWriteTest, LegacySetTakesAnyEcho) {
    using F = TypeParam;
    const Words one{1};
    this->AwaitWrite(ModbusWriteArgs{1, 6, 16, 1, one.data()});
    this->m_codec->AwaitNothing();
    this->m_codec->AwaitSet(SetArgs{"", "", 1, "", 0, 16, 1, 6, "25"});
    const uint32_t dwBefore = this->m_codec->Answers();
    this->Feed(F::Framed("01 06 00 11 00 19"));
    EXPECT_EQ(dwBefore + 1, this->m_codec->Answers());
}

}  // namespace
}  // namespace zel
