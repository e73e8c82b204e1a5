// Polls, read-outs and sets of every device family through the exports.
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ApiFixture.h"

namespace zel::test {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes8 = std::vector<uint8_t>;

const char* const kRtuProfile =
    "[request]\nrequest_count=1\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n";

// Read-outs find a request by function code and start address.
const char* const kTwoRequestModbusProfile =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=2\n";

// The two-request YD/T 1363.3 profile of the worked example, and a set section.
const std::string kYdtProfile = std::string(kYdtExampleProfile) + kYdtSetSection;

std::vector<Bytes8> FrameBytes(const std::vector<zelsim::Frame>& frames) {
    std::vector<Bytes8> out;
    for (const auto& frame : frames) out.push_back(frame.bytes);
    return out;
}

Bytes8 Text(const std::string& text) { return Bytes8(text.begin(), text.end()); }

class Devices : public ApiTest {};

TEST_F(Devices, RoadOfOnePollByteForByte) {
    app.WriteProfile("rtu.ini", kRtuProfile);
    sim.AddModbusRtu(1).Holding(0, {0x000A, 0x0102});
    ASSERT_EQ(1, Init(1, "rtu.ini"));

    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    EXPECT_EQ((std::vector<Bytes8>{{0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}}), FrameBytes(sim.Received()));

    unsigned char data[8] = {};
    EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ((Bytes8{0x00, 0x0A, 0x01, 0x02}), Bytes8(data, data + 4));

    // The register address is a byte offset into the reply's data.
    std::memset(data, 0, sizeof(data));
    EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 2, 1, 3, data));
    EXPECT_EQ((Bytes8{0x01, 0x02, 0x00}), Bytes8(data, data + 3));

    // Past the reply's data there is nothing to hand out.
    std::memset(data, 0xEE, sizeof(data));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 4, 1, 3, data));
    EXPECT_EQ(Bytes8(8, 0xEE), Bytes8(data, data + 8));

    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 4, data));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 2, 0, 2, 3, data));
}

TEST_F(Devices, ModbusRtuSet) {
    sim.AddModbusRtu(1);
    ASSERT_EQ(1, Init(1, ""));
    EXPECT_EQ(0, DLL_ZelModbusDeviceSet(12345, 1, kIP, Port(), 1, 16, 1, 6, "25"));
    ASSERT_TRUE(sim.WaitForFrames(1, 5000));
    EXPECT_EQ((std::vector<Bytes8>{{0x01, 0x06, 0x00, 0x10, 0x00, 0x19, 0x49, 0xC5}}), FrameBytes(sim.Received()));

    // A value the codec refuses sends nothing.
    EXPECT_EQ(-1, DLL_ZelModbusDeviceSet(0, 1, kIP, Port(), 1, 16, 1, 6, "lots"));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceSet(0, 1, kIP, Port(), 1, 16, 1, 6, nullptr));
    EXPECT_EQ(1u, sim.Received().size());
    EXPECT_EQ(25, sim.Rtu(1).HoldingAt(16));
}

TEST_F(Devices, ModbusAsciiPollReadAndSet) {
    app.WriteProfile("asc.ini", kRtuProfile);
    sim.AddModbusAscii(1).Holding(0, {0x000A, 0x0102});
    ASSERT_EQ(1, Init(2, "asc.ini"));

    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(2, kIP, Port(), 1));
    EXPECT_EQ((std::vector<Bytes8>{Text(":010300000002FA\r\n")}), FrameBytes(sim.Received()));
    char text[16] = {};
    EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(2, kIP, Port(), 1, 0, 2, 3, text));
    EXPECT_STREQ("000A", text);

    sim.ClearReceived();
    EXPECT_EQ(0, DLL_ZelModbusDeviceSet(0, 2, kIP, Port(), 1, 16, 1, 6, "25"));
    ASSERT_TRUE(sim.WaitForFrames(1, 5000));
    EXPECT_EQ((std::vector<Bytes8>{Text(":010600100019D0\r\n")}), FrameBytes(sim.Received()));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceSet(0, 2, kIP, Port(), 1, 16, 1, 6, "x"));
}

TEST_F(Devices, YdtPollReadAndSet) {
    app.WriteProfile("dme3000.ini", kYdtProfile);
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
    ASSERT_EQ(1, Init(3, "dme3000.ini"));

    // -1 even after a complete poll.
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kIP, Port(), 1));
    EXPECT_EQ((std::vector<Bytes8>{Text("~210160420000FDB0\r"), Text("~21016044E00201FD36\r")}),
              FrameBytes(sim.Received()));

    const struct {
        const char* cmd;
        const char* value;
    } readouts[] = {{"cmd-UA", "1.000000"}, {"cmd-FQ", "258"}, {"cmd-ST", "1"}};
    for (const auto& r : readouts) {
        SCOPED_TRACE(r.cmd);
        char value[64] = {};
        EXPECT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kIP, Port(), 1, r.cmd, value));
        EXPECT_STREQ(r.value, value);
    }
    char value[64] = {};
    EXPECT_EQ(-1, DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kIP, Port(), 2, "cmd-UA", value));

    sim.ClearReceived();
    EXPECT_EQ(0, DLL_ZelMostDeviceSet(3, app.Path(), "dme3000.ini", kIP, Port(), 1, "set-on", 0, "01"));
    ASSERT_TRUE(sim.WaitForFrames(1, 5000));
    const auto frames = sim.Received();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ("~21016045E00201", AsText(frames[0].bytes).substr(0, 15));
    EXPECT_TRUE(frames[0].intact);
    const auto sets = sim.Ydt(1).Sets();
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ(0x45, sets[0].cid2);
    EXPECT_EQ("01", sets[0].info);
    // One INFO character is refused by the codec.
    EXPECT_EQ(-1, DLL_ZelMostDeviceSet(3, app.Path(), "dme3000.ini", kIP, Port(), 1, "set-on", 0, "1"));
}

// Nothing goes out that a device could not make sense of: a YD/T value
// longer than the frame's two characters, a set section without its header
// keys, the requests of a YD/T profile polled as Modbus (function 0). Each
// call logs once. A good frame sent after each row shows what reached the
// gateway, in order.
TEST_F(Devices, NothingIsSentThatTheValueOrProfileCannotMake) {
    app.WriteProfile("dme3000.ini", kYdtProfile);
    sim.AddYdtDevice(1, 0x60).Reply(0x45, 0x00, "");
    sim.AddModbusRtu(2);
    ASSERT_EQ(1, Init(3, "dme3000.ini"));
    ASSERT_EQ(1, Init(1, "dme3000.ini"));
    const auto setY = [&](const char* szSection, const char* szValue) {
        return DLL_ZelMostDeviceSet(3, app.Path(), "dme3000.ini", kIP, Port(), 1, szSection, 0, szValue);
    };
    const auto goodY = [&] { return setY("set-on", "01"); };
    const auto goodRtu = [&] { return DLL_ZelModbusDeviceSet(0, 1, kIP, Port(), 2, 16, 1, 6, "25"); };
    const struct {
        const char* what;
        std::function<int()> call;
        int want;
        const char* szLog;
        std::function<int()> good;
    } rows[] = {
        {"YD/T value of three characters", [&] { return setY("set-on", "123"); }, -1, "szValue=123 Error", goodY},
        {"command section as the set section", [&] { return setY("cmd-UA", "01"); }, -1,
         "Section cmd-UA lacks ver, cid1, cid2 or length", goodY},
        {"set section missing", [&] { return setY("set-none", "01"); }, -1,
         "Section set-none lacks ver, cid1, cid2 or length", goodY},
        {"YD/T profile polled as Modbus RTU", [&] { return DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 2); }, 0,
         "Section request1 lacks funccode", goodRtu},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        sim.ClearReceived();
        log.Clear();
        EXPECT_EQ(row.want, row.call());
        EXPECT_EQ(1u, log.Lines().size()) << "one line per call";
        EXPECT_EQ(1u, log.Count(row.szLog));
        EXPECT_EQ(0, row.good());
        ASSERT_TRUE(sim.WaitForFrames(1, 5000));
        const auto frames = sim.Received();
        EXPECT_EQ(1u, frames.size()) << "sent: " << Printable(frames[0].bytes);
    }
}

// A set is answered too (RTN 00 for YD/T, an echo for Modbus). That answer
// must neither replace the stored reply of the request polled last nor end
// the wait of the poll that follows, whose reply would then be filed under
// the request after it.
TEST_F(Devices, YdtSetAcknowledgementIsNotFiledAsAReading) {
    app.WriteProfile("dme3000.ini", kYdtProfile);
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "04");
    ASSERT_EQ(1, Init(3, "dme3000.ini"));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kIP, Port(), 1));

    const size_t nSent = sim.Sent().size();
    EXPECT_EQ(0, DLL_ZelMostDeviceSet(3, app.Path(), "dme3000.ini", kIP, Port(), 1, "set-on", 0, "01"));
    // Give the acknowledgement time to reach the library whatever the set waited for.
    Eventually([&] { return sim.Sent().size() != nSent; }, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char value[64] = {};
    EXPECT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kIP, Port(), 1, "cmd-ST", value));
    EXPECT_STREQ("0", value);
    EXPECT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kIP, Port(), 1, "cmd-UA", value));
    EXPECT_STREQ("1.000000", value);
}

TEST_F(Devices, ModbusSetEchoDoesNotShiftTheNextPoll) {
    // Two requests of the same shape: only pacing keeps their replies apart.
    // Register address 2 selects the second and, as a byte offset, its
    // second register.
    app.WriteProfile("rtu.ini",
                     "[request]\nrequest_count=2\n"
                     "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
                     "[request2]\nfunccode=3\nstartaddr=2\nregnum=2\n");
    sim.AddModbusRtu(1).Holding(0, {0x1111, 0x2222, 0x3333, 0x4444});
    zelsim::Faults slow;
    slow.delayMs = 100;
    sim.SetFaults(slow);
    ASSERT_EQ(1, Init(1, "rtu.ini"));

    EXPECT_EQ(0, DLL_ZelModbusDeviceSet(0, 1, kIP, Port(), 1, 50, 1, 6, "7"));
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    uint8_t data[4] = {};
    ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ((Bytes8{0x11, 0x11, 0x22, 0x22}), Bytes8(data, data + 4));
    ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 2, 1, 3, data));
    EXPECT_EQ((Bytes8{0x44, 0x44}), Bytes8(data, data + 2));
    EXPECT_EQ(7, sim.Rtu(1).HoldingAt(50));
}

TEST_F(Devices, DigitalIoPollReadAndSet) {
    sim.AddDio(1, "0F00");
    ASSERT_EQ(1, Init(3, "icpdas.ini"));

    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "icpdas.ini", kIP, Port(), 1));
    EXPECT_EQ((std::vector<Bytes8>{Text("@01\r")}), FrameBytes(sim.Received()));
    char status[8] = {};
    EXPECT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, "icpdas.ini", kIP, Port(), 1, "", status));
    EXPECT_STREQ("0F00", status);

    sim.ClearReceived();
    EXPECT_EQ(0, DLL_ZelMostDeviceSet(3, app.Path(), "icpdas.ini", kIP, Port(), 1, "", 2, "1"));
    ASSERT_TRUE(sim.WaitForFrames(1, 5000));
    EXPECT_EQ((std::vector<Bytes8>{Text("#011201\r")}), FrameBytes(sim.Received()));
    // Address 100 is outside the module range: refused, nothing sent.
    EXPECT_EQ(-1, DLL_ZelMostDeviceSet(3, app.Path(), "icpdas.ini", kIP, Port(), 100, "", 2, "1"));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "icpdas.ini", kIP, Port(), 100));
    EXPECT_EQ(1u, sim.Received().size());
}

TEST_F(Devices, ProfileNamesWithoutACodecSendNothing) {
    for (const char* name : {"paradigmups.ini", "scantak_3c.ini", "santak_shiwei.ini"}) {
        SCOPED_TRACE(name);
        app.WriteProfile(name, kYdtProfile);
        ASSERT_EQ(1, Init(3, name));
        EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, name, kIP, Port(), 1));
        char value[64] = {};
        EXPECT_EQ(-1, DLL_ZelMostDeviceResponseData(app.Path(), 3, name, kIP, Port(), 1, "cmd-UA", value));
        EXPECT_EQ(0, DLL_ZelMostDeviceSet(3, app.Path(), name, kIP, Port(), 1, "set-on", 0, "01"));
    }
    EXPECT_EQ(0u, sim.Received().size());
}

TEST_F(Devices, StoredProfileNameSelectsYdtOnATypeOneChannel) {
    app.WriteProfile("UpsUH11.ini", kYdtProfile);
    // The set reads its section from the profile named in the call.
    app.WriteProfile("whatever.ini", kYdtProfile);
    ASSERT_EQ(1, Init(1, "UpsUH11.ini"));
    // The type 1 lookup ignores the name given; the channel's own name decides.
    EXPECT_EQ(0, DLL_ZelMostDeviceSet(1, app.Path(), "whatever.ini", kIP, Port(), 1, "set-on", 0, "01"));
    ASSERT_TRUE(sim.WaitForFrames(1, 5000));
    EXPECT_EQ("~21016045E00201", AsText(sim.Received()[0].bytes).substr(0, 15));
    // Names tested before the stored one still win.
    EXPECT_EQ(0, DLL_ZelMostDeviceSet(1, app.Path(), "paradigmups.ini", kIP, Port(), 1, "set-on", 0, "01"));
    EXPECT_EQ(1u, sim.Received().size());
}

TEST_F(Devices, ModbusExportsAndOtherDeviceTypes) {
    ASSERT_EQ(1, Init(3, ""));
    // Found (an empty profile name), but no Modbus codec serves type 3.
    EXPECT_EQ(-1, DLL_ZelModbusDeviceRequestData(3, kIP, Port(), 1));
    EXPECT_EQ(0, DLL_ZelModbusDeviceSet(0, 3, kIP, Port(), 1, 16, 1, 6, "25"));
    unsigned char data[4];
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(3, kIP, Port(), 1, 0, 2, 3, data));
    UnInit(3, "");
    ASSERT_EQ(1, Init(3, "named.ini"));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceSet(0, 3, kIP, Port(), 1, 16, 1, 6, "25"));
    EXPECT_EQ(0u, sim.Received().size());

    // A profile without requests polls nothing and still reports the poll done.
    ASSERT_EQ(1, Init(1, "missing.ini"));
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceRequestData(7, kIP, Port(), 1));
    EXPECT_EQ(0u, sim.Received().size());
}

TEST_F(Devices, NullPointersAreRefused) {
    app.WriteProfile("dme3000.ini", kYdtProfile);
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
    ASSERT_EQ(1, Init(3, "dme3000.ini"));
    ASSERT_EQ(1, Init(1, ""));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kIP, Port(), 1));
    char value[64] = {};
    EXPECT_EQ(-1, DLL_ZelMostDeviceResponseData(nullptr, 3, "dme3000.ini", kIP, Port(), 1, "cmd-UA", value));
    EXPECT_EQ(-1, DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kIP, Port(), 1, nullptr, value));
    EXPECT_EQ(-1, DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kIP, Port(), 1, "cmd-UA", nullptr));
    EXPECT_EQ(-1, DLL_ZelMostDeviceResponseData(app.Path(), 3, nullptr, kIP, Port(), 1, "cmd-UA", value));
    EXPECT_EQ(-1, DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", nullptr, Port(), 1, "cmd-UA", value));
    EXPECT_EQ(-1, DLL_ZelMostDeviceSet(3, nullptr, "dme3000.ini", kIP, Port(), 1, "set-on", 0, "01"));
    EXPECT_EQ(-1, DLL_ZelMostDeviceSet(3, app.Path(), "dme3000.ini", kIP, Port(), 1, nullptr, 0, "01"));
    EXPECT_EQ(-1, DLL_ZelMostDeviceSet(3, app.Path(), "dme3000.ini", kIP, Port(), 1, "set-on", 0, nullptr));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, nullptr, kIP, Port(), 1));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceRequestData(1, nullptr, Port(), 1));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, nullptr));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceSet(0, 1, nullptr, Port(), 1, 16, 1, 6, "25"));
    // The channel still answers.
    EXPECT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kIP, Port(), 1, "cmd-UA", value));
    EXPECT_STREQ("1.000000", value);
}

TEST_F(Devices, ProfileEditsTakeEffectAtTheNextConnect) {
    app.WriteProfile("rtu.ini", kRtuProfile);
    sim.AddModbusRtu(1).Holding(0, {0x000A, 0x0102}).Inputs(0, {0x1111, 0x2222});
    ASSERT_EQ(1, Init(1, "rtu.ini"));
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));

    app.WriteProfile("rtu.ini", "[request]\nrequest_count=1\n[request1]\nfunccode=4\nstartaddr=0\nregnum=2\n");
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    ASSERT_EQ(2u, sim.Received().size());
    EXPECT_EQ(sim.Received()[0].bytes, sim.Received()[1].bytes);
    unsigned char data[4] = {};
    EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));

    ASSERT_EQ(1, DLL_ZelDisConnection(app.Path(), 1, "", kIP, Port()));
    ASSERT_EQ(1, DLL_ZelReConnection(app.Path(), 1, "", kIP, Port()));
    // Read again at the connect: the old request is gone, the new one not yet answered.
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 4, data));
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    const auto frames = sim.Received();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ((Bytes8{0x01, 0x04, 0x00, 0x00, 0x00, 0x02}), Bytes8(frames[2].bytes.begin(), frames[2].bytes.begin() + 6));
    EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 4, data));
    EXPECT_EQ((Bytes8{0x11, 0x11, 0x22, 0x22}), Bytes8(data, data + 4));
}

TEST_F(Devices, SilentDeviceCostsTheFullWaitPerRequest) {
    app.WriteProfile("rtu.ini", kRtuProfile);
    zelsim::Faults silent;
    silent.silent = true;
    sim.AddModbusRtu(1).Faults(silent);
    ASSERT_EQ(1, Init(1, "rtu.ini"));

    const auto start = Clock::now();
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_GE(waited, 1900);
    EXPECT_EQ(1u, sim.Received().size());
    unsigned char data[4];
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));

    // The poll signalled the event itself: the next one sends again. Its
    // answer could be the late reply of the one before and is refused; the
    // poll after it reads.
    sim.Rtu(1).ClearFaults();
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    EXPECT_EQ(2u, sim.Received().size());
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
}

// Replies cut into pieces: each request waits for the whole of its reply, so
// every reply is filed under its own request.
TEST_F(Devices, SplitRepliesAreFiledUnderTheirRequests) {
    zelsim::Faults split;
    split.splitBytes = 3;
    split.splitDelayMs = 40;
    struct Case {
        const char* what;
        int type;
    } cases[] = {{"Modbus RTU", 1}, {"Modbus ASCII", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sim.ClearReceived();
        app.WriteProfile("two.ini", kTwoRequestModbusProfile);
        auto device = c.type == 1 ? sim.AddModbusRtu(1) : sim.AddModbusAscii(1);
        device.Holding(0, {0x000A, 0x0102}).Inputs(0, {0x1111, 0x2222}).Faults(split);
        ASSERT_EQ(1, Init(c.type, "two.ini"));

        EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(c.type, kIP, Port(), 1));
        const auto received = sim.Received();
        ASSERT_EQ(2u, received.size());
        // The second request went out only after the last piece of the first reply.
        const size_t firstReplyPieces = c.type == 1 ? 3 : 7;  // 9 bytes, 19 characters
        const auto sent = sim.Sent();
        ASSERT_GT(sent.size(), firstReplyPieces);
        EXPECT_LE(static_cast<int32_t>(sent[firstReplyPieces - 1].tick - received[1].tick), 0);

        if (c.type == 1) {
            unsigned char data[4] = {};
            EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
            EXPECT_EQ((Bytes8{0x00, 0x0A, 0x01, 0x02}), Bytes8(data, data + 4));
            EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 4, data));
            EXPECT_EQ((Bytes8{0x11, 0x11, 0x22, 0x22}), Bytes8(data, data + 4));
        } else {
            char text[16] = {};
            EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(2, kIP, Port(), 1, 0, 2, 3, text));
            EXPECT_STREQ("000A", text);
            std::memset(text, 0, sizeof(text));
            EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(2, kIP, Port(), 1, 0, 2, 4, text));
            EXPECT_STREQ("1111", text);
        }
        UnInit(c.type, "two.ini");
    }
}

}  // namespace
}  // namespace zel::test
