// Channels on a local serial line through the exports: the library opens one
// end of a socat pseudo-terminal pair as serial:<end>,9600,8N1 and a
// libmodbus RTU slave answers on the other. No gateway, no socket. Polls and
// writes run on a paced 9600 baud line too, whose replies come in pieces.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "PeerHarness.h"
#include "support/TestSupport.h"
#include "zelvane.h"

namespace zel::peers {

namespace {

constexpr int kRtu = 1;
// The port argument is part of the channel's key, and unused on a line.
constexpr int kKeyPort = 7;

const char* const kProfile =
    "[request]\nrequest_count=3\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=3\n"
    "[request3]\nfunccode=3\nstartaddr=40\nregnum=1\n";

std::string LastErrorText()
{
    char text[512] = {};
    return DLL_ZelGetLastErrorText(text, sizeof text) >= 0 ? text : "(does not fit)";
}

std::string Lines(const std::vector<std::string>& texts)
{
    std::string all;
    for (const auto& text : texts)
        all += "\n  " + text;
    return all;
}

class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override { StartOn(false); }
    void StartOn(bool paced)
    {
        app.WriteProfile("rtu.ini", kProfile);
        Device device;
        device.address = 1;
        device.holding = {{0, {10, 258}}};
        device.input = {{0, {5, 6, 7}}};
        peer.emplace(RtuSlaveOnLine::Start(device, 9600, paced));
        ip = "serial:" + peer->HostTty() + ",9600,8N1";
        ASSERT_LE(ip.size(), 31u) << ip;
    }
    void TearDown() override
    {
        if (open)
            DLL_ZelUnInit(app.Path(), kRtu, "rtu.ini", ip.c_str(), kKeyPort);
        if (HasFailure() && peer)
            std::fprintf(stderr, "%s\nlibrary log:%s\n", peer->Logs().c_str(), Lines(log.Texts()).c_str());
    }

    bool Open()
    {
        open = DLL_ZelInit(app.Path(), kRtu, "rtu.ini", ip.c_str(), kKeyPort) == 1;
        return open;
    }
    int Poll() { return DLL_ZelModbusDeviceRequestData(kRtu, ip.c_str(), kKeyPort, 1); }
    int Status() { return DLL_ZelGetSocketStatus(app.Path(), kRtu, "rtu.ini", ip.c_str(), kKeyPort); }
    int Disconnect() { return DLL_ZelDisConnection(app.Path(), kRtu, "", ip.c_str(), kKeyPort); }
    int Reconnect() { return DLL_ZelReConnection(app.Path(), kRtu, "", ip.c_str(), kKeyPort); }
    // The legacy read-out's register bytes, empty when it gives -1.
    std::optional<std::vector<uint8_t>> Read(int reg, int count, int function)
    {
        uint8_t buffer[64];
        std::memset(buffer, 0xEE, sizeof buffer);
        if (DLL_ZelModbusDeviceResponseData(kRtu, ip.c_str(), kKeyPort, 1, reg, count, function, buffer) != 0)
            return std::nullopt;
        return std::vector<uint8_t>(buffer, buffer + 2 * count);
    }
    int ReadRegisters(int function, int reg, std::vector<uint16_t>& values)
    {
        return DLL_ZelModbusReadRegisters(kRtu, ip.c_str(), kKeyPort, 1, function, reg,
                                          static_cast<int>(values.size()), values.data(), nullptr);
    }
    int Write(int function, int reg, const std::vector<uint16_t>& values, int* exception)
    {
        return DLL_ZelModbusWrite(kRtu, ip.c_str(), kKeyPort, 1, function, reg, static_cast<int>(values.size()),
                                  values.data(), exception);
    }
    // What a poll of the device files, by both read-outs.
    void ExpectPolledValues(const std::vector<uint16_t>& holding)
    {
        ASSERT_EQ(Poll(), 0);
        std::vector<uint8_t> bytes;
        for (uint16_t value : holding) {
            bytes.push_back(static_cast<uint8_t>(value >> 8));
            bytes.push_back(static_cast<uint8_t>(value));
        }
        EXPECT_EQ(Read(0, 2, 3), bytes);
        EXPECT_EQ(Read(0, 3, 4), (std::vector<uint8_t>{0, 5, 0, 6, 0, 7}));
        std::vector<uint16_t> values(2, 0xEEEE);
        EXPECT_EQ(ReadRegisters(3, 0, values), 2) << LastErrorText();
        EXPECT_EQ(values, holding);
        std::vector<uint16_t> inputs(3, 0xEEEE);
        EXPECT_EQ(ReadRegisters(4, 0, inputs), 3) << LastErrorText();
        EXPECT_EQ(inputs, (std::vector<uint16_t>{5, 6, 7}));
        // Register 40 is answered with exception 2, which files nothing.
        EXPECT_EQ(Read(40, 1, 3), std::nullopt);
    }

    zel::test::TempAppDir app;
    zel::test::LogCapture log{DLL_ZelSetLogHandler};
    std::optional<RtuSlaveOnLine> peer;
    std::string ip;
    bool open = false;
};

enum class Line { Direct, Paced };

void PrintTo(Line line, std::ostream* out)
{
    *out << (line == Line::Direct ? "socat pty pair" : "paced line at 9600 baud");
}

std::string LineName(const ::testing::TestParamInfo<Line>& info)
{
    return info.param == Line::Direct ? "SocatPtyPair" : "Paced9600";
}

class SerialLinesTest : public SerialLineTest, public ::testing::WithParamInterface<Line> {
protected:
    void SetUp() override { StartOn(GetParam() == Line::Paced); }
};

TEST_P(SerialLinesTest, PollsFileEveryAnswerForBothReadOuts)
{
    ASSERT_TRUE(Open()) << LastErrorText();
    EXPECT_EQ(Status(), 1);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("poll " + std::to_string(round));
        ExpectPolledValues({10, 258});
    }
}

TEST_P(SerialLinesTest, CheckedWriteIsConfirmedAndReadsBack)
{
    ASSERT_TRUE(Open()) << LastErrorText();
    int exception = -1;
    EXPECT_EQ(Write(16, 0, {1234, 4321}, &exception), ZEL_OK) << LastErrorText();
    EXPECT_EQ(exception, 0);
    EXPECT_EQ(Write(6, 1, {77}, &exception), ZEL_OK) << LastErrorText();
    EXPECT_EQ(peer->ReadHolding(1, 0), 1234);
    EXPECT_EQ(peer->ReadHolding(1, 1), 77);
    ExpectPolledValues({1234, 77});
    EXPECT_EQ(Write(6, 40, {1}, &exception), ZEL_E_EXCEPTION) << LastErrorText();
    EXPECT_EQ(exception, 2);
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialLinesTest, ::testing::Values(Line::Direct, Line::Paced), LineName);

// The line pulled out: the status falls to 0; while it is out a reconnection
// fails with the system's reason; plugged in again (same names), the host's
// disconnection and reconnection bring the channel back.
TEST_F(SerialLineTest, UnpluggedLineIsSeenAndReconnectionRestoresIt)
{
    ASSERT_TRUE(Open()) << LastErrorText();
    ExpectPolledValues({10, 258});

    peer->Unplug();
    EXPECT_TRUE(zel::test::Eventually([&] { return Status() == 0; }, 10000, 10))
        << "the library did not notice the line was gone";
    EXPECT_TRUE(log.Contains("Connection lost with server. Need restart.")) << Lines(log.Texts());

    // Still held: the host disconnects first, as on a gateway.
    EXPECT_EQ(Reconnect(), 0);
    EXPECT_NE(LastErrorText().find("disconnect it first"), std::string::npos) << LastErrorText();
    EXPECT_EQ(Disconnect(), 1);
    EXPECT_EQ(Reconnect(), 0);
    EXPECT_EQ(LastErrorText(), "open " + peer->HostTty() + ": No such file or directory");
    EXPECT_EQ(Status(), 0);

    peer->Replug();
    EXPECT_EQ(Reconnect(), 1) << LastErrorText();
    EXPECT_EQ(Status(), 1);
    // The connect loaded the profile afresh: nothing is filed until a poll.
    EXPECT_EQ(Read(0, 2, 3), std::nullopt);
    ExpectPolledValues({10, 258});
}

// A disconnection of a line that is up closes the port at once, and the
// same channel opens it again.
TEST_F(SerialLineTest, DisconnectionAndReconnectionOfALineThatIsUp)
{
    ASSERT_TRUE(Open()) << LastErrorText();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_EQ(Disconnect(), 1);
        EXPECT_EQ(Status(), 0);
        EXPECT_EQ(Reconnect(), 1) << LastErrorText();
        ExpectPolledValues({10, 258});
    }
}

}  // namespace
}  // namespace zel::peers
