// The simulator as a Modbus TCP gateway, driven with raw sockets: requests
// cut by their length field, replies under the request's number, the unit
// picking the RTU device, and the faults on MBAP replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"
#include "tools/zelsim/Wire.h"

namespace zelsim::test {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kWait = 10000;  // generous: a loaded machine must not fail a test

Bytes Mbap(int tid, int unit, const Bytes& pdu) { return wire::MbapFrame(tid, unit, pdu); }
Bytes Cat(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class ModbusTcpSim : public ::testing::Test {
protected:
    void SetUp() override {
        zel::test::InitSockets();
        sim.AddModbusRtu(1).Holding(0, {10, 258});
        sim.AddModbusRtu(2).Holding(0, {20}).Size(ModbusTable::Holding, 10);
        sim.AddModbusAscii(3).Holding(0, {30});
        Line line;
        line.modbusTcp = true;
        sim.SetLine(line);
        ASSERT_TRUE(sim.Start()) << sim.LastError();
        ASSERT_TRUE(client.Connect(sim.Port()));
        ASSERT_TRUE(sim.WaitForConnections(1, kWait));
    }
    void TearDown() override {
        client.Close();
        sim.Stop();
    }

    Simulator sim;
    zel::test::LoopbackClient client;
};

// Each request answered under its own number and unit, whether it came in
// pieces, two in one write, or behind bytes that are no header.
TEST_F(ModbusTcpSim, RepliesCarryTheNumberAndUnitOfTheirRequest) {
    const Bytes read1 = Mbap(0x1234, 1, {0x03, 0x00, 0x00, 0x00, 0x02});
    const Bytes reply1 = Mbap(0x1234, 1, {0x03, 0x04, 0x00, 0x0A, 0x01, 0x02});
    const struct {
        const char* name;
        std::vector<Bytes> writes;
        Bytes want;
    } rows[] = {
        {"whole", {read1}, reply1},
        {"in pieces", {Bytes(read1.begin(), read1.begin() + 3), Bytes(read1.begin() + 3, read1.end())}, reply1},
        {"two in one write",
         {Cat({read1, Mbap(7, 2, {0x03, 0x00, 0x00, 0x00, 0x01})})},
         Cat({reply1, Mbap(7, 2, {0x03, 0x02, 0x00, 0x14})})},
        {"bytes of protocol 1 are no header", {Cat({{0x00, 0x01, 0x00, 0x01}, read1})}, reply1},
        {"an exception of the device",
         {Mbap(9, 2, {0x03, 0x00, 0x0A, 0x00, 0x01})},
         Mbap(9, 2, {0x83, 0x02})},
        {"a write, echoed", {Mbap(0xFFFF, 1, {0x06, 0x00, 0x10, 0x00, 0x19})}, Mbap(0xFFFF, 1, {0x06, 0x00, 0x10, 0x00, 0x19})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Bytes& w : row.writes) ASSERT_TRUE(client.Send(w));
        EXPECT_EQ(zel::test::HexText(row.want), zel::test::HexText(client.Read(row.want.size(), kWait)));
    }
    EXPECT_EQ(25, sim.Rtu(1).HoldingAt(16));
    const std::vector<Frame> frames = sim.Received();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(Protocol::ModbusTcp, frames[0].protocol);
    EXPECT_EQ(1, frames[0].address);
}

// A unit with no RTU device (the ASCII device of that address is not on this
// port) and unit 0 get no answer: the next request's reply comes alone.
TEST_F(ModbusTcpSim, UnitsWithoutADeviceAreSilent) {
    for (int unit : {3, 0, 200}) {
        SCOPED_TRACE(unit);
        ASSERT_TRUE(client.Send(Mbap(5, unit, {0x06, 0x00, 0x05, 0x00, 0x07})));
        ASSERT_TRUE(client.Send(Mbap(6, 1, {0x03, 0x00, 0x01, 0x00, 0x01})));
        const Bytes want = Mbap(6, 1, {0x03, 0x02, 0x01, 0x02});
        EXPECT_EQ(zel::test::HexText(want), zel::test::HexText(client.Read(want.size(), kWait)));
    }
    EXPECT_EQ(0, sim.Ascii(3).HoldingAt(5));
    EXPECT_EQ(7, sim.Rtu(2).HoldingAt(5)) << "unit 0 is a broadcast that every device obeys";
}

// Faults on MBAP replies: twice gives two copies under the same number;
// corrupt cuts the last byte and the length follows it.
TEST_F(ModbusTcpSim, FaultsOnModbusTcpReplies) {
    const Bytes read = Mbap(0x0102, 1, {0x03, 0x00, 0x00, 0x00, 0x02});
    const Bytes reply = Mbap(0x0102, 1, {0x03, 0x04, 0x00, 0x0A, 0x01, 0x02});
    Faults twice;
    twice.twice = true;
    sim.SetFaults(twice);
    ASSERT_TRUE(client.Send(read));
    EXPECT_EQ(zel::test::HexText(Cat({reply, reply})), zel::test::HexText(client.Read(2 * reply.size(), kWait)));

    Faults corrupt;
    corrupt.corrupt = true;
    sim.SetFaults(corrupt);
    ASSERT_TRUE(client.Send(read));
    const Bytes cut = Mbap(0x0102, 1, {0x03, 0x04, 0x00, 0x0A, 0x01});
    EXPECT_EQ(zel::test::HexText(cut), zel::test::HexText(client.Read(cut.size(), kWait)));
}

TEST(ModbusTcpDescription, GatewayKey) {
    Description d;
    std::string error;
    ASSERT_TRUE(Description::Parse("[gateway]\nmodbus_tcp = yes\n", d, error)) << error;
    EXPECT_TRUE(d.line.modbusTcp);
    ASSERT_TRUE(Description::Parse("[gateway]\nmodbus_tcp = 0\n", d, error)) << error;
    EXPECT_FALSE(d.line.modbusTcp);
    EXPECT_FALSE(Description::Parse("[gateway]\nport = 4001\nmodbus_tcp = maybe\n", d, error));
    EXPECT_EQ("line 3: bad value 'maybe' for modbus_tcp", error);
}

}  // namespace
}  // namespace zelsim::test
