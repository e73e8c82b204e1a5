// The Modbus TCP servers themselves (libmodbus's tcp_server and pymodbus with
// its socket framer), through raw MBAP frames on plain sockets: what they
// answer is what the library's tests against them rely on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PeerHarness.h"
#include "support/TestSupport.h"

namespace zel::peers {

namespace {

using zel::test::Hex;
using zel::test::HexText;
using zel::test::LoopbackClient;

// Unit 1 with holding, input registers and coils; unit 42 (above 20, which
// some servers refuse) with registers of its own, and a block of holding
// registers with a gap at 5 to 9.
std::vector<Device> Units()
{
    Device first;
    first.address = 1;
    first.holding = {{0, {10, 258}}};
    first.input = {{0, {5, 6, 7}}};
    first.coils = {{0, {1, 0, 1, 1}}};
    Device second;
    second.address = 42;
    second.holding = {{0, {420, 421}}, {10, {1000}}};
    second.input = {{100, {4200}}};
    return {first, second};
}

struct Exchange {
    const char* name;
    int unit;
    std::string pdu;
    std::string reply;  // the reply's PDU; empty: no answer at all
};

class TcpServerTest : public ::testing::TestWithParam<TcpPeer> {
protected:
    void SetUp() override
    {
        std::string reason;
        if (!ModbusTcpServer::Available(GetParam(), &reason))
            GTEST_SKIP() << reason;
        server.emplace(ModbusTcpServer::Start(GetParam(), Units()));
    }

    // Each request in turn on one connection, each under a transaction id
    // of its own, which the reply must carry back with the unit id.
    void ExpectReplies(LoopbackClient& client, const std::vector<Exchange>& table)
    {
        for (const auto& exchange : table) {
            SCOPED_TRACE(exchange.name);
            const uint16_t transaction = m_nextTransaction++;
            EXPECT_TRUE(client.Send(MbapFrame(transaction, exchange.unit, Hex(exchange.pdu))));
            if (exchange.reply.empty()) {
                EXPECT_EQ(HexText(client.Collect(1000)), "");
            } else {
                const Bytes want = MbapFrame(transaction, exchange.unit, Hex(exchange.reply));
                EXPECT_EQ(HexText(client.Read(want.size())), HexText(want));
            }
            EXPECT_FALSE(client.Ended());
        }
    }

    std::optional<ModbusTcpServer> server;

private:
    uint16_t m_nextTransaction = 0x0100;
};

TEST_P(TcpServerTest, AnswersEachUnitFromItsOwnMap)
{
    LoopbackClient client = ConnectTo(server->Port());
    ExpectReplies(client, {
        {"unit 1 holding", 1, "03 00 00 00 02", "03 04 00 0A 01 02"},
        {"unit 1 input", 1, "04 00 00 00 03", "04 06 00 05 00 06 00 07"},
        {"unit 1 coils", 1, "01 00 00 00 04", "01 01 0D"},
        {"unit 42 holding", 42, "03 00 00 00 02", "03 04 01 A4 01 A5"},
        {"unit 42 input", 42, "04 00 64 00 01", "04 02 10 68"},
        {"unit 1 again", 1, "03 00 01 00 01", "03 02 01 02"},
    });
}

TEST_P(TcpServerTest, ExceptionForRegistersOutsideTheMap)
{
    LoopbackClient client = ConnectTo(server->Port());
    ExpectReplies(client, {
        {"past the holding registers", 1, "03 00 28 00 01", "83 02"},
        {"reaching past them", 1, "03 00 01 00 02", "83 02"},
        {"input registers unit 42 lacks", 42, "04 00 00 00 01", "84 02"},
        {"a write outside", 1, "06 00 28 00 01", "86 02"},
        {"coils past the map", 1, "05 00 09 FF 00", "85 02"},
        {"still answers", 1, "03 00 00 00 01", "03 02 00 0A"},
    });
}

TEST_P(TcpServerTest, UnitWithoutAMapGetsNoAnswer)
{
    LoopbackClient client = ConnectTo(server->Port());
    ExpectReplies(client, {
        {"unit 3", 3, "03 00 00 00 01", ""},
        {"a served unit after it", 42, "03 00 01 00 01", "03 02 01 A5"},
    });
}

TEST_P(TcpServerTest, WritesAreConfirmedAndReadBackOnAnotherConnection)
{
    LoopbackClient client = ConnectTo(server->Port());
    ExpectReplies(client, {
        {"fc 6", 1, "06 00 01 00 63", "06 00 01 00 63"},
        {"fc 16", 42, "10 00 00 00 02 04 BE EF 00 07", "10 00 00 00 02"},
        {"fc 5", 1, "05 00 01 FF 00", "05 00 01 FF 00"},
        {"fc 15", 1, "0F 00 02 00 02 01 00", "0F 00 02 00 02"},
    });
    EXPECT_EQ(TcpRead(server->Port(), 1, 3, 0, 2), std::vector<uint16_t>({10, 99}));
    EXPECT_EQ(TcpRead(server->Port(), 42, 3, 0, 2), std::vector<uint16_t>({0xBEEF, 7}));
    EXPECT_EQ(TcpRead(server->Port(), 1, 1, 0, 4), std::vector<uint16_t>({1, 1, 0, 0}));
    EXPECT_EQ(TcpRead(server->Port(), 1, 3, 40, 1), std::nullopt);
}

TEST_P(TcpServerTest, DroppedConnectionsEndAndANewOneIsServed)
{
    LoopbackClient client = ConnectTo(server->Port());
    ExpectReplies(client, {{"before", 1, "03 00 00 00 01", "03 02 00 0A"}});
    server->DropConnections();
    EXPECT_TRUE(client.WaitClosed());

    LoopbackClient again = ConnectTo(server->Port());
    ExpectReplies(again, {{"after", 1, "03 00 00 00 01", "03 02 00 0A"}});
}

// The one place where the two differ: libmodbus serves the whole span of a
// map, pymodbus only the registers it was given.
TEST_P(TcpServerTest, GapInsideABlockSpan)
{
    LoopbackClient client = ConnectTo(server->Port());
    if (GetParam() == TcpPeer::Libmodbus)
        ExpectReplies(client, {{"gap reads 0", 42, "03 00 05 00 01", "03 02 00 00"}});
    else
        ExpectReplies(client, {{"gap is refused", 42, "03 00 05 00 01", "83 02"}});
    ExpectReplies(client, {{"after the gap", 42, "03 00 0A 00 01", "03 02 03 E8"}});
}

INSTANTIATE_TEST_SUITE_P(Servers, TcpServerTest, ::testing::Values(TcpPeer::Libmodbus, TcpPeer::Pymodbus),
                         [](const ::testing::TestParamInfo<TcpPeer>& info) { return TcpPeerName(info.param); });

// libmodbus by itself answers every unit id from one map; tcp_server keeps
// that for the unit ids without a map of their own when asked to.
TEST(LibmodbusTcpServerTest, MapForEveryOtherUnit)
{
    LibmodbusTcpServer::Options options;
    options.devices = Units();
    options.everyUnit = Device{};
    options.everyUnit->holding = {{0, {77}}};
    auto server = LibmodbusTcpServer::Start(options);
    EXPECT_EQ(TcpRead(server.Port(), 3, 3, 0, 1), std::vector<uint16_t>({77}));
    EXPECT_EQ(TcpRead(server.Port(), 200, 3, 0, 1), std::vector<uint16_t>({77}));
    EXPECT_EQ(TcpRead(server.Port(), 1, 3, 0, 1), std::vector<uint16_t>({10}));
}

}  // namespace
}  // namespace zel::peers
