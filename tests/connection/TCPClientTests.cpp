// The connection object on its own: states, routing of received blocks, the
// response event and the error texts.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connection/TCPClient.h"
#include "platform/event.h"
#include "platform/last_error.h"
#include "platform/tick.h"
#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"

namespace zel::test {
namespace {

bool Signalled(Event* event) { return EventWait(event, 0) == WaitResult::Signalled; }

class TCPClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitSockets();
        ASSERT_TRUE(sim.Start(0)) << sim.LastError();
        port = std::to_string(sim.Port());
    }

    // Settings as the channel record writes them.
    void Configure(int iDeviceType, const char* szProfileName) {
        client.m_iDeviceType = iDeviceType;
        std::snprintf(client.m_szProfileName, sizeof(client.m_szProfileName), "%s", szProfileName);
        std::snprintf(client.m_szAppPath, sizeof(client.m_szAppPath), "%s", "no-such-dir");
    }

    // Hands a block to the object as the receive thread would.
    void Deliver(const std::string& bytes) {
        client.OnDataReceived(client.m_sockHandle, reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<uint32_t>(bytes.size()), SocketAddress());
    }

    // The receiving codec awaits a reply of device 1, as a poll (or, for the
    // Modbus cases without a profile, a set with function code 3) makes it.
    void AwaitDeviceOne() {
        if (client.m_iDeviceType == 1 || client.m_iDeviceType == 2) {
            client.Receiver()->AwaitSet(SetArgs{"", "", 1, "", 0, 0, 1, 3, "0"});
        } else {
            client.Receiver()->Await(0, 1);
        }
    }

    int Pending() {
        LockGuard lock(client.m_sockHandle.m_csPending);
        return client.m_sockHandle.m_nPendingSize;
    }

    LogCapture log;
    zelsim::Simulator sim;
    std::string port;
    TCPClient client;
};

TEST_F(TCPClientTest, DisconnectBeforeAnyConnectReturnsAtOnce) {
    client.Disconnect();
    EXPECT_EQ(0, client.m_bConnected.load());
    EXPECT_EQ(nullptr, client.m_hSemTcp);
}

TEST_F(TCPClientTest, ConnectWhileASocketIsHeldRefusesAndKeepsTheLink) {
    Configure(1, "");
    ASSERT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
    EXPECT_EQ(1, client.m_bConnected.load());
    ASSERT_NE(nullptr, client.m_hSemTcp);
    EXPECT_TRUE(Signalled(client.m_hSemTcp));

    EXPECT_EQ(0, client.Connect("127.0.0.1", port.c_str()));
    EXPECT_EQ(0, client.m_bConnected.load());
    EXPECT_TRUE(client.m_sockHandle.IsValid());
    EXPECT_TRUE(sim.WaitForConnections(1, 5000));
    EXPECT_EQ(1, sim.ConnectionsAccepted());

    // Lost: the dead socket stays held until Disconnect.
    sim.DropConnections();
    ASSERT_TRUE(log.WaitFor("Connection lost with server. Need restart.", 5000));
    EXPECT_EQ(0, client.Connect("127.0.0.1", port.c_str()));
    client.Disconnect();
    EXPECT_FALSE(client.m_sockHandle.IsValid());
    EXPECT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
    EXPECT_TRUE(sim.WaitForConnections(2, 5000));
    client.Disconnect();
}

TEST_F(TCPClientTest, FailedConnectHoldsNoSocket) {
    Configure(1, "");
    sim.Stop();
    EXPECT_EQ(0, client.Connect("127.0.0.1", port.c_str()));
    EXPECT_EQ(0, client.m_bConnected.load());
    EXPECT_FALSE(client.m_sockHandle.IsValid());
    ASSERT_NE(nullptr, client.m_hSemTcp);
    EXPECT_TRUE(Signalled(client.m_hSemTcp));
    ASSERT_TRUE(sim.Start(std::stoi(port))) << sim.LastError();
    EXPECT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
    client.Disconnect();
}

// Which codec takes a block, and whether it ends the wait.
TEST_F(TCPClientTest, BlocksSignalTheEventOnceNoFrameIsHalfDone) {
    const struct Case {
        const char* what;
        int type;
        const char* profile;
        std::string first;   // leaves a frame unfinished when the type has a codec
        std::string second;  // completes it
    } cases[] = {
        // No profile is loaded here, so the Modbus cases use exception
        // replies to function code 3.
        {"Modbus RTU", 1, "", std::string("\x01\x83", 2), std::string("\x02\xC0\xF1", 3)},
        {"Modbus ASCII", 2, "", ":0183", "027A\r\n"},
        {"digital I/O", 3, "ICPDAS.INI", ">0F", "00\r"},
        {"YD/T 1363.3", 3, "dme3000.ini", "~2101600040", "0C0000803F0102FB3B\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Configure(c.type, c.profile);
        ASSERT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
        AwaitDeviceOne();
        EventReset(client.m_hSemTcp);
        Deliver(c.first);
        EXPECT_FALSE(Signalled(client.m_hSemTcp));
        EXPECT_GT(Pending(), 0);
        Deliver(c.second);
        EXPECT_TRUE(Signalled(client.m_hSemTcp));
        EXPECT_EQ(0, Pending());
        client.Disconnect();
    }
}

// Only an answer ends the wait: a reply that no request asked for, or
// garbage, leaves the poll waiting for the one it sent; bytes behind an
// answer do not hold it.
TEST_F(TCPClientTest, OnlyAnAnswerSignalsTheEvent) {
    Configure(1, "");
    ASSERT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
    EventReset(client.m_hSemTcp);
    Deliver(std::string("\x01\x03\x04\x00\x0A\x01\x02\x5A\x60", 9));  // no request of this channel
    EXPECT_FALSE(Signalled(client.m_hSemTcp));
    Deliver("garbage");
    EXPECT_FALSE(Signalled(client.m_hSemTcp));
    client.Disconnect();

    Configure(3, "dme3000.ini");
    ASSERT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
    AwaitDeviceOne();
    EventReset(client.m_hSemTcp);
    Deliver("~21016000400C0000803F0102FB3B\r~21");
    EXPECT_TRUE(Signalled(client.m_hSemTcp));
    EXPECT_GT(Pending(), 0);
    client.Disconnect();
}

TEST_F(TCPClientTest, BlockWithoutACodecStillSignals) {
    for (int type : {3, 0}) {
        Configure(type, "scantak_3c.ini");
        ASSERT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
        EventReset(client.m_hSemTcp);
        Deliver(std::string("\x01\x03\x04\x00", 4));
        EXPECT_TRUE(Signalled(client.m_hSemTcp));
        client.Disconnect();
    }
}

TEST_F(TCPClientTest, BlockAfterDisconnectIsDropped) {
    Configure(1, "");
    ASSERT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
    client.Disconnect();
    EventReset(client.m_hSemTcp);
    Deliver(std::string("\x01\x03\x04\x00\x0A\x01\x02\x5A\x60", 9));
    EXPECT_FALSE(Signalled(client.m_hSemTcp));
    EXPECT_EQ(0, client.m_sockHandle.m_nPendingSize);
}

TEST_F(TCPClientTest, ConnectionErrorClearsTheFlagAndLogsTheText) {
    Configure(1, "");
    ASSERT_EQ(1, client.Connect("127.0.0.1", port.c_str()));
    client.OnConnectionError(client.m_sockHandle, 0xDEADBEEFu);
    EXPECT_EQ(0, client.m_bConnected.load());
    EXPECT_TRUE(log.Contains("Communication Error, Unknown error 0xDEADBEEF"));
    for (const auto& line : log.Lines()) {
        if (line.text.rfind("Communication Error", 0) != 0) continue;
        EXPECT_EQ(".\\TCPClient.cpp", line.module);
        EXPECT_EQ("root", line.category);
    }
    client.Disconnect();
}

TEST_F(TCPClientTest, ErrorTexts) {
    EXPECT_EQ("Unknown error 0xDEADBEEF", TCPClient::GetErrorText(0xDEADBEEFu));
    EXPECT_EQ("Unknown error 0x80040200", TCPClient::GetErrorText(0x80040200u));
    EXPECT_EQ("IDispatch error #1", TCPClient::GetErrorText(0x80040201u));
    EXPECT_EQ("IDispatch error #65023", TCPClient::GetErrorText(0x8004FFFFu));
    EXPECT_EQ("Unknown error 0x80050000", TCPClient::GetErrorText(0x80050000u));
    const std::string text = TCPClient::GetErrorText(ErrorCode(ErrorCondition::ConnectionReset));
    ASSERT_FALSE(text.empty());
    EXPECT_NE('\n', text.back());
    EXPECT_NE('\r', text.back());
    EXPECT_EQ(std::string::npos, text.find("Unknown error"));
}

}  // namespace
}  // namespace zel::test
