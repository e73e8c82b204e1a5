// The library's Modbus exports on a Modbus TCP channel (device type 4)
// against Modbus TCP servers written by others: libmodbus's (tcp_server) and
// pymodbus's, each serving three unit ids with maps of their own.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LibraryChannel.h"
#include "PeerHarness.h"
#include "support/TestSupport.h"
#include "zelvane.h"

namespace zel::peers {

namespace {

// Holding and input registers, coils, and a register the units do not
// have, which they answer with exception 2.
const char* const kProfile =
    "[request]\nrequest_count=4\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=3\n"
    "[request3]\nfunccode=1\nstartaddr=0\nregnum=4\n"
    "[request4]\nfunccode=3\nstartaddr=40\nregnum=1\n";

// One read only, so the poll of a unit nobody serves has a single reply to wait for, not four.
const char* const kOneRequestProfile =
    "[request]\nrequest_count=1\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n";

// One unit's map, used both to set up the server and as the values expected from the library.
// Every list starts at register or coil 0. The lengths must stay at 2 holding registers, 3 input
// registers and 4 coils, since the profile and the checks below spell out those counts.
struct Unit {
    int address;
    std::vector<uint16_t> holding;
    std::vector<uint16_t> input;
    std::vector<uint16_t> coils;
};

// Unit 42 is above 20, where some servers stop.
const std::vector<Unit> kUnits = {
    {1, {10, 258}, {5, 6, 7}, {1, 0, 1, 1}},
    {7, {70, 71}, {700, 701, 702}, {0, 0, 0, 0}},
    {42, {420, 421}, {4200, 4201, 4202}, {1, 1, 1, 1}},
};

std::vector<Device> Devices()
{
    std::vector<Device> devices;
    for (const Unit& unit : kUnits) {
        Device device = DeviceAt(unit.address, unit.holding, unit.input);
        device.coils = {{0, unit.coils}};
        devices.push_back(device);
    }
    return devices;
}

// Each test gets a fresh server and application directory, so what one test writes does not reach
// the next. The parameter picks which of the two servers plays the peer.
class LibraryTcpServerTest : public ::testing::TestWithParam<TcpPeer> {
protected:
    void SetUp() override
    {
        std::string reason;
        // GTEST_SKIP returns from SetUp and keeps the test body from running. That matters because
        // server is still empty then and the bodies use it unchecked.
        if (!ModbusTcpServer::Available(GetParam(), &reason))
            GTEST_SKIP() << reason;
        zel::test::InitSockets();
        app.WriteProfile("tcp.ini", kProfile);
        app.WriteProfile("one.ini", kOneRequestProfile);
        server.emplace(ModbusTcpServer::Start(GetParam(), Devices()));
    }

    // Ordinal 16's read of one block; the values, or the code it returned.
    std::vector<uint16_t> Checked(Channel& channel, int address, int function, int reg, int count, int* code)
    {
        // 0xEEEE is in none of the units' maps, so an entry the library leaves unwritten fails the
        // comparison instead of passing as a zero.
        std::vector<uint16_t> values(static_cast<size_t>(count), 0xEEEE);
        *code = channel.ReadRegisters(address, function, reg, values);
        return values;
    }

    void ExpectUnitFiled(Channel& channel, const Unit& unit)
    {
        SCOPED_TRACE("unit " + std::to_string(unit.address));
        ExpectReadouts(channel, kTcp, unit.address,
                       {{"holding registers", 0, 2, 3, unit.holding},
                        {"register address as byte offset", 2, 1, 3, unit.holding},
                        {"input registers", 0, 3, 4, unit.input}});
        // The exception is not filed for the legacy read-out.
        EXPECT_EQ(channel.Read(unit.address, 40, 1, 3), std::nullopt);

        // On success the code is the number of values read, on failure one of the ZEL_E codes. The
        // input read starts at register 1 to show that a block may begin inside a polled one: for
        // unit 1 it gives {6, 7}.
        int code = 0;
        EXPECT_EQ(Checked(channel, unit.address, 3, 0, 2, &code), unit.holding);
        EXPECT_EQ(code, 2) << LastErrorText();
        EXPECT_EQ(Checked(channel, unit.address, 4, 1, 2, &code),
                  std::vector<uint16_t>(unit.input.begin() + 1, unit.input.end()));
        EXPECT_EQ(code, 2) << LastErrorText();
        EXPECT_EQ(Checked(channel, unit.address, 1, 0, 4, &code), unit.coils);
        EXPECT_EQ(code, 4) << LastErrorText();
        // The same register 40 that the legacy read-out reports as merely absent must show here as
        // an exception, with its number in the error text.
        Checked(channel, unit.address, 3, 40, 1, &code);
        EXPECT_EQ(code, ZEL_E_EXCEPTION);
        EXPECT_NE(LastErrorText().find("exception 2"), std::string::npos) << LastErrorText();
    }

    // Members are destroyed in reverse order, so the server goes first and the directory last. The
    // channels are locals of the test bodies and are gone before any of them.
    zel::test::TempAppDir app;
    zel::test::LogCapture log{DLL_ZelSetLogHandler};
    std::optional<ModbusTcpServer> server;
};

TEST_P(LibraryTcpServerTest, PollsEveryUnitAndFilesEachAnswerUnderItsUnit)
{
    Channel channel(app, kTcp, "tcp.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    EXPECT_EQ(channel.Status(), 1);

    // All units are polled before the first is checked, so an answer filed under the wrong unit
    // would show. The second round repeats this over values that are already filed.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const Unit& unit : kUnits)
            EXPECT_EQ(channel.Poll(unit.address), 0) << "unit " << unit.address;
        for (const Unit& unit : kUnits)
            ExpectUnitFiled(channel, unit);
    }
    // Every poll includes the request for register 40, so this also requires that an exception
    // answer leaves no log entry.
    EXPECT_EQ(log.Texts(), std::vector<std::string>()) << Lines(log.Texts());
}

TEST_P(LibraryTcpServerTest, CheckedWritesAreConfirmedAndReadBack)
{
    Channel channel(app, kTcp, "tcp.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    // fc 16 and 6, read back after a poll, and exception 2 for register 40.
    ExpectCheckedWrites(channel, 42);

    // Starts at -1 so that the 0 expected below must have been stored by a write.
    int exception = -1;
    // Unit 42's coils start as 1,1,1,1. Function 5 clears coil 1 and function 15 writes 0,1 from
    // coil 2, which leaves 1,0,0,1. Coil 9 is outside the block of four, hence exception 2.
    EXPECT_EQ(channel.Write(42, 5, 1, {0}, &exception), ZEL_OK) << LastErrorText();
    EXPECT_EQ(channel.Write(42, 15, 2, {0, 1}, &exception), ZEL_OK) << LastErrorText();
    EXPECT_EQ(exception, 0);
    EXPECT_EQ(channel.Write(42, 5, 9, {1}, &exception), ZEL_E_EXCEPTION) << LastErrorText();
    EXPECT_EQ(exception, 2);
    ASSERT_EQ(channel.Poll(42), 0);
    int code = 0;
    EXPECT_EQ(Checked(channel, 42, 1, 0, 4, &code), std::vector<uint16_t>({1, 0, 0, 1}));
    EXPECT_EQ(code, 4) << LastErrorText();

    // Read from the server directly, not through the channel under test. Units 1 and 7 must still
    // hold their starting values, so no write went to the wrong unit.
    EXPECT_EQ(TcpRead(server->Port(), 42, 3, 0, 2), std::vector<uint16_t>({1234, 77}));
    EXPECT_EQ(TcpRead(server->Port(), 42, 1, 0, 4), std::vector<uint16_t>({1, 0, 0, 1}));
    EXPECT_EQ(TcpRead(server->Port(), 1, 3, 0, 2), std::vector<uint16_t>({10, 258}));
    EXPECT_EQ(TcpRead(server->Port(), 7, 1, 0, 4), std::vector<uint16_t>({0, 0, 0, 0}));
}

TEST_P(LibraryTcpServerTest, LegacySetReachesTheUnitAndReadsBack)
{
    Channel channel(app, kTcp, "tcp.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());

    // 48879 is 0xBEEF, above 32767, so it would not survive being handled as a signed 16-bit
    // value.
    EXPECT_EQ(channel.Set(42, 1, "48879"), 0);
    EXPECT_EQ(channel.Set(1, 0, "300"), 0);
    // A 0 from Set is not taken as proof that the value arrived; the channel is polled until the
    // register shows it. The neighbouring register in each pair must keep its old value.
    EXPECT_TRUE(PollUntil(channel, kTcp, 42, {"unit 42", 0, 2, 3, {420, 48879}}));
    EXPECT_TRUE(PollUntil(channel, kTcp, 1, {"unit 1", 0, 2, 3, {300, 258}}));
    EXPECT_EQ(TcpRead(server->Port(), 42, 3, 0, 2), std::vector<uint16_t>({420, 48879}));
    EXPECT_EQ(TcpRead(server->Port(), 1, 3, 0, 2), std::vector<uint16_t>({300, 258}));
    EXPECT_EQ(TcpRead(server->Port(), 7, 3, 0, 2), std::vector<uint16_t>({70, 71}));
}

TEST_P(LibraryTcpServerTest, UnitItDoesNotServeFilesNothing)
{
    Channel channel(app, kTcp, "one.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());

    // The poll returns 0 although nobody answered, so the silence shows only in the empty read-out
    // and in the checked read's code.
    EXPECT_EQ(channel.Poll(3), 0);  // after its reply wait
    EXPECT_EQ(channel.Read(3, 0, 2, 3), std::nullopt);
    int code = 0;
    Checked(channel, 3, 3, 0, 2, &code);
    EXPECT_EQ(code, ZEL_E_NO_ANSWER) << LastErrorText();

    // The same channel must go on working for a served unit, and unit 42's answer must not turn up
    // under unit 3.
    EXPECT_EQ(channel.Poll(42), 0);
    EXPECT_EQ(channel.Read(42, 0, 2, 3), Expected(kTcp, {420, 421}, 0, 2));
    EXPECT_EQ(channel.Read(3, 0, 2, 3), std::nullopt);
}

TEST_P(LibraryTcpServerTest, ClosedConnectionIsSeenAndReconnectionRestoresTheChannel)
{
    Channel channel(app, kTcp, "tcp.ini", server->Port());
    ASSERT_TRUE(channel.Open()) << Lines(log.Texts());
    ASSERT_EQ(channel.Poll(1), 0);
    ExpectUnitFiled(channel, kUnits[0]);

    // The test sends no request after the drop, so the status has to fall to 0 without a failed
    // poll to prompt it.
    server->DropConnections();
    EXPECT_TRUE(channel.WaitForStatus(0)) << "the library did not notice the closed connection";

    // Disconnect is still expected to return 1 when the peer has already closed the connection.
    EXPECT_EQ(channel.Disconnect(), 1);
    EXPECT_EQ(channel.Status(), 0);
    EXPECT_EQ(channel.Reconnect(), 1);
    EXPECT_EQ(channel.Status(), 1);

    // The connect loaded the profile afresh: nothing is filed until a poll.
    EXPECT_EQ(channel.Read(1, 0, 2, 3), std::nullopt);
    EXPECT_EQ(channel.Poll(1), 0);
    ExpectUnitFiled(channel, kUnits[0]);
}

// The generated name becomes part of the test's name, where gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Servers, LibraryTcpServerTest, ::testing::Values(TcpPeer::Libmodbus, TcpPeer::Pymodbus),
                         [](const ::testing::TestParamInfo<TcpPeer>& info) { return TcpPeerName(info.param); });

}  // namespace
}  // namespace zel::peers
