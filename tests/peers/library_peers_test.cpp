// The library's Modbus exports against peers written by others: libmodbus
// RTU slaves behind a socat gateway (straight, or on a paced 9600 baud line
// whose replies come in many small pieces), and pymodbus servers with RTU and
// ASCII framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "LibraryChannel.h"
#include "PeerHarness.h"
#include "support/TestSupport.h"
#include "zelvane.h"

namespace zel::peers {

namespace {

using zel::test::Hex;

// Three requests: holding and input registers, and one the devices do not
// have, which they answer with an exception.
const char* const kProfile =
    "[request]\nrequest_count=3\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=3\n"
    "[request3]\nfunccode=3\nstartaddr=40\nregnum=1\n";

// The first request of kProfile alone, for the tests that poll an address nobody serves: a single
// request goes unanswered, and no exception reply comes into play.
const char* const kOneRequestProfile =
    "[request]\nrequest_count=1\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n";

// ------------------------------------------- libmodbus behind socat

enum class Line { Direct, Paced };

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace that
// declares Line; without it a failing parameter would be shown as raw bytes.
void PrintTo(Line line, std::ostream* out)
{
    *out << (line == Line::Direct ? "socat pty pair" : "paced line at 9600 baud");
}

// Separate from PrintTo because GoogleTest takes no spaces in a test name. The suffix ends up as
// in Lines/LibraryRtuSlaveTest.SetReachesTheDeviceAndReadsBack/Paced9600.
std::string LineName(const ::testing::TestParamInfo<Line>& info)
{
    return info.param == Line::Direct ? "SocatPtyPair" : "Paced9600";
}

// Runs each test once per kind of line. The peer is not a member: a test starts its own and
// declares the Channel after it, so the channel is destroyed first, while the gateway still
// listens.
class LibraryRtuSlaveTest : public ::testing::TestWithParam<Line> {
protected:
    void SetUp() override
    {
        zel::test::InitSockets();
        app.WriteProfile("rtu.ini", kProfile);
        app.WriteProfile("one.ini", kOneRequestProfile);
    }

    // Leaves baud at its default of 9600, which the name Paced9600 relies on. With one device and
    // no pacing the slave sits on a plain socat pty pair. 258 is 0x0102, so swapped bytes would
    // show up as 513.
    RtuSlaveBehindGateway StartPeer()
    {
        RtuSlaveBehindGateway::Options options;
        options.devices = {DeviceAt(1, {10, 258}, {5, 6, 7})};
        options.paced = GetParam() == Line::Paced;
        return RtuSlaveBehindGateway::Start(options);
    }

    // Each entry gives a label, start, count, function code and the device's register block from
    // 0. The block is the source of the expected value, not the value itself: the second entry
    // asks for one register but still lists both.
    const std::vector<Readout> readouts = {
        {"holding registers", 0, 2, 3, {10, 258}},
        {"register address as byte offset", 2, 1, 3, {10, 258}},
        {"input registers", 0, 3, 4, {5, 6, 7}},
    };

    // Declared before the log capture and outside the test bodies, so the profile directory
    // outlives the channels that were opened on it.
    zel::test::TempAppDir app;
    zel::test::LogCapture log{DLL_ZelSetLogHandler};
};

TEST_P(LibraryRtuSlaveTest, PollFilesEveryAnswerAndNoException)
{
    auto peer = StartPeer();
    Channel channel(app, kRtu, "rtu.ini", peer.Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    EXPECT_EQ(channel.Status(), 1);

    // Repeated so that answers are also checked when they replace ones already filed, and so that
    // the exception in one round does not upset the next.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("poll " + std::to_string(round));
        EXPECT_EQ(channel.Poll(1), 0);
        ExpectReadouts(channel, kRtu, 1, readouts);
        // The third request is answered with an exception, which is not filed.
        EXPECT_EQ(channel.Read(1, 40, 1, 3), std::nullopt);
    }
    // The exception reply and, on the paced line, replies arriving in pieces must pass without a
    // single log text.
    EXPECT_EQ(log.Texts(), std::vector<std::string>()) << Lines(log.Texts());
}

TEST_P(LibraryRtuSlaveTest, SetReachesTheDeviceAndReadsBack)
{
    auto peer = StartPeer();
    Channel channel(app, kRtu, "rtu.ini", peer.Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    ASSERT_EQ(channel.Poll(1), 0);

    // The whole value: 300, not the 30 of its first two characters.
    EXPECT_EQ(channel.Set(1, 1, "300"), 0);
    // Waits until the new value comes back through the channel before looking into the slave. By
    // then the write has been carried out, so the ReadHolding checks below cannot run ahead of it.
    EXPECT_TRUE(PollUntil(channel, kRtu, 1, {"after the set", 0, 2, 3, {10, 300}}));
    EXPECT_EQ(peer.ReadHolding(1, 1), 300);
    // The neighbouring register keeps its starting value, so the write hit register 1 and nothing
    // else in the block.
    EXPECT_EQ(peer.ReadHolding(1, 0), 10);

    // The largest value a 16-bit register holds; a signed conversion on the way would turn it into
    // -1.
    EXPECT_EQ(channel.Set(1, 0, "65535"), 0);
    EXPECT_TRUE(PollUntil(channel, kRtu, 1, {"after the second set", 0, 2, 3, {65535, 300}}));
    EXPECT_EQ(peer.ReadHolding(1, 0), 65535);
}

TEST_P(LibraryRtuSlaveTest, CheckedWriteIsConfirmedAndReadsBack)
{
    auto peer = StartPeer();
    Channel channel(app, kRtu, "rtu.ini", peer.Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    // Leaves 1234 in register 0 and 77 in register 1. The slave is then asked directly, so the
    // result does not rest on the library's own confirmation.
    ExpectCheckedWrites(channel, 1);
    EXPECT_EQ(peer.ReadHolding(1, 0), 1234);
    EXPECT_EQ(peer.ReadHolding(1, 1), 77);
}

TEST_P(LibraryRtuSlaveTest, AddressWithoutDeviceFilesNothing)
{
    auto peer = StartPeer();
    Channel channel(app, kRtu, "one.ini", peer.Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());

    // Poll returns 0 although no device answers, so its result says nothing about data; the Read
    // calls that follow do.
    EXPECT_EQ(channel.Poll(9), 0);  // after its 2000 ms wait
    EXPECT_EQ(channel.Read(9, 0, 2, 3), std::nullopt);
    // Nothing may be filed under the device that does exist either, as it has not been polled yet.
    EXPECT_EQ(channel.Read(1, 0, 2, 3), std::nullopt);

    // The same channel must still work after the unanswered poll, and the answer must land under
    // address 1, not under the 9 asked before.
    EXPECT_EQ(channel.Poll(1), 0);
    EXPECT_EQ(channel.Read(1, 0, 2, 3), Expected(kRtu, {10, 258}, 0, 2));
    EXPECT_EQ(channel.Read(9, 0, 2, 3), std::nullopt);
}

TEST_P(LibraryRtuSlaveTest, GatewayRestartIsSeenAndReconnectionRestoresTheChannel)
{
    auto peer = StartPeer();
    Channel channel(app, kRtu, "rtu.ini", peer.Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    ASSERT_EQ(channel.Poll(1), 0);
    ExpectReadouts(channel, kRtu, 1, readouts);

    // When this returns the gateway is listening again on the same port, so the library has to
    // notice the lost connection itself, not a refused one.
    peer.RestartGateway();
    EXPECT_TRUE(channel.WaitForStatus(0)) << "the library did not notice the dropped link";

    // The reconnection is explicit: the status stays 0 until Reconnect, which can use the old port
    // because the gateway kept it.
    EXPECT_EQ(channel.Disconnect(), 1);
    EXPECT_EQ(channel.Status(), 0);
    EXPECT_EQ(channel.Reconnect(), 1);
    EXPECT_EQ(channel.Status(), 1);
    EXPECT_TRUE(log.Contains("IP:127.0.0.1, IPPort:" + std::to_string(peer.Port()) + " ReConnection result = 1"))
        << Lines(log.Texts());

    // The connect loaded the profile afresh: nothing is filed until a poll.
    EXPECT_EQ(channel.Read(1, 0, 2, 3), std::nullopt);
    EXPECT_EQ(channel.Poll(1), 0);
    ExpectReadouts(channel, kRtu, 1, readouts);
}

INSTANTIATE_TEST_SUITE_P(Lines, LibraryRtuSlaveTest, ::testing::Values(Line::Direct, Line::Paced), LineName);

// Two slave processes share one serial_pacer bus. Both are polled before either is read, so device
// 2's answers must not displace those of device 1, whose registers have the same numbers.
TEST(LibraryPacedBusTest, TwoDevicesOnOneChannel)
{
    zel::test::InitSockets();
    zel::test::TempAppDir app;
    app.WriteProfile("rtu.ini", kProfile);
    zel::test::LogCapture log{DLL_ZelSetLogHandler};
    RtuSlaveBehindGateway::Options options;
    options.paced = true;
    options.devices = {DeviceAt(1, {10, 258}, {5, 6, 7}), DeviceAt(2, {20, 30}, {40, 50, 60})};
    auto peer = RtuSlaveBehindGateway::Start(options);

    Channel channel(app, kRtu, "rtu.ini", peer.Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    EXPECT_EQ(channel.Poll(1), 0);
    EXPECT_EQ(channel.Poll(2), 0);
    ExpectReadouts(channel, kRtu, 1, {{"device 1 holding", 0, 2, 3, {10, 258}}, {"device 1 input", 0, 3, 4, {5, 6, 7}}});
    ExpectReadouts(channel, kRtu, 2, {{"device 2 holding", 0, 2, 3, {20, 30}}, {"device 2 input", 0, 3, 4, {40, 50, 60}}});

    EXPECT_EQ(channel.Set(2, 1, "31"), 0);
    EXPECT_TRUE(PollUntil(channel, kRtu, 2, {"device 2 after the set", 0, 2, 3, {20, 31}}));
    // Register 1 exists on both devices; the write meant for device 2 must leave device 1's copy
    // alone.
    EXPECT_EQ(peer.ReadHolding(1, 1), 258);
    EXPECT_EQ(log.Texts(), std::vector<std::string>()) << Lines(log.Texts());
}

// ------------------------------------------------------------- pymodbus

using Framer = PymodbusServer::Framer;

std::string FramerName(const ::testing::TestParamInfo<Framer>& info)
{
    return info.param == Framer::Rtu ? "Rtu" : "Ascii";
}

// Starts a fresh server for each test, so values written by one test are not seen by the next.
class LibraryPymodbusTest : public ::testing::TestWithParam<Framer> {
protected:
    void SetUp() override
    {
        std::string reason;
        // A skip in SetUp returns at once and keeps the test body from running, which is why the
        // tests can use server without checking that it holds a value.
        if (!PymodbusServer::Available(&reason))
            GTEST_SKIP() << reason;
        zel::test::InitSockets();
        app.WriteProfile("modbus.ini", kProfile);
        app.WriteProfile("one.ini", kOneRequestProfile);
        PymodbusServer::Options options;
        options.framer = GetParam();
        options.devices = {DeviceAt(1, {10, 258}, {5, 6, 7}), DeviceAt(7, {70, 71}, {700, 701, 702}),
                           DeviceAt(42, {420, 421}, {4200, 4201, 4202})};
        server.emplace(PymodbusServer::Start(options));
    }

    // Maps the server's framing to the library's channel type, so both ends speak the same one. It
    // covers the two framings the suite is instantiated with.
    int Type() const { return GetParam() == Framer::Rtu ? kRtu : kAscii; }

    zel::test::TempAppDir app;
    zel::test::LogCapture log{DLL_ZelSetLogHandler};
    std::optional<PymodbusServer> server;
};

TEST_P(LibraryPymodbusTest, PollsEveryUnitIncludingOneAbove20)
{
    Channel channel(app, Type(), "modbus.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    // The units are polled in a row before the first read, which shows that answers are kept apart
    // by unit.
    for (int unit : {1, 7, 42})
        EXPECT_EQ(channel.Poll(unit), 0) << "unit " << unit;

    ExpectReadouts(channel, Type(), 1, {{"unit 1 holding", 0, 2, 3, {10, 258}}, {"unit 1 input", 0, 3, 4, {5, 6, 7}}});
    ExpectReadouts(channel, Type(), 7, {{"unit 7 holding", 0, 2, 3, {70, 71}}, {"unit 7 input", 0, 3, 4, {700, 701, 702}}});
    ExpectReadouts(channel, Type(), 42,
                   {{"unit 42 holding", 0, 2, 3, {420, 421}}, {"unit 42 input", 0, 3, 4, {4200, 4201, 4202}}});
    for (int unit : {1, 7, 42}) {
        SCOPED_TRACE("unit " + std::to_string(unit));
        EXPECT_EQ(channel.Read(unit, 40, 1, 3), std::nullopt);  // the exception was not filed
    }
    EXPECT_EQ(log.Texts(), std::vector<std::string>()) << Lines(log.Texts());
}

TEST_P(LibraryPymodbusTest, SetReachesTheUnitAndReadsBack)
{
    Channel channel(app, Type(), "modbus.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());

    // Two writes to different units with no poll between them; the second must not replace the
    // first. 48879 lies above 32767, so it also shows a signed conversion.
    EXPECT_EQ(channel.Set(42, 1, "48879"), 0);
    EXPECT_EQ(channel.Set(1, 0, "300"), 0);
    EXPECT_TRUE(PollUntil(channel, Type(), 42, {"unit 42", 0, 2, 3, {420, 48879}}));
    EXPECT_TRUE(PollUntil(channel, Type(), 1, {"unit 1", 0, 2, 3, {300, 258}}));
    EXPECT_EQ(server->ReadHolding(42, 0, 2), std::vector<uint16_t>({420, 48879}));
    EXPECT_EQ(server->ReadHolding(1, 0, 2), std::vector<uint16_t>({300, 258}));
    // Unit 7 was not written to and must still hold its starting values.
    EXPECT_EQ(server->ReadHolding(7, 0, 2), std::vector<uint16_t>({70, 71}));
}

TEST_P(LibraryPymodbusTest, CheckedWriteIsConfirmedAndReadsBack)
{
    Channel channel(app, Type(), "modbus.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    ExpectCheckedWrites(channel, 42);
    EXPECT_EQ(server->ReadHolding(42, 0, 2), std::vector<uint16_t>({1234, 77}));
    // The checked writes went to unit 42; unit 1 has the same register numbers and must be
    // unchanged.
    EXPECT_EQ(server->ReadHolding(1, 0, 2), std::vector<uint16_t>({10, 258}));
}

TEST_P(LibraryPymodbusTest, UnitItDoesNotServeFilesNothing)
{
    Channel channel(app, Type(), "one.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());

    EXPECT_EQ(channel.Poll(3), 0);  // after its 2000 ms wait
    EXPECT_EQ(channel.Read(3, 0, 2, 3), std::nullopt);
    // Polled right after the unanswered unit, to show that the channel recovers and files the
    // answer under 42, not 3.
    EXPECT_EQ(channel.Poll(42), 0);
    EXPECT_EQ(channel.Read(42, 0, 2, 3), Expected(Type(), {420, 421}, 0, 2));
    EXPECT_EQ(channel.Read(3, 0, 2, 3), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Framings, LibraryPymodbusTest, ::testing::Values(Framer::Rtu, Framer::Ascii),
                         FramerName);

}  // namespace
}  // namespace zel::peers
