// The simulator driven with raw sockets on loopback: every family's replies
// byte for byte, table updates, exceptions, faults, recording, the serial
// line behind the port, many clients and a clean stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Checks.h"
#include "Resources.h"
#include "platform/lock.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"

namespace zelsim::test {
namespace {

// Runs a Simulator inside the test process, talks to it over loopback sockets and compares its
// replies, log and timing with fixed expectations. SimulatorTest starts one simulator with devices
// of four families and connects one client; Ask reads a reply of known length and ExpectSilence
// proves that none came. Devices, faults and the line are changed while the simulator serves. The
// lifecycle tests make their own simulator, so that they can count threads, stop it and start it
// again. ServerTest runs the network part with a responder and a cutter written in the test.
constexpr uint32_t kWait = 10000;  // generous: a loaded machine must not fail a test

using Clock = std::chrono::steady_clock;

// What a line at this rate needs at least for these bytes, 10 bits each.
std::chrono::microseconds LineTime(std::size_t bytes, int baud) {
    // One byte is 10 bits, so 17 bytes at 9600 baud give 17 * 10 * 1000000 / 9600 = 17708
    // microseconds, less one as a margin for rounding. The cast keeps the product out of 32-bit
    // int, which would overflow from 215 bytes on.
    return std::chrono::microseconds(static_cast<long long>(bytes) * 10 * 1000000 / baud - 1);
}

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        zel::test::InitSockets();
        // The replies expected in the tests below come from these devices. Device 1 answers CID2
        // 42 whatever the INFO, and has a reply to CID2 44 for INFO 01. RTU and ASCII both have a
        // device 1, held apart by their protocol.
        sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, "01", 0x00, "05");
        sim.AddYdtDevice(10, 0x60).Reply(0x42, 0x00, "1234");
        sim.AddModbusRtu(1)
            .Holding(0, {10, 258})
            .Inputs(5, {7, 8})
            .Coils(0, {1, 0, 1, 1, 0, 0, 0, 0, 1})
            .Discretes(3, {1});
        sim.AddModbusRtu(2).Holding(0, {20}).Size(ModbusTable::Holding, 10);
        sim.AddModbusAscii(1).Holding(0, {10, 258});
        sim.AddDio(1, "0F00");
        ASSERT_TRUE(sim.Start()) << sim.LastError();
        ASSERT_NE(sim.Port(), 0);
        ASSERT_TRUE(client.Connect(sim.Port()));
        // Until accepted the connection waits in the listener's backlog,
        // where StopAccepting would reset it.
        ASSERT_TRUE(sim.WaitForConnections(1, kWait));
    }

    // Sends a request and reads a reply of the expected length.
    Bytes Ask(const Bytes& request, std::size_t replySize) {
        EXPECT_TRUE(client.Send(request)) << "socket error " << zel::LastSocketError();
        // Read gives up after kWait with fewer bytes, so a missing reply shows as a mismatch in
        // the caller's comparison. Bytes beyond replySize stay buffered and turn up in the next
        // Ask or in TakeAll.
        return client.Read(replySize, kWait);
    }

    // A request that must get no answer, shown by the answer to a second
    // request on the same connection arriving alone.
    void ExpectSilence(const Bytes& request) {
        // Module 1 must still have the status 0F00 and must not be silenced itself, or the probe
        // fails for a reason that has nothing to do with the request under test.
        const Bytes probe = Text("@01\r");
        ASSERT_TRUE(client.Send(request));
        ASSERT_TRUE(client.Send(probe));
        // Requests on one connection are answered in order, so the silent
        // one is done with by now.
        EXPECT_EQ(Printable(client.Read(6, kWait)), Printable(Text(">0F00\r"))) << "after " << Printable(request);
        EXPECT_TRUE(client.TakeAll().empty());
    }

    Simulator sim;
    LoopbackClient client;
};

// --- Each family, byte for byte ---

struct Exchange {
    const char* name;
    Bytes request;
    Bytes reply;
};

TEST_F(SimulatorTest, AnswersEveryFamilyByteForByte) {
    // The fixture's coils are 1,0,1,1,0,0,0,0,1. The lowest address goes into the lowest bit, so
    // bits 0, 2 and 3 make 0D and the ninth coil makes 01. The discrete read starts at 2, so the
    // input set at 3 is bit 1, giving 02. In the first YD/T reply, 400C is the length 00C, 12
    // characters of INFO, behind its check digit 4.
    const Exchange table[] = {
        {"YD/T poll", Text("~210160420000FDB0\r"), Text("~21016000400C0000803F0102FB3B\r")},
        {"YD/T poll with INFO", Text("~21016044E00201FD36\r"), Text("~21016000E00205FD3A\r")},
        {"YD/T address 10", Text("~210A60420000FDA0\r"), Ydt(0x21, 10, 0x60, 0x00, "1234")},
        {"RTU read holding", HexBytes("01 03 00 00 00 02 C4 0B"), HexBytes("01 03 04 00 0A 01 02 5A 60")},
        {"ASCII read holding", Text(":010300000002FA\r\n"), Text(":010304000A0102EB\r\n")},
        {"DCON status", Text("@01\r"), Text(">0F00\r")},
        // Values from the checks computed here, apart from the worked frames.
        {"RTU read inputs", Rtu(HexBytes("01 04 00 05 00 02")), Rtu(HexBytes("01 04 04 00 07 00 08"))},
        {"RTU read coils", Rtu(HexBytes("01 01 00 00 00 09")), Rtu(HexBytes("01 01 02 0D 01"))},
        {"RTU read discretes", Rtu(HexBytes("01 02 00 02 00 03")), Rtu(HexBytes("01 02 01 02"))},
        {"ASCII unset register reads 0", Ascii(HexBytes("01 03 00 64 00 01")), Ascii(HexBytes("01 03 02 00 00"))},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Printable(Ask(e.request, e.reply.size())), Printable(e.reply));
    }
    EXPECT_TRUE(client.TakeAll().empty());
}

TEST_F(SimulatorTest, IndependentChecksAgreeWithTheWorkedFrames) {
    // Many expected replies are built with Crc16, Rtu, Ascii and Ydt, so a mistake in them would
    // blur every comparison that uses them. 4B37 is the well-known Modbus CRC of the digits 1 to
    // 9; the other lines compare with frames written out in full.
    EXPECT_EQ(Crc16(Text("123456789"), 9), 0x4B37);
    EXPECT_EQ(Rtu(HexBytes("01 03 00 00 00 02")), HexBytes("01 03 00 00 00 02 C4 0B"));
    EXPECT_EQ(Ascii(HexBytes("01 03 04 00 0A 01 02")), Text(":010304000A0102EB\r\n"));
    EXPECT_EQ(Ydt(0x21, 1, 0x60, 0x00, "0000803F0102"), Text("~21016000400C0000803F0102FB3B\r"));
    EXPECT_EQ(Ydt(0x21, 1, 0x60, 0x02, ""), Text("~210160020000FDB4\r"));
}

TEST_F(SimulatorTest, YdtRequestsAreCheckedAsADeviceWould) {
    Bytes badChecksum = Text("~210160420000FDB1\r");
    Bytes badLengthDigit = Ydt(0x21, 1, 0x60, 0x42, "");
    // Character 0 is the tilde, and the four fields before LENGTH take two characters each, so the
    // check digit of LENGTH is character 9.
    badLengthDigit[9] = '1';  // LENGTH 1000: check digit wrong for LENID 000
    // Keep the frame's checksum right so that only the length is wrong.
    {
        unsigned sum = 0;
        for (std::size_t i = 1; i < 13; ++i) sum += badLengthDigit[i];
        char chk[8];
        // With the digit changed, characters 1 to 12 add up to 593, and 65536 - 593 is FDAF, one
        // less than the FDB0 of the untouched frame. The outer remainder gives 0000 and not 10000
        // when the sum is a multiple of 65536.
        std::snprintf(chk, sizeof(chk), "%04X", (65536 - sum % 65536) % 65536);
        for (int i = 0; i < 4; ++i) badLengthDigit[13 + i] = static_cast<uint8_t>(chk[i]);
    }
    // Refusals carry the device's own VER and CID1, not those of the request: VER 20 is answered
    // with 21, and CID1 2A with 60. Command 45 has no reply set up but is acknowledged as a set
    // with RTN 00, while 4F is refused with 04.
    const Exchange table[] = {
        {"wrong CHKSUM: RTN 02", badChecksum, Ydt(0x21, 1, 0x60, 0x02, "")},
        {"wrong length check digit: RTN 03", badLengthDigit, Ydt(0x21, 1, 0x60, 0x03, "")},
        {"other VER: RTN 01", Ydt(0x20, 1, 0x60, 0x42, ""), Ydt(0x21, 1, 0x60, 0x01, "")},
        {"unknown CID2: RTN 04", Ydt(0x21, 1, 0x60, 0x4F, ""), Ydt(0x21, 1, 0x60, 0x04, "")},
        {"other CID1: RTN 04", Ydt(0x21, 1, 0x2A, 0x42, ""), Ydt(0x21, 1, 0x60, 0x04, "")},
        {"unknown INFO of a known CID2 falls back to the any-INFO reply", Ydt(0x21, 10, 0x60, 0x42, "07"),
         Ydt(0x21, 10, 0x60, 0x00, "1234")},
        {"set command: RTN 00", Ydt(0x21, 1, 0x60, 0x45, "1A"), Ydt(0x21, 1, 0x60, 0x00, "")},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Printable(Ask(e.request, e.reply.size())), Printable(e.reply));
    }
    const auto sets = sim.Ydt(1).Sets();
    // Only the accepted set is kept; the refused requests before it left no entry.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].cid2, 0x45);
    EXPECT_EQ(sets[0].info, "1A");
}

TEST_F(SimulatorTest, SilentWhereNoDeviceAnswers) {
    // Devices can be added while the simulator runs. This one stays silent on the unknown CID2
    // that device 1 answers with RTN 04.
    sim.AddYdtDevice(5, 0x60).UnknownSilent();
    ExpectSilence(Ydt(0x21, 2, 0x60, 0x42, ""));         // no YD/T device at 2
    ExpectSilence(Ydt(0x21, 5, 0x60, 0x4F, ""));         // unknown command, silent device
    ExpectSilence(Rtu(HexBytes("09 03 00 00 00 01")));   // no RTU device at 9
    ExpectSilence(HexBytes("01 03 00 00 00 02 C4 0C"));  // bad CRC
    ExpectSilence(Text(":010300000002FB\r\n"));          // bad LRC
    ExpectSilence(Text(":020300000002F9\r\n"));          // no ASCII device at 2
    ExpectSilence(Text("@07\r"));                        // no module 07
    ExpectSilence(Rtu(HexBytes("00 06 00 03 00 2A")));   // broadcast: obeyed, unanswered
    // Each ExpectSilence ends with the reply to a later request on the same connection, so the
    // broadcast write is complete by now. Register 3 lies inside the ten registers of device 2.
    EXPECT_EQ(sim.Rtu(1).HoldingAt(3), 0x2A);
    EXPECT_EQ(sim.Rtu(2).HoldingAt(3), 0x2A);
}

// --- Modbus tables ---

struct ModbusCase {
    const char* name;
    Bytes body;   // address and PDU of the request
    Bytes reply;  // address and PDU of the reply
};

// Runs the same cases as RTU and as ASCII. A case holds only address and PDU; Frame wraps the
// request and the expected reply for the protocol under test, and Device picks device 1 of that
// protocol.
class ModbusFraming : public SimulatorTest, public ::testing::WithParamInterface<Protocol> {
protected:
    Bytes Frame(const Bytes& body) { return GetParam() == Protocol::ModbusRtu ? Rtu(body) : Ascii(body); }
    ModbusDevice Device() { return GetParam() == Protocol::ModbusRtu ? sim.Rtu(1) : sim.Ascii(1); }
    void Run(const ModbusCase& c) {
        SCOPED_TRACE(c.name);
        const Bytes want = Frame(c.reply);
        EXPECT_EQ(Printable(Ask(Frame(c.body), want.size())), Printable(want));
    }
};

TEST_P(ModbusFraming, WritesChangeTheTablesAndAreAnsweredAsTheStandardSays) {
    // The rows build on each other: the reads return what the writes before them stored, and the
    // last row switches off the coil that the first switched on. The coil write puts 05 02 into
    // ten coils from 30, lowest bit first: bits 0 and 2 set 30 and 32, and bit 1 of the second
    // byte sets 39.
    const ModbusCase writes[] = {
        {"write single coil on", HexBytes("01 05 00 10 FF 00"), HexBytes("01 05 00 10 FF 00")},
        {"write single register", HexBytes("01 06 00 20 12 34"), HexBytes("01 06 00 20 12 34")},
        {"write multiple coils", HexBytes("01 0F 00 30 00 0A 02 05 02"), HexBytes("01 0F 00 30 00 0A")},
        {"write multiple registers", HexBytes("01 10 00 40 00 02 04 00 0A 01 02"), HexBytes("01 10 00 40 00 02")},
        {"read back registers", HexBytes("01 03 00 40 00 02"), HexBytes("01 03 04 00 0A 01 02")},
        {"read back coils", HexBytes("01 01 00 30 00 0A"), HexBytes("01 01 02 05 02")},
        {"write single coil off", HexBytes("01 05 00 10 00 00"), HexBytes("01 05 00 10 00 00")},
    };
    for (const ModbusCase& c : writes) Run(c);
    ModbusDevice dev = Device();
    EXPECT_FALSE(dev.CoilAt(0x10));
    EXPECT_EQ(dev.HoldingAt(0x20), 0x1234);
    EXPECT_TRUE(dev.CoilAt(0x30));
    EXPECT_FALSE(dev.CoilAt(0x31));
    EXPECT_TRUE(dev.CoilAt(0x32));
    EXPECT_TRUE(dev.CoilAt(0x39));
    EXPECT_EQ(dev.HoldingAt(0x41), 258);
}

TEST_P(ModbusFraming, RefusesWithTheStandardExceptions) {
    // Ten registers leave addresses 0 to 9: reading two from 9 runs one past the end, and a write
    // to 0A is just outside.
    Device().Size(ModbusTable::Holding, 10);
    // A refusal repeats the function code plus 80, then gives the exception: 03 refused for its
    // address is 83 02. 7E is 126, one more than the 125 registers a single read may ask for. The
    // last row names two registers but brings 2 data bytes where 4 are needed.
    const ModbusCase cases[] = {
        {"unknown function: 01", HexBytes("01 07"), HexBytes("01 87 01")},
        {"past the table: 02", HexBytes("01 03 00 09 00 02"), HexBytes("01 83 02")},
        {"write past the table: 02", HexBytes("01 06 00 0A 00 01"), HexBytes("01 86 02")},
        {"quantity 0: 03", HexBytes("01 03 00 00 00 00"), HexBytes("01 83 03")},
        {"quantity 126: 03", HexBytes("01 04 00 00 00 7E"), HexBytes("01 84 03")},
        {"coil value not FF00 or 0000: 03", HexBytes("01 05 00 00 12 34"), HexBytes("01 85 03")},
        {"byte count that does not fit the quantity: 03", HexBytes("01 10 00 00 00 02 02 00 01"), HexBytes("01 90 03")},
    };
    for (const ModbusCase& c : cases) Run(c);
    // The refused write changed nothing.
    EXPECT_EQ(Device().HoldingAt(0), 10);
}

INSTANTIATE_TEST_SUITE_P(RtuAndAscii, ModbusFraming, ::testing::Values(Protocol::ModbusRtu, Protocol::ModbusAscii),
                         [](const auto& info) { return std::string(ProtocolName(info.param)); });

TEST_F(SimulatorTest, RtuAddressesThatLookLikeTextStartsAreStillRtu) {
    // These are the characters ~ : @ and #, which start YD/T, ASCII and DCON frames. The first
    // byte alone therefore cannot tell the simulator which protocol a request belongs to.
    for (int address : {0x7E, 0x3A, 0x40, 0x23}) {
        SCOPED_TRACE(address);
        // The register holds the address itself, so for 7E the reply is 7E 03 02 00 7E and two
        // bytes of CRC, 7 in all. A reply from another device would not match.
        sim.AddModbusRtu(address).Holding(0, {static_cast<uint16_t>(address)});
        const Bytes a = {static_cast<uint8_t>(address)};
        Bytes req = a, rep = a;
        req.insert(req.end(), {0x03, 0x00, 0x00, 0x00, 0x01});
        rep.insert(rep.end(), {0x03, 0x02, 0x00, static_cast<uint8_t>(address)});
        EXPECT_EQ(Ask(Rtu(req), 7), Rtu(rep));
    }
}

// --- DCON ---

TEST_F(SimulatorTest, DioSetsSwitchOutputsAndBadCommandsAreRefused) {
    // The rows run in order on one module that starts at 0F00. Setting bit 4 turns 0F into 1F,
    // clearing bit 0 turns that into 1E, and the whole-byte command replaces it with A5.
    const Exchange table[] = {
        {"channel 4 on", Text("#011401\r"), Text(">\r")},
        {"status shows it", Text("@01\r"), Text(">1F00\r")},
        {"channel 0 off", Text("#011000\r"), Text(">\r")},
        {"status shows it", Text("@01\r"), Text(">1E00\r")},
        {"whole output byte", Text("#0100A5\r"), Text(">\r")},
        {"status shows it", Text("@01\r"), Text(">A500\r")},
        {"channel 8 does not exist", Text("#011801\r"), Text("?01\r")},
        {"value other than 00 or 01", Text("#011302\r"), Text("?01\r")},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(Printable(Ask(e.request, e.reply.size())), Printable(e.reply));
    }
    // The two refused commands at the end left the outputs alone.
    EXPECT_EQ(sim.Dio(1).Status(), "A500");
}

// --- Reassembly and recording ---

TEST_F(SimulatorTest, PutsRequestsTogetherFromPiecesAndSplitsJoinedOnes) {
    // Each request of every family, one byte per write.
    const Exchange table[] = {
        {"YD/T", Text("~210160420000FDB0\r"), Text("~21016000400C0000803F0102FB3B\r")},
        {"RTU", HexBytes("01 03 00 00 00 02 C4 0B"), HexBytes("01 03 04 00 0A 01 02 5A 60")},
        {"RTU write multiple", Rtu(HexBytes("01 10 00 05 00 01 02 00 09")), Rtu(HexBytes("01 10 00 05 00 01"))},
        {"ASCII", Text(":010300000002FA\r\n"), Text(":010304000A0102EB\r\n")},
        {"DCON", Text("@01\r"), Text(">0F00\r")},
    };
    for (const Exchange& e : table) {
        SCOPED_TRACE(e.name);
        // Clearing first makes WaitForFrames(1) wait for this row's request instead of counting an
        // earlier one.
        sim.ClearReceived();
        for (uint8_t b : e.request) ASSERT_TRUE(client.Send({b}));
        EXPECT_EQ(Printable(client.Read(e.reply.size(), kWait)), Printable(e.reply));
        ASSERT_TRUE(sim.WaitForFrames(1, kWait));
        const auto got = sim.Received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, e.request);
    }
    // All five in one write, and a cut-short YD/T frame before them.
    sim.ClearReceived();
    // The cut-short frame has no carriage return and runs into the next tilde. It must be dropped
    // without a reply and without an entry in the log, which leaves exactly five frames.
    Bytes all = Text("~2101"), want;
    for (const Exchange& e : table) {
        all.insert(all.end(), e.request.begin(), e.request.end());
        want.insert(want.end(), e.reply.begin(), e.reply.end());
    }
    ASSERT_TRUE(client.Send(all));
    EXPECT_EQ(Printable(client.Read(want.size(), kWait)), Printable(want));
    ASSERT_TRUE(sim.WaitForFrames(5, kWait));
    const auto got = sim.Received();
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].bytes, table[i].request) << table[i].name;
    EXPECT_EQ(got[0].protocol, Protocol::Ydt);
    EXPECT_EQ(got[1].protocol, Protocol::ModbusRtu);
    EXPECT_EQ(got[3].protocol, Protocol::ModbusAscii);
    EXPECT_EQ(got[4].protocol, Protocol::Dio);
}

TEST_F(SimulatorTest, RecordsFramesWithTheirConnectionAndCountsConnections) {
    LoopbackClient second;
    ASSERT_TRUE(second.Connect(sim.Port()));
    // Connections are numbered from 0 as they are accepted: the fixture's client is 0 and this one
    // is 1.
    ASSERT_TRUE(sim.WaitForConnections(2, kWait));
    EXPECT_EQ(sim.OpenConnections(), 2);

    EXPECT_EQ(Ask(Text("@01\r"), 6).size(), 6u);
    ASSERT_TRUE(second.Send(HexBytes("01 03 00 00 00 02 C4 0C")));  // bad CRC: recorded, not answered
    ASSERT_TRUE(sim.WaitForFrames(2, kWait));
    auto got = sim.Received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].connection, 0);
    EXPECT_EQ(got[0].address, 1);
    EXPECT_TRUE(got[0].intact);
    EXPECT_EQ(got[0].Text(), "@01\\r");
    EXPECT_EQ(got[1].connection, 1);
    EXPECT_FALSE(got[1].intact);
    // A damaged frame is still logged with all its bytes and marked as not intact, so a test can
    // see what came even though nothing was answered.
    EXPECT_EQ(got[1].Hex(), "01 03 00 00 00 02 C4 0C");
    const auto sent = sim.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, Text(">0F00\r"));

    sim.ClearReceived();
    EXPECT_TRUE(sim.Received().empty());
    EXPECT_TRUE(sim.Sent().empty());
    EXPECT_FALSE(sim.WaitForFrames(1, 50));

    second.Close();
    EXPECT_TRUE(sim.WaitForOpenConnections(1, kWait));
    EXPECT_EQ(sim.ConnectionsAccepted(), 2);
}

// --- Faults ---

TEST_F(SimulatorTest, SplitRepliesLeaveInPieces) {
    Faults f;
    f.splitBytes = 4;
    f.splitDelayMs = 100;
    sim.SetFaults(f);
    const Bytes want = Text("~21016000400C0000803F0102FB3B\r");
    EXPECT_EQ(Printable(Ask(Text("~210160420000FDB0\r"), want.size())), Printable(want));
    // 30 bytes in 8 pieces, 100 ms apart: they cannot all come in one read.
    EXPECT_GE(client.Reads(), 2u);
    const auto sent = sim.Sent();
    // The log holds one entry per write: 30 bytes in pieces of 4 make seven full pieces and one of
    // 2.
    ASSERT_EQ(sent.size(), 8u);
    Bytes joined;
    for (const auto& piece : sent) {
        EXPECT_LE(piece.bytes.size(), 4u);
        joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
    }
    EXPECT_EQ(joined, want);
}

TEST_F(SimulatorTest, DelayedRepliesWaitBeforeTheyLeave) {
    Faults f;
    f.delayMs = 300;
    sim.SetFaults(f);
    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));
    const auto in = sim.Received(), out = sim.Sent();
    ASSERT_EQ(in.size(), 1u);
    ASSERT_EQ(out.size(), 1u);
    // A lower bound only (the tick may be coarse by a few ms).
    EXPECT_GE(out[0].tick - in[0].tick, 250u);
}

TEST_F(SimulatorTest, ReplyFaultsShapeEveryFamily) {
    const Bytes garbage = HexBytes("AA BB");
    struct Case {
        const char* name;
        Bytes request;
        Bytes reply;  // the good reply
    };
    const Case families[] = {
        {"YD/T", Text("~210160420000FDB0\r"), Text("~21016000400C0000803F0102FB3B\r")},
        {"RTU", HexBytes("01 03 00 00 00 02 C4 0B"), HexBytes("01 03 04 00 0A 01 02 5A 60")},
        {"ASCII", Text(":010300000002FA\r\n"), Text(":010304000A0102EB\r\n")},
        {"DCON", Text("@01\r"), Text(">0F00\r")},
    };
    for (const Case& c : families) {
        SCOPED_TRACE(c.name);
        Faults f;
        f.garbageBytes = garbage;

        // One Faults value is changed and set again for each mode. SetFaults replaces what was set
        // before and acts on the next request of the open connection.
        f.garbage = GarbageMode::Before;
        sim.SetFaults(f);
        Bytes want = garbage;
        want.insert(want.end(), c.reply.begin(), c.reply.end());
        EXPECT_EQ(Ask(c.request, want.size()), want) << "garbage before";

        f.garbage = GarbageMode::After;
        sim.SetFaults(f);
        want = c.reply;
        want.insert(want.end(), garbage.begin(), garbage.end());
        EXPECT_EQ(Ask(c.request, want.size()), want) << "garbage after";

        f.garbage = GarbageMode::Instead;
        sim.SetFaults(f);
        EXPECT_EQ(Ask(c.request, garbage.size()), garbage) << "garbage instead";

        // A fresh Faults, so that the garbage settings above do not carry over into this case.
        Faults twice;
        twice.twice = true;
        sim.SetFaults(twice);
        want = c.reply;
        want.insert(want.end(), c.reply.begin(), c.reply.end());
        EXPECT_EQ(Ask(c.request, want.size()), want) << "twice";
    }
    sim.ClearFaults();
    EXPECT_TRUE(client.TakeAll().empty());
}

TEST_F(SimulatorTest, CorruptRepliesFailTheirOwnCheckOnly) {
    Faults f;
    f.corrupt = true;
    sim.SetFaults(f);

    // YD/T: the CHKSUM no longer fits the characters before it.
    const Bytes good = Text("~21016000400C0000803F0102FB3B\r");
    const Bytes ydt = Ask(Text("~210160420000FDB0\r"), good.size());
    ASSERT_EQ(ydt.size(), good.size());
    // The last five characters are the four of the CHKSUM and the carriage return; what stands
    // before them must be unchanged.
    EXPECT_EQ(Bytes(ydt.begin(), ydt.end() - 5), Bytes(good.begin(), good.end() - 5));
    EXPECT_NE(ydt, good);
    EXPECT_EQ(ydt.back(), '\r');

    // RTU: data intact, CRC wrong.
    const Bytes rtu = Ask(HexBytes("01 03 00 00 00 02 C4 0B"), 9);
    ASSERT_EQ(rtu.size(), 9u);
    EXPECT_EQ(Bytes(rtu.begin(), rtu.begin() + 7), HexBytes("01 03 04 00 0A 01 02"));
    // An RTU frame carries its CRC low byte first, so the second byte is shifted up before the
    // comparison.
    EXPECT_NE(Crc16(rtu, 7), rtu[7] | (rtu[8] << 8));

    // ASCII: data intact, LRC wrong.
    const Bytes ascii = Ask(Text(":010300000002FA\r\n"), 19);
    EXPECT_EQ(Printable(Bytes(ascii.begin(), ascii.begin() + 15)), ":010304000A0102");
    EXPECT_NE(Printable(Bytes(ascii.begin() + 15, ascii.end())), "EB\r\n");

    // DCON replies carry no check: unchanged.
    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));
}

TEST_F(SimulatorTest, FaultsOfADeviceOverrideTheGlobalOnes) {
    Faults silent;
    silent.silent = true;
    sim.SetFaults(silent);
    // An empty set of faults still counts as the device's own and shields module 1 from the global
    // silence. ExpectSilence needs this, as its probe goes to module 1.
    sim.Dio(1).Faults(Faults());  // module 01 answers
    ExpectSilence(Text("~210160420000FDB0\r"));
    ExpectSilence(HexBytes("01 03 00 00 00 02 C4 0B"));

    sim.ClearFaults();
    // SetFaults with a protocol and an address reaches the same device as Rtu(1).Faults below. The
    // later call replaces the silence with exception 4, so function 03 is then answered with 83
    // 04.
    sim.SetFaults(Protocol::ModbusRtu, 1, silent);
    ExpectSilence(HexBytes("01 03 00 00 00 02 C4 0B"));
    EXPECT_EQ(Ask(Text(":010300000002FA\r\n"), 19), Text(":010304000A0102EB\r\n"));  // ASCII 1 is another device

    Faults exception;
    exception.exceptionCode = 4;
    sim.Rtu(1).Faults(exception);
    EXPECT_EQ(Ask(HexBytes("01 03 00 00 00 02 C4 0B"), 5), Rtu(HexBytes("01 83 04")));
}

TEST_F(SimulatorTest, DropsTheConnectionAfterNRequests) {
    for (DropMode mode : {DropMode::Close, DropMode::Reset}) {
        SCOPED_TRACE(mode == DropMode::Close ? "close" : "reset");
        Faults f;
        f.dropAfter = 2;
        f.dropMode = mode;
        sim.SetFaults(f);
        LoopbackClient c;
        ASSERT_TRUE(c.Connect(sim.Port()));
        ASSERT_TRUE(c.Send(Text("@01\r")));
        EXPECT_EQ(c.Read(6, kWait), Text(">0F00\r"));
        ASSERT_TRUE(c.Send(Text("@01\r")));
        EXPECT_EQ(c.Read(6, kWait), Text(">0F00\r"));  // the second is still answered
        ASSERT_TRUE(c.WaitClosed(kWait));
        if (mode == DropMode::Close) {
            // An orderly close reads as 0, while a reset shows as a socket error where the
            // platform passes it on.
            EXPECT_EQ(c.CloseError(), 0u);
        } else if (ResetSeenAsError()) {
            EXPECT_NE(c.CloseError(), 0u);
        }
    }
    // The first client never sent anything and is still connected.
    sim.ClearFaults();
    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));
}

TEST_F(SimulatorTest, DropsEveryConnectionOnRequest) {
    LoopbackClient second;
    ASSERT_TRUE(second.Connect(sim.Port()));
    ASSERT_TRUE(sim.WaitForOpenConnections(2, kWait));
    sim.DropConnections(DropMode::Reset);
    // Checked without waiting: when DropConnections returns, the connections have left the count,
    // though the clients may notice the end a little later.
    EXPECT_EQ(sim.OpenConnections(), 0);
    ASSERT_TRUE(client.WaitClosed(kWait));
    ASSERT_TRUE(second.WaitClosed(kWait));
    if (ResetSeenAsError()) {
        EXPECT_NE(client.CloseError(), 0u);
    }

    // Still listening: a new client is served.
    LoopbackClient third;
    ASSERT_TRUE(third.Connect(sim.Port()));
    ASSERT_TRUE(third.Send(Text("@01\r")));
    EXPECT_EQ(third.Read(6, kWait), Text(">0F00\r"));
    sim.DropConnections(DropMode::Close);
    ASSERT_TRUE(third.WaitClosed(kWait));
    EXPECT_EQ(third.CloseError(), 0u);
}

TEST_F(SimulatorTest, RefusesNewClientsWhileNotAcceptingAndRestartsOnItsPort) {
    const int port = sim.Port();
    // This ends the listening and not the connections: a new client is refused while the fixture's
    // client still gets its answers.
    sim.StopAccepting();
    EXPECT_FALSE(LoopbackClient().Connect(port));
    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));  // the open client is kept

    ASSERT_TRUE(sim.ResumeAccepting()) << sim.LastError();
    LoopbackClient c;
    ASSERT_TRUE(c.Connect(port));
    ASSERT_TRUE(sim.WaitForConnections(2, kWait));

    ASSERT_TRUE(sim.Restart()) << sim.LastError();
    // Restart ends the open connections but keeps the port and the devices, so the same client can
    // connect again and read the same status.
    EXPECT_EQ(sim.Port(), port);
    ASSERT_TRUE(client.WaitClosed(kWait));
    ASSERT_TRUE(c.WaitClosed(kWait));
    ASSERT_TRUE(client.Connect(port));
    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));
}

TEST_F(SimulatorTest, FaultsChangeWhileAClientStaysConnected) {
    Faults f;
    f.silent = true;
    sim.Dio(1).Faults(f);
    ASSERT_TRUE(client.Send(Text("@01\r")));
    // The first request must have come in while the fault was set. Sent and lifted at the same
    // moment, it might be answered too, and the check for leftovers below would fail.
    ASSERT_TRUE(sim.WaitForFrames(1, kWait));
    sim.Dio(1).ClearFaults();
    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));
    EXPECT_TRUE(client.TakeAll().empty());
}

TEST_F(SimulatorTest, AHandleKeptPastItsDeviceMakesItAgainAtItsAddress) {
    ModbusDevice kept = sim.Rtu(2);
    sim.RemoveDevice(Protocol::ModbusRtu, 2);
    ExpectSilence(HexBytes("02 03 00 00 00 01 84 39"));
    // The handle stands for a protocol and an address: setting registers through it brings the
    // removed device back, now with 7 in place of the 20 it held before.
    kept.Holding(0, {7});
    EXPECT_EQ(Printable(Ask(HexBytes("02 03 00 00 00 01 84 39"), 7)), Printable(HexBytes("02 03 02 00 07 BD 86")));
}

// --- The serial line behind the port ---

// Every timing here is a lower bound: a line can be slow for many reasons,
// but never faster than its bytes.
TEST_F(SimulatorTest, ALineHoldsEveryReplyUntilRequestAndReplyHaveCrossedIt) {
    // The time counts request and reply together: 8 and 9 bytes at 9600 baud need 17.7 ms, and 4
    // and 6 bytes at 1200 baud need 83.3 ms. In the row with two copies, reply holds both of them
    // and crossing just one.
    const struct {
        const char* name;
        int baud;
        Faults faults;
        Bytes request;
        Bytes reply;     // what the client gets
        Bytes crossing;  // one write's bytes
    } table[] = {
        {"RTU, 8 bytes out, 9 back", 9600, {}, HexBytes("01 03 00 00 00 02 C4 0B"),
         HexBytes("01 03 04 00 0A 01 02 5A 60"), HexBytes("01 03 04 00 0A 01 02 5A 60")},
        {"YD/T, 18 out, 30 back", 9600, {}, Text("~210160420000FDB0\r"), Text("~21016000400C0000803F0102FB3B\r"),
         Text("~21016000400C0000803F0102FB3B\r")},
        {"DCON at 1200 baud", 1200, {}, Text("@01\r"), Text(">0F00\r"), Text(">0F00\r")},
        {"garbage crosses with the reply", 2400, [] { Faults f; f.garbage = GarbageMode::Before;
                                                      f.garbageBytes = {0x00, 0xFF}; return f; }(),
         Text("@01\r"), HexBytes("00 FF 3E 30 46 30 30 0D"), HexBytes("00 FF 3E 30 46 30 30 0D")},
        {"each of two copies crosses", 2400, [] { Faults f; f.twice = true; return f; }(), Text("@01\r"),
         Text(">0F00\r>0F00\r"), Text(">0F00\r")},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        sim.SetFaults(c.faults);
        sim.SetLine({c.baud});
        sim.ClearReceived();
        // The clock starts before the request leaves, so a delay in the test itself can only
        // lengthen the measured time, which a lower bound allows.
        const Clock::time_point sent = Clock::now();
        EXPECT_EQ(Printable(Ask(c.request, c.reply.size())), Printable(c.reply));
        const auto took = Clock::now() - sent;
        // For the doubled reply, 12 bytes at 6 per write make 2 copies. With garbage, the two
        // extra bytes belong to the one write of 8, so this stays 1.
        const std::size_t copies = c.reply.size() / c.crossing.size();
        EXPECT_GE(took, LineTime(c.request.size() + copies * c.crossing.size(), c.baud));
        // Whole, not trickled: each copy in one write.
        const auto out = sim.Sent();
        ASSERT_EQ(out.size(), copies);
        for (const Frame& f : out) EXPECT_EQ(Printable(f.bytes), Printable(c.crossing));
    }
    // Off again: nothing waits.
    sim.SetLine({});
    sim.ClearFaults();
    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));
    EXPECT_EQ(sim.GetLine(), Line{});
}

TEST_F(SimulatorTest, RequestsOfAllConnectionsTakeTurnsOnTheLineInTheOrderTheyCame) {
    constexpr int kBaud = 600;  // slow enough that the later requests come while the first is on the line
    sim.SetLine({kBaud});
    LoopbackClient second, third;
    ASSERT_TRUE(second.Connect(sim.Port()));
    ASSERT_TRUE(third.Connect(sim.Port()));
    ASSERT_TRUE(sim.WaitForConnections(3, kWait));
    struct Turn {
        LoopbackClient* client;
        int connection;
        Bytes request, reply;
    };
    // Not in the order of the connections.
    const Turn turns[] = {
        {&third, 2, Text("@01\r"), Text(">0F00\r")},
        {&client, 0, HexBytes("01 03 00 00 00 02 C4 0B"), HexBytes("01 03 04 00 0A 01 02 5A 60")},
        {&second, 1, Rtu(HexBytes("02 03 00 00 00 01")), Rtu(HexBytes("02 03 02 00 14"))},
    };
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(turns[0].client->Send(turns[0].request));
    ASSERT_TRUE(sim.WaitForFrames(1, kWait));  // on the line: its reply is crossing
    ASSERT_TRUE(turns[1].client->Send(turns[1].request));
    // TCP keeps no order between separate connections, so a pause lets the second request arrive
    // before the third is sent. It is well inside the first exchange, whose 10 bytes need 166 ms
    // at 600 baud.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_TRUE(turns[2].client->Send(turns[2].request));

    std::size_t bytes = 0;
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.connection);
        EXPECT_EQ(Printable(t.client->Read(t.reply.size(), kWait)), Printable(t.reply));
        bytes += t.request.size() + t.reply.size();
        // One after the other: each waited for those before it.
        EXPECT_GE(Clock::now() - start, LineTime(bytes, kBaud));
    }
    const auto in = sim.Received(), out = sim.Sent();
    ASSERT_EQ(in.size(), 3u);
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Both logs must show the order of arrival, 2, 0, 1, and not the order of the connection
        // numbers.
        EXPECT_EQ(in[i].connection, turns[i].connection) << i;
        EXPECT_EQ(out[i].connection, turns[i].connection) << i;
    }
}

TEST_F(SimulatorTest, ASharedPortSendsEveryReplyToEveryConnection) {
    // Rate 0 with sharing on: the replies are not paced, so the copies to the other connections
    // are tested by themselves.
    sim.SetLine({0, true});
    LoopbackClient second, gone;
    ASSERT_TRUE(second.Connect(sim.Port()));
    ASSERT_TRUE(gone.Connect(sim.Port()));
    ASSERT_TRUE(sim.WaitForConnections(3, kWait));
    gone.Close();  // whether or not it has ended when a reply goes out, the others get theirs

    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));
    EXPECT_EQ(second.Read(6, kWait), Text(">0F00\r"));  // a reply it did not ask for
    const Bytes rtu = HexBytes("01 03 04 00 0A 01 02 5A 60");
    ASSERT_TRUE(second.Send(HexBytes("01 03 00 00 00 02 C4 0B")));
    EXPECT_EQ(Printable(second.Read(rtu.size(), kWait)), Printable(rtu));
    EXPECT_EQ(Printable(client.Read(rtu.size(), kWait)), Printable(rtu));
    EXPECT_TRUE(client.TakeAll().empty());
    EXPECT_TRUE(second.TakeAll().empty());

    // The requester first, then the others, each write in the log.
    const auto out = sim.Sent();
    // Two replies to two connections make four writes. Writes to the third client may be among
    // them, so the loop below searches the log instead of relying on fixed places.
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out.front().connection, 0);
    EXPECT_EQ(out.front().bytes, Text(">0F00\r"));
    bool secondGotTheFirst = false, firstGotTheSecond = false;
    for (const Frame& f : out) {
        secondGotTheFirst |= f.connection == 1 && f.bytes == Text(">0F00\r");
        firstGotTheSecond |= f.connection == 0 && f.bytes == rtu;
    }
    EXPECT_TRUE(secondGotTheFirst);
    EXPECT_TRUE(firstGotTheSecond);

    // Not shared: each its own again.
    sim.SetLine({});
    EXPECT_EQ(Ask(Text("@01\r"), 6), Text(">0F00\r"));
    EXPECT_TRUE(second.Collect(50).empty());
}

// --- Several clients, and stopping ---

TEST_F(SimulatorTest, ServesConcurrentClientsEachTheirOwnReplies) {
    constexpr int kThreads = 8, kPolls = 50;
    // Each thread polls a device of its own, 11 to 18, whose register holds 1001 to 1008. A reply
    // that reached the wrong connection would carry another address and value and would not be
    // counted.
    for (int a = 1; a <= kThreads; ++a) sim.AddModbusRtu(10 + a).Holding(0, {static_cast<uint16_t>(1000 + a)});
    struct Job {
        int port, address;
        std::atomic<int>* good;
    };
    std::atomic<int> good{0};
    std::vector<Job> jobs;
    // The jobs are all added before a thread starts, because each thread gets a pointer to its
    // element and a growing vector could move it.
    for (int a = 1; a <= kThreads; ++a) jobs.push_back({sim.Port(), 10 + a, &good});
    auto run = [](void* arg) -> unsigned {
        Job* job = static_cast<Job*>(arg);
        LoopbackClient c;
        if (!c.Connect(job->port)) return 1;
        const uint8_t a = static_cast<uint8_t>(job->address);
        const Bytes request = Rtu({a, 0x03, 0x00, 0x00, 0x00, 0x01});
        const uint16_t v = static_cast<uint16_t>(1000 + job->address - 10);
        const Bytes want = Rtu({a, 0x03, 0x02, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v & 0xFF)});
        for (int i = 0; i < kPolls; ++i) {
            c.Send(request);
            // A failed poll is simply not counted; the main thread then expects 8 * 50 = 400 good
            // replies. A thread that cannot connect leaves 50 of them missing.
            if (c.Read(want.size(), kWait) == want) ++*job->good;
        }
        return 0;
    };
    std::vector<zel::Thread*> threads;
    for (Job& job : jobs) threads.push_back(zel::ThreadStart(run, &job));
    // Joining comes before the count is read and before jobs and good, which the threads use, go
    // out of scope.
    for (zel::Thread* t : threads) zel::ThreadJoin(t);
    EXPECT_EQ(good.load(), kThreads * kPolls);
    ASSERT_TRUE(sim.WaitForFrames(kThreads * kPolls, kWait));
}

// Starts the simulator, has module 1 answer its status 0F00 once, stops.
void ExpectServesModuleOne(Simulator& sim, LoopbackClient& c) {
    // A failed ASSERT leaves only this function, and the caller runs on. The simulator must be
    // stopped on entry; on the normal path it is stopped again and c is closed, so the caller can
    // compare thread counts afterwards.
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    ASSERT_TRUE(c.Connect(sim.Port()));
    ASSERT_TRUE(c.Send(Text("@01\r")));
    EXPECT_EQ(c.Read(6, kWait), Text(">0F00\r"));
    c.Close();
    sim.Stop();
}

// Threads and handles that the process keeps once it has run threads and
// sockets at all (a sanitizer's background thread, the socket layer's own).
void WarmUp() {
    zel::test::InitSockets();
    Simulator sim;
    sim.AddDio(1, "0F00");
    LoopbackClient c;
    ExpectServesModuleOne(sim, c);
}

TEST(SimulatorLifecycle, StopEndsHundredsOfConnectionsAndGivesEverythingBack) {
    WarmUp();
    const int threadsBefore = ThreadCount(), handlesBefore = HandleCount();
    // A thousand, as many as a host opens; Wine lets a 32-bit process have
    // only about 640 threads, and each connection is one.
    constexpr int kClients = sizeof(void*) == 4 ? 250 : 1000;
    // The clients outlive the simulator in the inner block, so they can see their connections end,
    // and its destructor has run before the handles are counted.
    std::vector<LoopbackClient> clients(kClients);
    {
        Simulator sim;
        sim.AddDio(1, "0F00");
        ASSERT_TRUE(sim.Start()) << sim.LastError();
        for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i].Connect(sim.Port())) << "client " << i;
        for (LoopbackClient& c : clients) c.Send(Text("@01\r"));
        for (LoopbackClient& c : clients) EXPECT_EQ(c.Read(6, kWait), Text(">0F00\r"));
        EXPECT_EQ(sim.OpenConnections(), kClients);
        EXPECT_EQ(sim.ConnectionsAccepted(), kClients);
        sim.Stop();
        EXPECT_EQ(sim.OpenConnections(), 0);
        // Every client sees the end of its connection.
        for (LoopbackClient& c : clients) EXPECT_TRUE(c.WaitClosed(kWait));
        EXPECT_FALSE(LoopbackClient().Connect(sim.Port()));
    }
    // The clients live in this process as well, so they have to go before its threads and handles
    // are compared.
    clients.clear();
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_EQ(HandleCount(), handlesBefore);
}

TEST(SimulatorLifecycle, StopCutsPausesShortAndCanStartAgain) {
    WarmUp();
    const int threadsBefore = ThreadCount();
    Simulator sim;
    sim.AddDio(1, "0F00");
    Faults f;
    f.delayMs = 600000;
    sim.SetFaults(f);
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    LoopbackClient c;
    ASSERT_TRUE(c.Connect(sim.Port()));
    ASSERT_TRUE(c.Send(Text("@01\r")));
    // Once the frame is logged, its reply is held back for ten minutes. Without this wait, Stop
    // might come before there is a pause to cut short.
    ASSERT_TRUE(sim.WaitForFrames(1, kWait));
    const uint32_t start = zel::TickCount();
    sim.Stop();
    EXPECT_LT(zel::TickCount() - start, 60000u);  // far below the ten-minute pause
    ASSERT_TRUE(c.WaitClosed(kWait));
    EXPECT_TRUE(c.TakeAll().empty());
    c.Close();

    // The delay has to go before the next start, or the reply that the helper waits for would
    // again be due only after ten minutes.
    sim.ClearFaults();
    ExpectServesModuleOne(sim, c);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(SimulatorLifecycle, StopEndsWaitsForTheLine) {
    WarmUp();
    const int threadsBefore = ThreadCount();
    Simulator sim;
    sim.AddDio(1, "0F00");
    sim.SetLine({1});  // 40 s for a DCON request alone
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    LoopbackClient crossing, waiting;
    ASSERT_TRUE(crossing.Connect(sim.Port()));
    ASSERT_TRUE(waiting.Connect(sim.Port()));
    ASSERT_TRUE(sim.WaitForConnections(2, kWait));
    ASSERT_TRUE(crossing.Send(Text("@01\r")));
    // WaitForFrames is no help here: a request is logged only once it has crossed the line, which
    // takes 40 s. The short pauses give the first request time to take the line and the second
    // time to queue behind it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(waiting.Send(Text("@01\r")));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Clock::time_point start = Clock::now();
    sim.Stop();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));  // far below the line's 40 s
    for (LoopbackClient* c : {&crossing, &waiting}) {
        ASSERT_TRUE(c->WaitClosed(kWait));
        EXPECT_TRUE(c->TakeAll().empty());
    }
    // Neither request had finished crossing when the stop came, so neither counts as received.
    EXPECT_TRUE(sim.Received().empty());

    // The line is free again after the stop.
    sim.SetLine({1000000});
    // This client has to be closed here for the thread count at the end; the helper closes the
    // other one. At the new rate, the 10 bytes of its exchange take only 100 microseconds.
    waiting.Close();
    ExpectServesModuleOne(sim, crossing);
    EXPECT_EQ(ThreadCount(), threadsBefore);
}

TEST(SimulatorLifecycle, ReportsAPortInUse) {
    zel::test::InitSockets();
    Simulator first, second;
    ASSERT_TRUE(first.Start()) << first.LastError();
    // The first simulator holds its port while the second asks for the same number. The failed
    // Start must leave the second not running, with the reason in LastError.
    EXPECT_FALSE(second.Start(first.Port()));
    EXPECT_NE(second.LastError().find("cannot listen on 127.0.0.1:" + std::to_string(first.Port())), std::string::npos)
        << second.LastError();
    EXPECT_FALSE(second.Running());
}

TEST(SimulatorLifecycle, TracesEveryFrameBothWays) {
    zel::test::InitSockets();
    Simulator sim;
    sim.AddDio(1, "0F00");
    std::vector<std::string> lines;
    zel::RecursiveLock lock;
    // The callback locks because trace lines may come from the simulator's threads while the
    // vector belongs to this one.
    sim.SetTrace([&](const std::string& line) {
        zel::LockGuard guard(lock);
        lines.push_back(line);
    });
    ASSERT_TRUE(sim.Start()) << sim.LastError();
    LoopbackClient c;
    ASSERT_TRUE(c.Connect(sim.Port()));
    ASSERT_TRUE(c.Send(Text("@01\r")));
    EXPECT_EQ(c.Read(6, kWait), Text(">0F00\r"));
    c.Close();
    // Stopping first means that no further line is added while the vector is read. Exactly two
    // lines then show that frames are traced, but connecting and closing are not.
    sim.Stop();
    zel::LockGuard guard(lock);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("#0 <- DIO addr 1: 40 30 31 0D  |@01\\r|"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("#0 -> DIO addr 1: 3E 30 46 30 30 0D  |>0F00\\r|"), std::string::npos) << lines[1];
}

// The network side alone, with an answer and a framing of its own.
TEST(ServerTest, AnswersWithItsResponderWhereItsCutterEndsFrames) {
    zel::test::InitSockets();
    // The responder sends each frame back reversed, takes its first byte as the address and asks
    // for one-byte pieces and two copies. The faults travel with the answer, so none have to be
    // set on the server.
    Server server(
        [](Protocol, const std::vector<uint8_t>& frame, uint32_t) {
            Answer answer;
            answer.reply.assign(frame.rbegin(), frame.rend());
            answer.address = frame[0];
            answer.faults.splitBytes = 1;
            answer.faults.twice = true;
            return answer;
        },
        [](const uint8_t*, std::size_t size) {
            // Three bytes make a frame, labelled as DIO whatever they hold. With fewer, the empty
            // Cut leaves them held until more arrive.
            return size >= 3 ? wire::Cut{wire::Cut::Frame, Protocol::Dio, 3} : wire::Cut{};
        });
    ASSERT_TRUE(server.Start()) << server.LastError();
    LoopbackClient c;
    ASSERT_TRUE(c.Connect(server.Port()));
    ASSERT_TRUE(c.Send(Text("abcde")));  // one frame, two bytes held
    // abc comes back as cba twice while d and e wait. The f sent next completes def, which comes
    // back as fed twice.
    EXPECT_EQ(Printable(c.Read(6, kWait)), "cbacba");
    ASSERT_TRUE(c.Send(Text("f")));
    EXPECT_EQ(Printable(c.Read(6, kWait)), "fedfed");
    const auto in = server.Received();
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].address, 'a');
    EXPECT_EQ(in[0].protocol, Protocol::Dio);
    EXPECT_EQ(in[1].bytes, Text("def"));
    // Three pieces per copy, two copies per reply and two replies: 3 * 2 * 2 = 12.
    EXPECT_EQ(server.Sent().size(), 12u);  // one-byte pieces, each reply twice
    c.Close();
    server.Stop();
}

}  // namespace
}  // namespace zelsim::test
