// Profiles through the exports: the check of a file with its report in the
// host's buffer, and profiles that name their protocol under names of their
// own, polled and read against the simulator.
#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"

namespace zel::test {
namespace {

using Bytes8 = std::vector<uint8_t>;

// The reason behind the latest failed call, as a string. A negative result, for a text longer than
// the 512 bytes, becomes a fixed placeholder, so a comparison fails visibly instead of matching an
// empty text.
std::string LastReason() {
    char szText[512] = {};
    return DLL_ZelGetLastErrorText(szText, sizeof(szText)) >= 0 ? szText : "(does not fit)";
}

// One text per frame in order of arrival, so a single comparison checks the number of frames,
// their order and their content.
std::vector<std::string> FrameTexts(const std::vector<zelsim::Frame>& frames) {
    std::vector<std::string> out;
    for (const auto& frame : frames) out.push_back(AsText(frame.bytes));
    return out;
}

// The worked example's requests and commands after a [request] of one's own.
std::string YdtProfileWithHead(const std::string& head) {
    // Everything before [request1] is cut from the example, so its own [request] cannot compete
    // with the head. The head must end in a newline, or [request1] would land on its last line.
    const std::string example = kYdtExampleProfile;
    return head + example.substr(example.find("[request1]")) + kYdtSetSection;
}

const char kTypos[] =
    "[request]\n"
    "request_count=2\n"
    "[request1]\n"
    "funccode=3\n"
    "startadr=3000\n"
    "regnum=4\n"
    "regnum=8\n";

const char kTyposReport[] =
    "line 2: request_count 2, but there is no [request2]\n"
    "line 5: unknown key startadr in [request1]; did you mean startaddr?\n"
    "line 7: key regnum repeats line 6 in [request1]: the first value counts\n";

class Profiles : public ApiTest {};

TEST_F(Profiles, CheckReportsTyposLineByLine) {
    app.WriteProfile("meter.ini", kTypos);
    char szReport[1024];
    // The result is the number of findings, here one for each line of the report.
    EXPECT_EQ(3, DLL_ZelCheckProfile(app.Path(), "meter.ini", 1, szReport, sizeof(szReport)));
    EXPECT_STREQ(kTyposReport, szReport);

    app.WriteProfile("dme3000.ini", YdtProfileWithHead("[request]\nrequest_count=2\n"));
    // The buffer still holds the first report, so the empty text below shows that a check without
    // findings terminates it anew.
    EXPECT_EQ(0, DLL_ZelCheckProfile(app.Path(), "dme3000.ini", 3, szReport, sizeof(szReport)));
    EXPECT_STREQ("", szReport);
}

TEST_F(Profiles, CheckReportThatDoesNotFitWritesNothing) {
    app.WriteProfile("meter.ini", kTypos);
    // sizeof of the array counts the closing NUL, so this is the smallest buffer that fits.
    const size_t nNeeded = sizeof(kTyposReport);
    std::vector<char> report(nNeeded + 8, 'x');
    EXPECT_EQ(ZEL_E_BUFFER,
              DLL_ZelCheckProfile(app.Path(), "meter.ini", 1, report.data(), static_cast<int>(nNeeded - 1)));
    // The whole buffer is compared, the eight spare bytes included, so a truncated report would
    // show as well as an overrun.
    EXPECT_EQ(std::vector<char>(nNeeded + 8, 'x'), report);
    EXPECT_NE(std::string::npos, LastReason().find("needs " + std::to_string(nNeeded) + " bytes")) << LastReason();
    EXPECT_EQ(ZEL_E_BUFFER, DLL_ZelCheckProfile(app.Path(), "meter.ini", 1, nullptr, 0));

    EXPECT_EQ(3, DLL_ZelCheckProfile(app.Path(), "meter.ini", 1, report.data(), static_cast<int>(nNeeded)));
    EXPECT_STREQ(kTyposReport, report.data());
    // The first byte after the NUL: an exact fit must leave it alone.
    EXPECT_EQ('x', report[nNeeded]);
}

TEST_F(Profiles, CheckRefusesWhatItCannotRead) {
    app.WriteProfile("meter.ini", kTypos);
    char szReport[256];
    const struct {
        const char* szAppPath;
        const char* szName;
        int iDeviceType;
        const char* szReason;
    } rows[] = {
        {app.Path(), "nope.ini", 1, "config/nope.ini: no such file"},
        {app.Path(), "meter.ini", 5, "device type 5: 1, 2, 3 or 4"},
        {nullptr, "meter.ini", 1, "invalid application path or profile name"},
        {app.Path(), nullptr, 1, "invalid application path or profile name"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.szReason);
        EXPECT_EQ(ZEL_E_ARGUMENT,
                  DLL_ZelCheckProfile(row.szAppPath, row.szName, row.iDeviceType, szReport, sizeof(szReport)));
        // Every row gives the same error code, so only the text shows which check refused the
        // call.
        EXPECT_EQ(row.szReason, LastReason());
    }
}

TEST_F(Profiles, ProtocolKeyMakesAYdtProfileOfAnyName) {
    app.WriteProfile("ups-east.ini", YdtProfileWithHead("[request]\nrequest_count=2\nprotocol=YDT1363\n"));
    // The first reply carries two values read back below: 0000803F is 1.0 as a float with its low
    // byte first, and 0102 is 258 with its high byte first.
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
    ASSERT_EQ(1, Init(3, "ups-east.ini"));

    // The result is -1 here, where both requests go out, and also for ups-west.ini below, where
    // none does. Only the received frames tell the two apart.
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "ups-east.ini", kIP, Port(), 1));
    EXPECT_EQ((std::vector<std::string>{"~210160420000FDB0\r", "~21016044E00201FD36\r"}), FrameTexts(sim.Received()));
    std::vector<std::string> values;
    for (const char* cmd : {"cmd-UA", "cmd-FQ", "cmd-ST"}) {
        char value[64] = {};
        const int rc = DLL_ZelMostDeviceResponseData(app.Path(), 3, "ups-east.ini", kIP, Port(), 1, cmd, value);
        // A refused read-out takes its place in the list, so the comparison shows which command
        // failed.
        values.push_back(rc == 0 ? value : "(refused)");
    }
    EXPECT_EQ((std::vector<std::string>{"1.000000", "258", "1"}), values);

    // The poll's frames must go first, or the wait for one frame would be met before the set
    // arrives.
    sim.ClearReceived();
    EXPECT_EQ(0, DLL_ZelMostDeviceSet(3, app.Path(), "ups-east.ini", kIP, Port(), 1, "set-on", 0, "01"));
    ASSERT_TRUE(sim.WaitForFrames(1, 5000));
    const auto sets = sim.Ydt(1).Sets();
    ASSERT_EQ(1u, sets.size());
    EXPECT_EQ("01", sets[0].info);

    // The same file without the key: the name alone selects nothing.
    sim.ClearReceived();
    app.WriteProfile("ups-west.ini", YdtProfileWithHead("[request]\nrequest_count=2\n"));
    // The channel does open, so a failed connect is not why the poll sends nothing.
    ASSERT_EQ(1, Init(3, "ups-west.ini"));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "ups-west.ini", kIP, Port(), 1));
    EXPECT_TRUE(sim.Received().empty());
}

// The family is the one the file named when the channel connected.
TEST_F(Profiles, ProtocolKeyCountsFromTheNextConnect) {
    app.WriteProfile("relays.ini", "[request]\nprotocol=DCON\n");
    sim.AddDio(1, "0F00");
    ASSERT_EQ(1, Init(3, "relays.ini"));
    // The key goes while the channel is open; the poll still sends the DCON frame.
    app.WriteProfile("relays.ini", "[request]\n");
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "relays.ini", kIP, Port(), 1));
    EXPECT_EQ((std::vector<std::string>{"@01\r"}), FrameTexts(sim.Received()));

    sim.ClearReceived();
    // Closing and connecting again makes the file count anew: without the key the same poll sends
    // nothing.
    EXPECT_EQ(1, DLL_ZelDisConnection(app.Path(), 3, "relays.ini", kIP, Port()));
    ASSERT_EQ(1, DLL_ZelReConnection(app.Path(), 3, "relays.ini", kIP, Port()));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "relays.ini", kIP, Port(), 1));
    EXPECT_TRUE(sim.Received().empty());
}

TEST_F(Profiles, ProtocolKeyMakesADconProfileOfAnyName) {
    // Lower case here and upper case in the test above: both spellings select the family. No
    // request is listed, yet the poll sends one frame.
    app.WriteProfile("relays.ini", "[request]\nprotocol=dcon\n");
    sim.AddDio(1, "0F00");
    ASSERT_EQ(1, Init(3, "relays.ini"));

    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "relays.ini", kIP, Port(), 1));
    EXPECT_EQ((std::vector<std::string>{"@01\r"}), FrameTexts(sim.Received()));
    char status[8] = {};
    EXPECT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, "relays.ini", kIP, Port(), 1, "", status));
    EXPECT_STREQ("0F00", status);

    sim.ClearReceived();
    EXPECT_EQ(0, DLL_ZelMostDeviceSet(3, app.Path(), "relays.ini", kIP, Port(), 1, "", 2, "1"));
    ASSERT_TRUE(sim.WaitForFrames(1, 5000));
    // Address 1 gives 01, channel 2 is the last digit of 12, and the value "1" goes out as 01.
    EXPECT_EQ((std::vector<std::string>{"#011201\r"}), FrameTexts(sim.Received()));
}

}  // namespace
}  // namespace zel::test
