// Channels through the lifecycle exports: lookup, allocation, links lost and
// restored, refusals.
#include <optional>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "support/TestSupport.h"

namespace zel::test {
namespace {

// Exercises how channels are opened, found, lost, restored and closed, judging the steps by
// results, log lines and the number of connections the simulator has seen. Init opens a channel or
// finds the one already there; DisConnection gives up its socket but keeps the channel, which
// ReConnection can then connect again; UnInit removes it. Lookups go by gateway and port, together
// with the device type for types 1 and 2 and the profile name for type 3. Dropped connections stay
// in the simulator's count, so an unchanged count shows that nothing was reopened.
class Lifecycle : public ApiTest {};

TEST_F(Lifecycle, SecondInitReturnsOneAndOpensNothing) {
    ASSERT_EQ(1, Init(1, "rtu.ini"));
    // A connect can complete before the simulator has accepted it, so this waits until there is a
    // connection to drop.
    ASSERT_TRUE(sim.WaitForConnections(1, 5000));
    EXPECT_EQ(1, Init(1, "rtu.ini"));

    // Also when the existing channel's link is down: it is not restored.
    sim.DropConnections();
    ASSERT_TRUE(WaitForStatus(1, "rtu.ini", 0, 5000));
    // The result 1 says only that the channel exists; the status and the connection count below
    // show that its link stays down.
    EXPECT_EQ(1, Init(1, "rtu.ini"));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "rtu.ini", kIP, Port()));
    ExpectConnections(1);
}

TEST_F(Lifecycle, KeysIgnoreLetterCase) {
    // 127.0.0.1 in hexadecimal: an IP text with letters that needs no lookup.
    ASSERT_EQ(1, DLL_ZelInit(app.Path(), 3, "dme3000.ini", "0x7f000001", Port()));
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 3, "DME3000.INI", "0X7F000001", Port()));
    EXPECT_EQ(1, DLL_ZelInit(app.Path(), 3, "Dme3000.Ini", "0x7F000001", Port()));
    ExpectConnections(1);
    DLL_ZelUnInit(app.Path(), 3, "DME3000.INI", "0X7f000001", Port());
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 3, "dme3000.ini", "0x7f000001", Port()));
}

TEST_F(Lifecycle, TypesOneAndTwoOnOneGatewayAreTwoChannels) {
    ASSERT_EQ(1, Init(1, ""));
    ASSERT_EQ(1, Init(2, ""));
    ExpectConnections(2);
    UnInit(1, "");
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "", kIP, Port()));
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 2, "", kIP, Port()));
}

TEST_F(Lifecycle, TypeThreeFindsATypeOneChannelByProfileName) {
    ASSERT_EQ(1, Init(1, "pump.ini"));
    // Finds the type 1 channel by its profile name instead of opening one of type 3, as the single
    // connection at the end shows.
    EXPECT_EQ(1, Init(3, "PUMP.ini"));
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 3, "pump.INI", kIP, Port()));
    // A type 1 lookup ignores the profile name altogether.
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 1, "anything.ini", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 3, "other.ini", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 2, "pump.ini", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "pump.ini", kIP, Port() + 1));
    ExpectConnections(1);
}

TEST_F(Lifecycle, ThousandChannelsThenTheNextIsRefusedUntilOneCloses) {
    // A channel is 1.8 MB and a receive thread; Wine spends about 3 MB of
    // address space on each thread of a 32-bit process, so 4 GB hold ~800.
    if (sizeof(void*) == 4) GTEST_SKIP() << "a 32-bit process (under Wine) cannot hold 1000 channels";
    QuietListener gateway;
    // Type 3 channels are told apart by profile name, so ch0000.ini to ch0999.ini on one port make
    // a thousand separate channels.
    auto name = [](int i) { return FormatText("ch%04d.ini", i); };
    int opened = 0;
    for (int i = 0; i < 1000; ++i) opened += Init(3, name(i), gateway.Port());
    ASSERT_EQ(1000, opened);

    log.Clear();
    EXPECT_EQ(0, Init(3, "one-more.ini", gateway.Port()));
    EXPECT_EQ(1u, log.Count(FormatText("szIP=%s, iTcpPort=%d, NULL == pTcpFortory", kIP, gateway.Port())));

    UnInit(3, name(500), gateway.Port());
    // Closing ch0500.ini freed one place: this Init takes it and the next is refused again.
    EXPECT_EQ(1, Init(3, "one-more.ini", gateway.Port()));
    EXPECT_EQ(0, Init(3, "and-another.ini", gateway.Port()));
    for (int i = 0; i < 1000; ++i) UnInit(3, name(i), gateway.Port());
    UnInit(3, "one-more.ini", gateway.Port());
    EXPECT_EQ(1, Init(3, "after.ini", gateway.Port()));
}

TEST_F(Lifecycle, FailedConnectLeavesNoChannel) {
    const RefusingPort refusing;
    const int closedPort = refusing.Port();
    EXPECT_EQ(0, Init(1, "", closedPort));
    EXPECT_TRUE(log.Contains(FormatText("szIP=%s, iTcpPort=%d, CreateDeviceCommunication lost", kIP, closedPort)));
    EXPECT_EQ(0, DLL_ZelDisConnection(app.Path(), 1, "", kIP, closedPort));
    log.Clear();
    EXPECT_EQ(0, DLL_ZelReConnection(app.Path(), 1, "", kIP, closedPort));
    // ReConnection also returns 0 when a connect fails; the index -1 in the log is what shows that
    // no channel was found.
    EXPECT_TRUE(log.Contains("DLL_ZelReConnection iTcpFactoryIndex = -1"));
}

TEST_F(Lifecycle, CallsWithoutAChannel) {
    DLL_ZelUnInit(app.Path(), 1, "", kIP, Port());
    EXPECT_TRUE(log.Contains(FormatText("szIP=%s, iTcpPort=%d, -1 == iTcpFactoryIndex", kIP, Port())));
    EXPECT_EQ(0, DLL_ZelDisConnection(app.Path(), 1, "", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelReConnection(app.Path(), 1, "", kIP, Port()));
    EXPECT_TRUE(log.Contains("DLL_ZelReConnection iTcpFactoryIndex = -1"));
    ExpectConnections(0);
}

TEST_F(Lifecycle, LostLinkIsRestoredByDisConnectionThenReConnection) {
    ASSERT_EQ(1, Init(1, ""));
    ASSERT_TRUE(sim.WaitForConnections(1, 5000));
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 1, "", kIP, Port()));

    sim.DropConnections();
    ASSERT_TRUE(WaitForStatus(1, "", 0, 5000));
    EXPECT_TRUE(log.WaitFor("Connection lost with server. Need restart.", 5000));

    // The dead socket is still held.
    EXPECT_EQ(0, DLL_ZelReConnection(app.Path(), 1, "", kIP, Port()));
    EXPECT_TRUE(log.Contains(FormatText("IP:%s, IPPort:%d ReConnection result = 0", kIP, Port())));
    ExpectConnections(1);

    EXPECT_EQ(1, DLL_ZelDisConnection(app.Path(), 1, "", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "", kIP, Port()));
    EXPECT_EQ(1, DLL_ZelReConnection(app.Path(), 1, "", kIP, Port()));
    EXPECT_TRUE(log.Contains(FormatText("IP:%s, IPPort:%d ReConnection result = 1", kIP, Port())));
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 1, "", kIP, Port()));
    EXPECT_TRUE(sim.WaitForConnections(2, 5000));
}

TEST_F(Lifecycle, ReConnectionOnAWorkingLinkClearsTheFlagButKeepsTheLink) {
    app.WriteProfile("rtu.ini", "[request]\nrequest_count=1\n[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n");
    sim.AddModbusRtu(1).Holding(0, {10, 258});
    ASSERT_EQ(1, Init(1, "rtu.ini"));
    // The call fails because the socket is held, yet it turns the reported status to 0. The poll
    // below still works over the same connection, so a status of 0 does not prove that the link is
    // gone.
    EXPECT_EQ(0, DLL_ZelReConnection(app.Path(), 1, "rtu.ini", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "rtu.ini", kIP, Port()));

    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    unsigned char data[4] = {};
    EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x0A, 0x01, 0x02}), std::vector<unsigned char>(data, data + 4));
    ExpectConnections(1);
}

TEST_F(Lifecycle, DisConnectionKeepsTheChannel) {
    ASSERT_EQ(1, Init(2, ""));
    EXPECT_EQ(1, DLL_ZelDisConnection(app.Path(), 2, "", kIP, Port()));
    // A second disconnection returns 1 as well: the result tells that the channel was found, not
    // that a socket was closed.
    EXPECT_EQ(1, DLL_ZelDisConnection(app.Path(), 2, "", kIP, Port()));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 2, "", kIP, Port()));
    // Init finds the kept channel and does not connect it; the ReConnection at the end brings the
    // link back.
    EXPECT_EQ(1, Init(2, ""));
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 2, "", kIP, Port()));
    EXPECT_EQ(1, DLL_ZelReConnection(app.Path(), 2, "", kIP, Port()));
}

TEST_F(Lifecycle, TextsUpToTheirFieldAreTaken) {
    const std::string longProfile(259, 'p');
    ASSERT_EQ(1, Init(3, longProfile));
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 3, longProfile.c_str(), kIP, Port()));

    std::string longApp = app.Path();
    // One slash and 259 - size - 1 letters bring the path to 259: a path of 40 gets 1 + 218. The
    // application path has to be shorter than 259, or the unsigned subtraction wraps to a huge
    // length.
    longApp += "/" + std::string(259 - longApp.size() - 1, 'a');
    ASSERT_EQ(259u, longApp.size());
    ASSERT_EQ(1, DLL_ZelInit(longApp.c_str(), 1, "", kIP, Port()));
    // A null application path still closes the channel, so that path plays no part in the lookup.
    DLL_ZelUnInit(nullptr, 1, "", kIP, Port());
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "", kIP, Port()));
}

// A missing text stands for a null pointer.
struct BadInit {
    const char* what;
    std::optional<std::string> app;
    int type;
    std::optional<std::string> profile;
    std::optional<std::string> ip;
};

// The pointer belongs to the row's own string and is valid only as long as the row is.
const char* Text(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

TEST_F(Lifecycle, BadArgumentsAreRefusedAndFindNothing) {
    const std::string ip = kIP;
    // Blanks pad the address to 32 characters, one more than the longest IP taken; a
    // nine-character address gets 23 of them.
    const std::string ip32 = ip + std::string(32 - ip.size(), ' ');
    const std::vector<BadInit> cases = {
        {"type 0", app.Path(), 0, "", ip},
        {"type 5", app.Path(), 5, "", ip},
        {"type -1", app.Path(), -1, "", ip},
        {"IP of 32 characters", app.Path(), 1, "", ip32},
        {"profile name of 260 characters", app.Path(), 3, std::string(260, 'p'), ip},
        {"application path of 260 characters", std::string(260, 'a'), 1, "", ip},
        {"null application path", std::nullopt, 1, "", ip},
        {"null profile name", app.Path(), 3, std::nullopt, ip},
        {"null IP", app.Path(), 1, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        EXPECT_EQ(0, DLL_ZelInit(Text(c.app), c.type, Text(c.profile), Text(c.ip), Port()));
        bool logged = false;
        for (const auto& line : log.Lines()) logged |= line.text.find("Invalid argument") != std::string::npos;
        EXPECT_TRUE(logged);

        const char* szProfile = Text(c.profile);
        const char* szIP = Text(c.ip);
        // These calls use the good application path even in the rows where Init got a bad one;
        // there they must fail because Init kept no channel.
        EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), c.type, szProfile, szIP, Port()));
        EXPECT_EQ(0, DLL_ZelDisConnection(app.Path(), c.type, szProfile, szIP, Port()));
        EXPECT_EQ(0, DLL_ZelReConnection(app.Path(), c.type, szProfile, szIP, Port()));
        DLL_ZelUnInit(app.Path(), c.type, szProfile, szIP, Port());
        EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(c.type, szProfile, szIP, Port(), 1));
        EXPECT_EQ(-1, DLL_ZelModbusDeviceRequestData(c.type, szIP, Port(), 1));
    }
    ExpectConnections(0);
}

extern "C" int ZelExportsSeenFromC(void);

// A function of the list that the C unit does not name fails here.
TEST(Header, DeclaresEveryExportForC) { EXPECT_EQ(ZELVANE_TEST_EXPORT_COUNT, ZelExportsSeenFromC()); }

TEST_F(Lifecycle, LogHandlerTakesTheLinesAndNullRestoresTheDefault) {
    // UnInit without a channel logs exactly one line, which makes it a probe for where log lines
    // go.
    DLL_ZelUnInit(app.Path(), 1, "", kIP, Port());
    const auto lines = log.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(".\\Zelvane.cpp", lines[0].module);
    EXPECT_EQ("root", lines[0].category);
    EXPECT_GT(lines[0].line, 0);

    DLL_ZelSetLogHandler(nullptr, nullptr);
    DLL_ZelUnInit(app.Path(), 1, "", kIP, Port());
    // Still one line: what the second UnInit logged did not reach the handler that was taken away.
    EXPECT_EQ(1u, log.Lines().size());
}

}  // namespace
}  // namespace zel::test
