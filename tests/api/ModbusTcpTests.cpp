// Device type 4 through the exports against zelsim speaking Modbus TCP: the
// frames on the wire, the legacy calls, and late and repeated replies that
// are never filed under another request and slow nothing down.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "ApiFixture.h"

namespace zel::test {
namespace {

using Bytes8 = std::vector<unsigned char>;
using Words = std::vector<unsigned short>;

const char* const kMeterProfile =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=1\nstartaddr=0\nregnum=4\n";

class ModbusTcp : public ApiTest {
protected:
    void TearDown() override {
        DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 2000);
        ApiTest::TearDown();
    }

    // The meter at address 1 behind a Modbus TCP port, its channel open.
    zelsim::ModbusDevice OpenMeter() {
        app.WriteProfile("meter.ini", kMeterProfile);
        zelsim::ModbusDevice meter = AddModbus(4, 1);
        meter.Holding(0, {0x000A, 0x0102}).Coils(0, {1, 0, 1, 1});
        EXPECT_EQ(1, Init(4, "meter.ini"));
        return meter;
    }
    int Poll() { return DLL_ZelModbusDeviceRequestData(4, kIP, Port(), 1); }
    // Holding registers 0 and 1 by the checked read-out; empty when refused.
    Words ReadHolding() {
        Words values(2, 0xEEEE);
        if (DLL_ZelModbusReadRegisters(4, kIP, Port(), 1, 3, 0, 2, values.data(), nullptr) != 2) return {};
        return values;
    }
    ZelDeviceReport Report() {
        ZelDeviceReport report{};
        report.cbSize = sizeof report;
        EXPECT_EQ(ZEL_OK, DLL_ZelGetDeviceReport(4, nullptr, kIP, Port(), 1, &report)) << LastErrorText();
        return report;
    }
};

// Every request in MBAP framing, each under a number of its own; the legacy
// read-out hands out the register bytes as type 1 does; the set is obeyed.
TEST_F(ModbusTcp, LegacyPollReadOutAndSet) {
    zelsim::ModbusDevice meter = OpenMeter();
    ASSERT_EQ(0, Poll());
    ASSERT_EQ(0, Poll());
    const std::vector<zelsim::Frame> frames = sim.Received();
    ASSERT_EQ(4u, frames.size());
    const Bytes8 bodies[] = {{0, 0, 0, 6, 1, 3, 0, 0, 0, 2}, {0, 0, 0, 6, 1, 1, 0, 0, 0, 4}};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zelsim::Protocol::ModbusTcp, frames[i].protocol);
        ASSERT_EQ(12u, frames[i].bytes.size());
        EXPECT_EQ(bodies[i % 2], Bytes8(frames[i].bytes.begin() + 2, frames[i].bytes.end()));
        if (i > 0) {
            const int before = frames[i - 1].bytes[0] << 8 | frames[i - 1].bytes[1];
            EXPECT_EQ((before + 1) & 0xFFFF, frames[i].bytes[0] << 8 | frames[i].bytes[1]) << "numbers count up";
        }
    }
    unsigned char data[8];
    std::fill(std::begin(data), std::end(data), 0xEE);
    ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(4, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ((Bytes8{0x00, 0x0A, 0x01, 0x02, 0xEE}), Bytes8(data, data + 5));
    std::fill(std::begin(data), std::end(data), 0xEE);
    ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(4, kIP, Port(), 1, 0, 1, 1, data));
    EXPECT_EQ((Bytes8{0x0D, 0xEE}), Bytes8(data, data + 2));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(4, kIP, Port(), 2, 0, 2, 3, data)) << "device 2 was never polled";

    EXPECT_EQ(0, DLL_ZelModbusDeviceSet(0, 4, kIP, Port(), 1, 16, 1, 6, "25"));
    ASSERT_TRUE(Eventually([&] { return meter.HoldingAt(16) == 25; }, 5000));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceSet(0, 4, kIP, Port(), 1, 16, 1, 6, "lots"));
}

// The channel is found by device type, gateway and port, whatever profile
// a call names, and comes back after a disconnection.
TEST_F(ModbusTcp, ChannelKeyAndConnectionLife) {
    OpenMeter();
    EXPECT_EQ(1, DLL_ZelInit(app.Path(), 4, "other.ini", kIP, Port())) << "a second channel was opened";
    ExpectConnections(1);
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 4, "any.ini", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "meter.ini", kIP, Port())) << "type 1 has no channel here";
    EXPECT_EQ(-1, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));

    ASSERT_EQ(1, DLL_ZelDisConnection(app.Path(), 4, "meter.ini", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 4, "meter.ini", kIP, Port()));
    EXPECT_EQ(ZEL_E_LINK, DLL_ZelModbusWrite(4, kIP, Port(), 1, 6, 3, 1, Words{7}.data(), nullptr));
    ASSERT_EQ(1, DLL_ZelReConnection(app.Path(), 4, "meter.ini", kIP, Port()));
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 4, "meter.ini", kIP, Port()));
    ASSERT_EQ(0, Poll());
    EXPECT_EQ((Words{0x000A, 0x0102}), ReadHolding()) << LastErrorText();
}

// The device answers each request late, after its wait: the reply of one
// poll comes while the next waits for its own. Every value read is the one
// its own request was answered with, and the poll after a late reply is
// sent at once and answered.
TEST_F(ModbusTcp, LateRepliesAreNeverFiledForTheNextPoll) {
    zelsim::ModbusDevice meter = OpenMeter();
    zelsim::Faults slow;
    // Both replies come within the two waits in which the line still owes
    // them (with a margin for a loaded machine), so both count as late.
    slow.delayMs = 500;
    meter.Faults(slow);
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 400));
    ASSERT_EQ(0, Poll());
    // The device has answered both requests with the first values; what it
    // answers from now on has the second.
    ASSERT_TRUE(sim.WaitForFrames(2, 5000));
    meter.Holding(0, {0x0B0B, 0x0C0C});
    EXPECT_EQ(Words{}, ReadHolding());
    EXPECT_EQ(ZEL_E_NO_ANSWER, DLL_ZelModbusReadRegisters(4, kIP, Port(), 1, 3, 0, 2, Words(2).data(), nullptr));

    // Long enough for the answer to come behind the late replies.
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 10000));
    ASSERT_EQ(0, Poll());
    EXPECT_EQ((Words{0x0B0B, 0x0C0C}), ReadHolding()) << LastErrorText();
    unsigned char data[4] = {};
    ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(4, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ((Bytes8{0x0B, 0x0B, 0x0C, 0x0C}), Bytes8(data, data + 4));
    ZelDeviceReport report = Report();
    EXPECT_EQ(2u, report.dwLate) << "each late reply is counted";
    EXPECT_EQ(2u, report.dwLatestAnswered) << "an answer was refused after a late reply";
    EXPECT_EQ(0u, report.dwOutOfStep);

    meter.ClearFaults();
    meter.Holding(0, {0x0D0D, 0x0E0E});
    ASSERT_EQ(0, Poll());
    EXPECT_EQ((Words{0x0D0D, 0x0E0E}), ReadHolding()) << LastErrorText();
    report = Report();
    EXPECT_EQ(2u, report.dwLatestAnswered);
    EXPECT_EQ(2u, report.dwTimeouts);
}

// A device that sends each reply twice: the copy is dropped and counted,
// round after round, and never stands for the next poll's answer.
TEST_F(ModbusTcp, RepeatedRepliesAreCountedAndNeverFiled) {
    zelsim::ModbusDevice meter = OpenMeter();
    zelsim::Faults twice;
    twice.twice = true;
    meter.Faults(twice);
    for (unsigned short value = 1; value <= 5; ++value) {
        SCOPED_TRACE(value);
        meter.Holding(0, {value, static_cast<unsigned short>(value + 100)});
        ASSERT_EQ(0, Poll());
        EXPECT_EQ((Words{value, static_cast<unsigned short>(value + 100)}), ReadHolding()) << LastErrorText();
        EXPECT_EQ(2u, Report().dwLatestAnswered);
    }
    ASSERT_TRUE(Eventually([&] { return Report().dwCopies == 10; }, 5000)) << Report().dwCopies;
    const ZelDeviceReport report = Report();
    EXPECT_EQ(0u, report.dwTimeouts);
    EXPECT_EQ(0u, report.dwLate);
    EXPECT_EQ(0u, report.dwOutOfStep);
}

// The wire's faults as zelsim plays them over Modbus TCP: what arrives in
// pieces or among garbage is read; a reply cut short is counted as a damaged
// one and never read; an exception is the device's word.
TEST_F(ModbusTcp, WireFaults) {
    struct Row {
        const char* name;
        void (*set)(zelsim::Faults&);
        int result;  // of the checked read-out after one poll
        unsigned checksumErrors;
        int lastCode;
    };
    const Row rows[] = {
        {"one byte a piece", [](zelsim::Faults& f) { f.splitBytes = 1; }, 2, 0, -1},
        {"pieces with pauses",
         [](zelsim::Faults& f) {
             f.splitBytes = 5;
             f.splitDelayMs = 3;
         },
         2, 0, -1},
        {"garbage before", [](zelsim::Faults& f) { f.garbage = zelsim::GarbageMode::Before; }, 2, 0, -1},
        {"garbage after", [](zelsim::Faults& f) { f.garbage = zelsim::GarbageMode::After; }, 2, 0, -1},
        {"cut short", [](zelsim::Faults& f) { f.corrupt = true; }, ZEL_E_NO_ANSWER, 2, -1},
        {"exception", [](zelsim::Faults& f) { f.exceptionCode = 4; }, ZEL_E_EXCEPTION, 0, 4},
    };
    zelsim::ModbusDevice meter = OpenMeter();
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 300));
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        zelsim::Faults faults;
        r.set(faults);
        meter.Faults(faults);
        const unsigned checksumBefore = Report().dwChecksumErrors;
        ASSERT_EQ(0, Poll());
        Words values(2, 0xEEEE);
        EXPECT_EQ(r.result, DLL_ZelModbusReadRegisters(4, kIP, Port(), 1, 3, 0, 2, values.data(), nullptr))
            << LastErrorText();
        if (r.result == 2) {
            EXPECT_EQ((Words{0x000A, 0x0102}), values);
        }
        const ZelDeviceReport report = Report();
        EXPECT_EQ(r.checksumErrors, report.dwChecksumErrors - checksumBefore);
        EXPECT_EQ(r.lastCode, report.iLastCode);
        // What a fault leaves on the line settles before the next row.
        meter.ClearFaults();
        ASSERT_TRUE(Eventually(
            [&] {
                Poll();
                return ReadHolding() == Words{0x000A, 0x0102};
            },
            5000));
    }
}

// A type-4 profile is a Modbus profile: checked as types 1 and 2 check it.
TEST_F(ModbusTcp, ProfilesAreCheckedAsModbusProfiles) {
    app.WriteProfile("meter.ini", kMeterProfile);
    app.WriteProfile("ups.ini", "[request]\nrequest_count=1\nprotocol=YDT1363\n"
                                "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n");
    char report[512] = "x";
    EXPECT_EQ(0, DLL_ZelCheckProfile(app.Path(), "meter.ini", 4, report, sizeof report)) << report;
    EXPECT_STREQ("", report);
    EXPECT_EQ(1, DLL_ZelCheckProfile(app.Path(), "ups.ini", 4, report, sizeof report));
    EXPECT_NE(nullptr, std::strstr(report, "is not read for device type 4, which is Modbus TCP")) << report;
}

}  // namespace
}  // namespace zel::test
