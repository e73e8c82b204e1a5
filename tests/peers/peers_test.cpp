// The peers themselves, through raw frames on plain sockets: what they answer
// is what the library's tests against them rely on.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PeerHarness.h"
#include "support/TestSupport.h"

namespace zel::peers {

namespace {

using zel::test::Hex;
using zel::test::HexText;
using zel::test::LoopbackClient;

// One request and the exact bytes expected back, checksum or framing included. The name appears in
// the trace of a failure.
struct Exchange {
    const char* name;
    Bytes request;
    Bytes reply;
};

// Sends each request in turn on one connection and expects its reply whole.
void ExpectReplies(LoopbackClient& client, const std::vector<Exchange>& table)
{
    // The exchanges run in lockstep: the next request goes out only after the last reply was read.
    // Exactly the expected number of bytes is taken, so a surplus byte spoils the next comparison,
    // and after the last row only ExpectQuiet would catch it. Hex text makes a mismatch readable.
    for (const auto& exchange : table) {
        SCOPED_TRACE(exchange.name);
        EXPECT_TRUE(client.Send(exchange.request));
        EXPECT_EQ(HexText(client.Read(exchange.reply.size())), HexText(exchange.reply));
        EXPECT_FALSE(client.Ended());
    }
}

// Nothing beyond the reply: a stray byte would sit in front of the next one.
void ExpectQuiet(LoopbackClient& client, uint32_t windowMs = 300)
{
    EXPECT_EQ(HexText(client.Collect(windowMs)), "");
}

// -------------------------------------------- libmodbus behind socat

enum class Line { Direct, Paced };

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Line.
// Without it a failure would not show the parameter in words.
void PrintTo(Line line, std::ostream* out)
{
    *out << (line == Line::Direct ? "socat pty pair" : "paced line at 9600 baud");
}

std::string LineName(const ::testing::TestParamInfo<Line>& info)
{
    return info.param == Line::Direct ? "SocatPtyPair" : "Paced9600";
}

// Holding registers 0-1 and 16-17 give a map that spans 0 to 17. Registers 2 to 15 therefore exist
// and read as zero, and 18 is the first one refused. The tests below rely on these limits.
Device FirstDevice()
{
    Device device;
    device.address = 1;
    device.holding = {{0, {10, 258}}, {16, {0, 0}}};
    device.input = {{0, {5, 6, 7}}};
    return device;
}

// Each test starts its own slave and gateway, so written registers do not carry over. Every test
// runs once on the direct line and once on the paced one.
class RtuSlaveTest : public ::testing::TestWithParam<Line> {
protected:
    RtuSlaveBehindGateway StartPeer(const Device& device = FirstDevice())
    {
        return RtuSlaveBehindGateway::Start(device, GetParam() == Line::Paced);
    }
};

TEST_P(RtuSlaveTest, AnswersReadsFromItsRegisterMap)
{
    auto peer = StartPeer();
    LoopbackClient client = ConnectTo(peer.Port());
    // Registers 10 and 258 travel as 00 0A and 01 02, high byte first. A read of two registers
    // from 17 touches 18 and is refused whole, with no partial answer. The first request comes
    // again at the end to show that the exceptions left the line in step.
    ExpectReplies(client, {
        {"two holding registers", Hex("01 03 00 00 00 02 C4 0B"), Hex("01 03 04 00 0A 01 02 5A 60")},
        {"input registers", ReadRequest(1, 4, 0, 3), WithCrc(Hex("01 04 06 00 05 00 06 00 07"))},
        {"one register inside", ReadRequest(1, 3, 1, 1), WithCrc(Hex("01 03 02 01 02"))},
        {"gap between blocks reads zero", ReadRequest(1, 3, 2, 2), WithCrc(Hex("01 03 04 00 00 00 00"))},
        {"past the holding map", ReadRequest(1, 3, 18, 1), Hex("01 83 02 C0 F1")},
        {"reaching past the map", ReadRequest(1, 3, 17, 2), WithCrc(Hex("01 83 02"))},
        {"past the input map", ReadRequest(1, 4, 3, 1), WithCrc(Hex("01 84 02"))},
        {"the first again", Hex("01 03 00 00 00 02 C4 0B"), Hex("01 03 04 00 0A 01 02 5A 60")},
    });
    ExpectQuiet(client);
}

TEST_P(RtuSlaveTest, WriteSingleRegisterIsEchoedAndKept)
{
    auto peer = StartPeer();
    // The register starts at 0, so the 25 found later can only come from the write.
    EXPECT_EQ(peer.ReadHolding(1, 16), 0);
    LoopbackClient client = ConnectTo(peer.Port());
    // The reply to a function 6 request is the request itself, so both columns hold the same
    // frame. A refused write comes back with the high bit set in the function code, 86 for 06.
    ExpectReplies(client, {
        {"write 25 to register 16", Hex("01 06 00 10 00 19 49 C5"), Hex("01 06 00 10 00 19 49 C5")},
        {"write to register 1", WriteSingleRequest(1, 1, 0xBEEF), WriteSingleRequest(1, 1, 0xBEEF)},
        {"write outside the map", WriteSingleRequest(1, 40, 1), WithCrc(Hex("01 86 02"))},
    });
    // The slave writes its dump before it sends the reply, so once the echo has been read the new
    // values can be checked without waiting. Register 40 lies outside the span and has no value at
    // all.
    EXPECT_EQ(peer.ReadHolding(1, 16), 25);
    EXPECT_EQ(peer.ReadHolding(1, 1), 0xBEEF);
    EXPECT_EQ(peer.ReadHolding(1, 0), 10);
    EXPECT_EQ(peer.ReadHolding(1, 40), std::nullopt);
    ExpectReplies(client, {
        {"read back", ReadRequest(1, 3, 0, 2), WithCrc(Hex("01 03 04 00 0A BE EF"))},
        {"read back 16", ReadRequest(1, 3, 16, 1), WithCrc(Hex("01 03 02 00 19"))},
    });
}

TEST_P(RtuSlaveTest, AnotherAddressGetsNoAnswerAndTheLineStaysInStep)
{
    auto peer = StartPeer();
    LoopbackClient client = ConnectTo(peer.Port());
    EXPECT_TRUE(client.Send(ReadRequest(2, 3, 0, 2)));
    // One second of listening proves the silence and also outlasts the slave's wait for the other
    // device's reply.
    EXPECT_EQ(HexText(client.Collect(1000)), "");
    // libmodbus now waits up to 0.5 s for the other device's reply; the next
    // request must not be swallowed as that reply.
    ExpectReplies(client, {{"own address", Hex("01 03 00 00 00 02 C4 0B"),
                            Hex("01 03 04 00 0A 01 02 5A 60")}});
}

TEST_P(RtuSlaveTest, GatewayRestartDropsTheLinkAndTheNextConnectionWorks)
{
    auto peer = StartPeer();
    const uint16_t port = peer.Port();
    const Exchange poll{"poll", Hex("01 03 00 00 00 02 C4 0B"), Hex("01 03 04 00 0A 01 02 5A 60")};
    LoopbackClient before = ConnectTo(port);
    ExpectReplies(before, {poll});

    // The port has to stay the same across the restart, because a client that reconnects goes back
    // to the address it already knows.
    peer.RestartGateway();
    EXPECT_TRUE(before.WaitClosed());
    EXPECT_EQ(peer.Port(), port);

    LoopbackClient after = ConnectTo(port);
    ExpectReplies(after, {poll});
    ExpectQuiet(after);
}

TEST_P(RtuSlaveTest, GatewayServesOneConnectionAfterAnother)
{
    auto peer = StartPeer();
    // The client is destroyed at the end of each round, so the gateway must notice the close and
    // accept again. A gateway that served one connection and then quit would fail in the second
    // round.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("connection " + std::to_string(round));
        LoopbackClient client = ConnectTo(peer.Port());
        ExpectReplies(client, {{"poll", ReadRequest(1, 4, 1, 1), WithCrc(Hex("01 04 02 00 06"))}});
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, RtuSlaveTest, ::testing::Values(Line::Direct, Line::Paced), LineName);

// The address is left at the Device default, which the requests here take to be 1.
TEST(PacedLineTest, ReplyLeavesTheGatewayInSeveralPieces)
{
    Device device;
    device.holding = {{0, std::vector<uint16_t>(20, 0x1234)}};
    auto paced = RtuSlaveBehindGateway::Start(device, true, 9600);
    auto direct = RtuSlaveBehindGateway::Start(device, false);

    // 0x28 is 40 data bytes, two for each of the 20 registers. With three bytes in front and two
    // of CRC behind, the reply is 45 bytes long.
    Bytes expected = Hex("01 03 28");
    for (int i = 0; i < 20; ++i) {
        expected.push_back(0x12);
        expected.push_back(0x34);
    }
    expected = WithCrc(expected);

    LoopbackClient slow = ConnectTo(paced.Port());
    EXPECT_TRUE(slow.Send(ReadRequest(1, 3, 0, 20)));
    EXPECT_EQ(HexText(slow.Read(expected.size())), HexText(expected));
    // 45 bytes at about 1 ms each: a reader sees them in many reads, as from
    // a real gateway. Two is all that holds on any machine.
    EXPECT_GE(slow.Reads(), 2u);

    // The direct line must give the same bytes. The number of reads is not checked here, as
    // nothing fixes how an unpaced reply is split.
    LoopbackClient fast = ConnectTo(direct.Port());
    EXPECT_TRUE(fast.Send(ReadRequest(1, 3, 0, 20)));
    EXPECT_EQ(HexText(fast.Read(expected.size())), HexText(expected));
}

// Both slaves hear everything on the line. Alternating the addresses makes each one drop the
// other's reply and still answer its own next request.
TEST(PacedLineTest, SeveralDevicesShareOneLine)
{
    RtuSlaveBehindGateway::Options options;
    options.paced = true;
    options.devices.resize(2);
    options.devices[0].address = 1;
    options.devices[0].holding = {{0, {10, 258}}};
    options.devices[1].address = 2;
    options.devices[1].holding = {{0, {20, 30}}};
    auto peer = RtuSlaveBehindGateway::Start(options);

    LoopbackClient client = ConnectTo(peer.Port());
    const Exchange first{"device 1", ReadRequest(1, 3, 0, 2), WithCrc(Hex("01 03 04 00 0A 01 02"))};
    const Exchange second{"device 2", ReadRequest(2, 3, 0, 2), WithCrc(Hex("02 03 04 00 14 00 1E"))};
    ExpectReplies(client, {first, second, first, second});
    ExpectReplies(client, {{"write on device 2", WriteSingleRequest(2, 1, 31), WriteSingleRequest(2, 1, 31)}});
    // Only device 2 may take the write; register 1 of device 1 keeps its 258.
    EXPECT_EQ(peer.ReadHolding(2, 1), 31);
    EXPECT_EQ(peer.ReadHolding(1, 1), 258);

    // Nobody has address 3, so both slaves are left waiting for a reply that never comes. The
    // second of silence lets that wait run out before the next request.
    EXPECT_TRUE(client.Send(ReadRequest(3, 3, 0, 2)));
    EXPECT_EQ(HexText(client.Collect(1000)), "");
    ExpectReplies(client, {first, {"device 2 after the silence", ReadRequest(2, 3, 1, 1),
                                   WithCrc(Hex("02 03 02 00 1F"))}});
}

// ------------------------------------------------------------- pymodbus

using Framer = PymodbusServer::Framer;

std::string FramerName(const ::testing::TestParamInfo<Framer>& info)
{
    return info.param == Framer::Rtu ? "Rtu" : "Ascii";
}

// The tests write a message once, without checksum, and Frame wraps it for the framing under test.
// Each test starts its own server, so writes stay within it.
class PymodbusTest : public ::testing::TestWithParam<Framer> {
protected:
    void SetUp() override
    {
        std::string reason;
        // Skipping here keeps the body from running, so no test tries to start a server that
        // cannot run on this machine.
        if (!PymodbusServer::Available(&reason))
            GTEST_SKIP() << reason;
    }

    // The body is unit address, function code and data. For 01 03 00 00 00 02 the RTU form appends
    // C4 0B, while the ASCII form is the text line :010300000002FA with CR and LF.
    Bytes Frame(const Bytes& body) const
    {
        return GetParam() == Framer::Rtu ? WithCrc(body) : AsciiFrame(body);
    }

    // GetParam is static, which is what lets a static method use it, but it is valid only while a
    // parameterised test runs. The maps differ on purpose: unit 7 has one holding register and no
    // input registers, and unit 42 has its only input register at 100.
    static PymodbusServer StartServer()
    {
        PymodbusServer::Options options;
        options.framer = GetParam();
        options.devices.resize(3);
        options.devices[0].address = 1;
        options.devices[0].holding = {{0, {10, 258}}, {16, {0}}};
        options.devices[0].input = {{0, {5, 6}}};
        options.devices[1].address = 7;
        options.devices[1].holding = {{0, {70}}};
        options.devices[2].address = 42;
        options.devices[2].holding = {{0, {420, 421}}};
        options.devices[2].input = {{100, {4200}}};
        return PymodbusServer::Start(options);
    }
};

TEST_P(PymodbusTest, ExampleFramesOfBothFramings)
{
    auto server = StartServer();
    LoopbackClient client = ConnectTo(server.Port());
    // These frames are written out in full so that the check does not rest on Frame. The ASCII
    // checksum is the two's complement of the byte sum: the request adds up to 06, which gives FA,
    // and the reply to 15 hex, which gives EB.
    if (GetParam() == Framer::Rtu)
        ExpectReplies(client, {{"poll", Hex("01 03 00 00 00 02 C4 0B"), Hex("01 03 04 00 0A 01 02 5A 60")}});
    else
        ExpectReplies(client, {{"poll", zel::test::Bytes(":010300000002FA\r\n"), zel::test::Bytes(":010304000A0102EB\r\n")}});
    ExpectQuiet(client);
}

TEST_P(PymodbusTest, AnswersEveryUnitIncludingOneAbove20)
{
    auto server = StartServer();
    LoopbackClient client = ConnectTo(server.Port());
    // 2A is unit 42, and its 01 A4 and 01 A5 are 420 and 421. The input read asks for register 64
    // hex, which is 100, and gets 10 68, which is 4200.
    ExpectReplies(client, {
        {"unit 1 holding", Frame(Hex("01 03 00 00 00 02")), Frame(Hex("01 03 04 00 0A 01 02"))},
        {"unit 1 input", Frame(Hex("01 04 00 00 00 02")), Frame(Hex("01 04 04 00 05 00 06"))},
        {"unit 7", Frame(Hex("07 03 00 00 00 01")), Frame(Hex("07 03 02 00 46"))},
        {"unit 42 holding", Frame(Hex("2A 03 00 00 00 02")), Frame(Hex("2A 03 04 01 A4 01 A5"))},
        {"unit 42 input", Frame(Hex("2A 04 00 64 00 01")), Frame(Hex("2A 04 02 10 68"))},
        {"unit 1 again", Frame(Hex("01 03 00 01 00 01")), Frame(Hex("01 03 02 01 02"))},
    });
}

TEST_P(PymodbusTest, ExceptionForRegistersItDoesNotHave)
{
    auto server = StartServer();
    LoopbackClient client = ConnectTo(server.Port());
    // Register 5 of unit 1 lies between its blocks at 0 and 16. This server refuses such a gap,
    // where the libmodbus slave answers zero. A read that runs past unit 7's single register is
    // refused whole.
    ExpectReplies(client, {
        {"past the block", Frame(Hex("01 03 00 05 00 01")), Frame(Hex("01 83 02"))},
        {"reaching past it", Frame(Hex("07 03 00 00 00 02")), Frame(Hex("07 83 02"))},
        {"input of unit 7", Frame(Hex("07 04 00 00 00 01")), Frame(Hex("07 84 02"))},
        {"write outside", Frame(Hex("2A 06 00 09 00 01")), Frame(Hex("2A 86 02"))},
        {"still answers", Frame(Hex("01 03 00 00 00 01")), Frame(Hex("01 03 02 00 0A"))},
    });
    if (GetParam() == Framer::Rtu)
        ExpectReplies(client, {{"the short exception", ReadRequest(1, 3, 5, 1), Hex("01 83 02 C0 F1")}});
}

TEST_P(PymodbusTest, UnitItDoesNotServeGetsNoAnswer)
{
    auto server = StartServer();
    LoopbackClient client = ConnectTo(server.Port());
    // The unit stays silent, as a missing device on a serial line would, and sends no exception.
    // The request after it shows that the connection is still usable.
    EXPECT_TRUE(client.Send(Frame(Hex("03 03 00 00 00 01"))));
    EXPECT_EQ(HexText(client.Collect(1000)), "");
    ExpectReplies(client, {{"a served unit", Frame(Hex("2A 03 00 01 00 01")), Frame(Hex("2A 03 02 01 A5"))}});
}

TEST_P(PymodbusTest, WriteSingleRegisterIsEchoedAndReadBack)
{
    auto server = StartServer();
    LoopbackClient client = ConnectTo(server.Port());
    ExpectReplies(client, {
        {"unit 1", Frame(Hex("01 06 00 10 00 19")), Frame(Hex("01 06 00 10 00 19"))},
        {"unit 42", Frame(Hex("2A 06 00 01 BE EF")), Frame(Hex("2A 06 00 01 BE EF"))},
    });
    // The server's own registers are checked, not just its echo: 00 19 is 25, and register 0 of
    // unit 42 is unchanged. Unit 7 must be untouched, and a register it lacks gives no value.
    EXPECT_EQ(server.ReadHolding(1, 16, 1), std::vector<uint16_t>({25}));
    EXPECT_EQ(server.ReadHolding(42, 0, 2), std::vector<uint16_t>({420, 0xBEEF}));
    EXPECT_EQ(server.ReadHolding(7, 0, 1), std::vector<uint16_t>({70}));
    EXPECT_EQ(server.ReadHolding(7, 5, 1), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Framings, PymodbusTest, ::testing::Values(Framer::Rtu, Framer::Ascii), FramerName);

}  // namespace
}  // namespace zel::peers
