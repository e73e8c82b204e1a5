// The checked Modbus write through the exports, against the simulated
// gateway: a success only when the device confirmed the write, what it
// wrote read back after a poll, and a reason for every failure.
#include <string>
#include <vector>

#include "ApiFixture.h"

namespace zel::test {
namespace {

using Words = std::vector<unsigned short>;

// Registers from 3000 on and coils from 100 on, as a meter maps them; a
// block from 0 for the legacy read-out, whose register address is a byte
// offset into the reply.
const char* const kProfile =
    "[request]\nrequest_count=3\n"
    "[request1]\nfunccode=3\nstartaddr=3000\nregnum=10\n"
    "[request2]\nfunccode=1\nstartaddr=100\nregnum=20\n"
    "[request3]\nfunccode=4\nstartaddr=0\nregnum=2\n";

class ModbusWriteTest : public ApiTest {
protected:
    void TearDown() override {
        DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 2000);
        ApiTest::TearDown();
    }

    // A device of the framing at the address, its map zero, its channel open.
    zelsim::ModbusDevice Open(int iDeviceType, int iAddr) {
        app.WriteProfile("meter.ini", kProfile);
        zelsim::ModbusDevice device = AddModbus(iDeviceType, iAddr);
        device.Holding(0, Words(123, 0)).Holding(3000, Words(10, 0)).Inputs(0, {0x0102, 0x0304});
        device.Coils(100, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(1, Init(iDeviceType, "meter.ini"));
        return device;
    }

    int Write(int iDeviceType, int iAddr, int iFuncCode, int iFirst, const Words& values, int* piException) {
        return DLL_ZelModbusWrite(iDeviceType, kIP, Port(), iAddr, iFuncCode, iFirst,
                                  static_cast<int>(values.size()), values.data(), piException);
    }

    int Read(int iDeviceType, int iAddr, int iFuncCode, int iFirst, int iCount, Words& values) {
        values.assign(static_cast<size_t>(iCount), 0xEEEE);
        return DLL_ZelModbusReadRegisters(iDeviceType, kIP, Port(), iAddr, iFuncCode, iFirst, iCount, values.data(),
                                          nullptr);
    }
};

// Device type and address: the lowest address and the highest one a device
// may have, for both framings.
class ModbusWriteEach : public ModbusWriteTest, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// Each function code, and the longest frames (123 registers, 1968 coils):
// confirmed, then read back by register number after a poll.
TEST_P(ModbusWriteEach, WrittenValuesAreConfirmedAndReadBackAfterAPoll) {
    const auto [type, addr] = GetParam();
    zelsim::ModbusDevice device = Open(type, addr);
    Words longest(123);
    for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<unsigned short>(0x0101 * i + 7);
    const struct {
        int fc, first;
        Words values;
        int readFc;  // 0: more than a reply to a poll holds, read from the device itself
    } writes[] = {
        {6, 3002, {0xBEEF}, 3},
        {16, 3005, {1, 0x8000, 0xFFFF, 42}, 3},
        {16, 0, longest, 0},
        {5, 101, {1}, 1},
        {5, 119, {1}, 1},
        {5, 101, {0}, 1},
        {15, 107, {1, 0, 1, 1, 0, 1, 1, 1, 0, 1}, 1},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(testing::Message() << "fc " << w.fc << " at " << w.first);
        int iException = -1;
        ASSERT_EQ(ZEL_OK, Write(type, addr, w.fc, w.first, w.values, &iException)) << LastErrorText();
        EXPECT_EQ(0, iException);
        if (w.readFc == 0) {
            for (size_t i = 0; i < w.values.size(); ++i)
                ASSERT_EQ(w.values[i], device.HoldingAt(static_cast<uint16_t>(w.first + i))) << "register " << i;
            continue;
        }
        ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(type, kIP, Port(), addr));
        Words got;
        const int n = static_cast<int>(w.values.size());
        ASSERT_EQ(n, Read(type, addr, w.readFc, w.first, n, got)) << LastErrorText();
        EXPECT_EQ(w.values, got);
    }
    // The coils around the ones written are as they were.
    Words coils;
    ASSERT_EQ(20, Read(type, addr, 1, 100, 20, coils)) << LastErrorText();
    EXPECT_EQ((Words{0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1}), coils);

    // The most coils one write takes.
    Words many(1968);
    for (size_t i = 0; i < many.size(); ++i) many[i] = (i % 3 == 0 || i == many.size() - 1) ? 1 : 0;
    ASSERT_EQ(ZEL_OK, Write(type, addr, 15, 200, many, nullptr)) << LastErrorText();
    for (size_t i = 0; i < many.size(); ++i) {
        ASSERT_EQ(many[i] != 0, device.CoilAt(static_cast<uint16_t>(200 + i))) << "coil " << i;
    }

    // The legacy read-out and the checked one see the same poll of this
    // address.
    unsigned char bytes[8] = {};
    ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(type, kIP, Port(), addr, 0, 2, 4, bytes));
    const std::string want = type != 2 ? std::string("\x01\x02\x03\x04", 4) : std::string("0102");
    EXPECT_EQ(want, std::string(reinterpret_cast<char*>(bytes), want.size()));
}

// The write's echo is the device's word, not data: until the next poll the
// read-out hands out what that poll got.
TEST_P(ModbusWriteEach, AcknowledgementIsNeverFiledAsData) {
    const auto [type, addr] = GetParam();
    Open(type, addr);
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(type, kIP, Port(), addr));
    ASSERT_EQ(ZEL_OK, Write(type, addr, 16, 3000, {7, 8}, nullptr)) << LastErrorText();
    ASSERT_EQ(ZEL_OK, Write(type, addr, 6, 3002, {9}, nullptr)) << LastErrorText();
    Words got;
    ASSERT_EQ(3, Read(type, addr, 3, 3000, 3, got)) << LastErrorText();
    EXPECT_EQ((Words{0, 0, 0}), got);
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(type, kIP, Port(), addr));
    ASSERT_EQ(3, Read(type, addr, 3, 3000, 3, got)) << LastErrorText();
    EXPECT_EQ((Words{7, 8, 9}), got);
}

// The device's exception, for a register it does not have and for a device
// that refuses everything, with or without room for the code.
TEST_P(ModbusWriteEach, ExceptionReplyGivesItsCode) {
    const auto [type, addr] = GetParam();
    zelsim::ModbusDevice device = Open(type, addr);
    device.Size(zelsim::ModbusTable::Holding, 3010);
    int iException = 0;
    EXPECT_EQ(ZEL_E_EXCEPTION, Write(type, addr, 16, 3008, {1, 2, 3}, &iException));
    EXPECT_EQ(2, iException);
    EXPECT_EQ(FormatText("device %d answered the write of register 3008 (fc 16) with exception 2", addr),
              LastErrorText());

    zelsim::Faults busy;
    busy.exceptionCode = 6;
    device.Faults(busy);
    EXPECT_EQ(ZEL_E_EXCEPTION, Write(type, addr, 5, 100, {1}, &iException));
    EXPECT_EQ(6, iException);
    EXPECT_EQ(ZEL_E_EXCEPTION, Write(type, addr, 6, 3000, {1}, nullptr));
    device.ClearFaults();
    EXPECT_EQ(ZEL_OK, Write(type, addr, 6, 3000, {1}, &iException)) << LastErrorText();
    EXPECT_EQ(0, iException);
}

// Nothing comes back: no answer, and a dead link says so.
TEST_P(ModbusWriteEach, SilentDeviceGivesNoAnswer) {
    const auto [type, addr] = GetParam();
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 100));
    zelsim::ModbusDevice device = Open(type, addr);
    zelsim::Faults silent;
    silent.silent = true;
    device.Faults(silent);
    int iException = -1;
    EXPECT_EQ(ZEL_E_NO_ANSWER, Write(type, addr, 6, 3000, {5}, &iException));
    EXPECT_EQ(0, iException);
    EXPECT_EQ(FormatText("device %d: no valid answer to the write of register 3000 (fc 6)", addr), LastErrorText());
    EXPECT_EQ(ZEL_E_NO_ANSWER, Write(type, addr, 16, 3000, {5, 6}, nullptr));

    ASSERT_EQ(1, DLL_ZelDisConnection("", type, "meter.ini", kIP, Port()));
    EXPECT_EQ(ZEL_E_LINK, Write(type, addr, 6, 3000, {5}, nullptr));
    EXPECT_EQ(FormatText("link to 127.0.0.1:%d is down", Port()), LastErrorText());
}

INSTANTIATE_TEST_SUITE_P(Modbus, ModbusWriteEach,
                         ::testing::Combine(::testing::Values(1, 2, 4), ::testing::Values(1, 247)),
                         [](const auto& info) {
                             return std::string(FramingName(std::get<0>(info.param))) + "At" +
                                    std::to_string(std::get<1>(info.param));
                         });

// What no frame can carry, or no write means, is refused before anything is
// sent: the device keeps its values.
TEST_F(ModbusWriteTest, RefusedAndInvalidWritesSendNothing) {
    zelsim::ModbusDevice device = Open(1, 5);
    device.Holding(3000, {77});
    const unsigned short one = 1;
    const unsigned short two[] = {2};
    const unsigned short wide[] = {1, 0, 0x100};
    const struct {
        int type, addr, fc, first, count;
        const unsigned short* values;
        int result;
        const char* why;
    } cases[] = {
        {1, 5, 5, 100, 1, two, ZEL_E_REFUSED, "coil 100: value 2 is not 0 or 1"},
        {1, 5, 15, 100, 3, wide, ZEL_E_REFUSED, "coil 102: value 256 is not 0 or 1"},
        {1, 5, 3, 3000, 1, &one, ZEL_E_ARGUMENT, "function code 3 writes nothing"},
        {1, 5, 6, 3000, 2, &one, ZEL_E_ARGUMENT, "register 3000, count 2: out of range for fc 6"},
        {1, 5, 5, 100, 0, &one, ZEL_E_ARGUMENT, "register 100, count 0: out of range for fc 5"},
        {1, 5, 16, 0, 124, &one, ZEL_E_ARGUMENT, "register 0, count 124: out of range for fc 16"},
        {1, 5, 15, 0, 1969, &one, ZEL_E_ARGUMENT, "register 0, count 1969: out of range for fc 15"},
        {1, 5, 16, 65535, 2, &one, ZEL_E_ARGUMENT, "register 65535, count 2: out of range for fc 16"},
        {1, 5, 6, -1, 1, &one, ZEL_E_ARGUMENT, "register -1, count 1: out of range for fc 6"},
        {1, 5, 6, 3000, 1, nullptr, ZEL_E_ARGUMENT, "register 3000, count 1: out of range for fc 6"},
        {1, 0, 6, 3000, 1, &one, ZEL_E_ARGUMENT, "device address 0 outside 1 to 247"},
        {1, 248, 6, 3000, 1, &one, ZEL_E_ARGUMENT, "device address 248 outside 1 to 247"},
        {3, 5, 6, 3000, 1, &one, ZEL_E_ARGUMENT, "device type 3 writes no registers"},
        {2, 5, 6, 3000, 1, &one, ZEL_E_NO_CHANNEL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why ? c.why : "no channel");
        int iException = -1;
        EXPECT_EQ(c.result, DLL_ZelModbusWrite(c.type, kIP, Port(), c.addr, c.fc, c.first, c.count, c.values,
                                               &iException));
        EXPECT_EQ(0, iException);
        if (c.why) {
            EXPECT_EQ(c.why, LastErrorText());
        }
    }
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelModbusWrite(1, nullptr, Port(), 5, 6, 3000, 1, &one, nullptr));
    EXPECT_EQ(77, device.HoldingAt(3000));
    EXPECT_FALSE(device.CoilAt(100));
}

// The legacy set is unchanged beside it: its result does not depend on the
// device's answer.
TEST_F(ModbusWriteTest, LegacySetKeepsItsResult) {
    zelsim::ModbusDevice device = Open(1, 5);
    device.Size(zelsim::ModbusTable::Holding, 3010);
    EXPECT_EQ(0, DLL_ZelModbusDeviceSet(0, 1, kIP, Port(), 5, 3001, 1, 6, "321"));
    EXPECT_EQ(321, device.HoldingAt(3001));
    EXPECT_EQ(0, DLL_ZelModbusDeviceSet(0, 1, kIP, Port(), 5, 4000, 1, 6, "1"));
    EXPECT_EQ(ZEL_OK, DLL_ZelModbusWrite(1, kIP, Port(), 5, 6, 3001, 1, Words{654}.data(), nullptr))
        << LastErrorText();
    EXPECT_EQ(654, device.HoldingAt(3001));
}

}  // namespace
}  // namespace zel::test
