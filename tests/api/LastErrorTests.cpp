// The connect time-out, and the reason that every failing call of the
// original exports leaves for DLL_ZelGetLastErrorText, through the exports.
#include <functional>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "support/ExampleProfiles.h"
#include "support/FullBacklog.h"
#include "support/ProcessCounts.h"

namespace zel::test {
namespace {

// Provokes failures of the exports and checks both the result of each call and the reason
// DLL_ZelGetLastErrorText then gives. Each check follows the same path: make the call, then read
// the reason before another failing call replaces it. The fixture supplies the prefix that connect
// failures share and puts the connect time-out back after each test. The time-out test runs once
// for each kind of attempt, and a table of calls covers argument, lookup and profile failures.
const char* const kRtuProfile =
    "[request]\nrequest_count=1\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n";

// A negative result means the reason did not fit in 512 bytes. The marker returned then equals no
// expected reason, so the comparison fails visibly.
std::string LastErrorText() {
    char szText[512] = {};
    return DLL_ZelGetLastErrorText(szText, sizeof(szText)) >= 0 ? szText : "(does not fit)";
}

// What the system calls a refused connect, as the reason quotes it.
std::string RefusedText() {
    std::string text;
    // An empty string tells the caller that the system has no text for this error, so it can check
    // only the start of the reason.
    if (!SystemErrorText(ErrorCode(ErrorCondition::ConnectionRefused), text)) return "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

class LastError : public ApiTest {
protected:
    // The option is set without naming a channel, so the 300 ms of the time-out test would carry
    // over into later tests in the same process. Zero means no time-out.
    void TearDown() override {
        DLL_ZelSetOption(ZEL_OPT_CONNECT_TIMEOUT_MS, 0);
        ApiTest::TearDown();
    }

    // Ends in a colon and a blank so that the cause can be appended as it is: port 4001 gives
    // "connect IP:4001: " and then, say, "timed out after 300 ms".
    std::string Connect(int port) const { return FormatText("connect %s:%d: ", kIP, port); }
};

// Zero stands apart from the range: it is taken, while 1 and 99 are refused and 100 to 600000 are
// taken. The refused 600001 must stay the last row, because the check after the loop expects its
// reason.
TEST_F(LastError, ConnectTimeoutOptionRange) {
    const struct {
        int value, result;
    } rows[] = {
        {0, ZEL_OK},       {100, ZEL_OK},       {600000, ZEL_OK},       {300, ZEL_OK},
        {99, ZEL_E_ARGUMENT}, {1, ZEL_E_ARGUMENT}, {-1, ZEL_E_ARGUMENT}, {600001, ZEL_E_ARGUMENT},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(r.result, DLL_ZelSetOption(ZEL_OPT_CONNECT_TIMEOUT_MS, r.value)) << "value " << r.value;
    }
    EXPECT_EQ("option 2: value 600001 refused", LastErrorText());
}

// A refused connect says so at once, with the time-out as without; and with
// the time-out a connected channel reads as it always did (its socket
// blocks again for the receive thread, which logs no read errors).
TEST_F(LastError, RefusedConnectNamesGatewayAndCause) {
    for (const int timeoutMs : {0, 5000}) {
        SCOPED_TRACE(testing::Message() << "connect time-out " << timeoutMs);
        ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_CONNECT_TIMEOUT_MS, timeoutMs));
        const RefusingPort refusing;
        EXPECT_EQ(0, Init(1, "", refusing.Port()));
        const std::string text = LastErrorText();
        const std::string cause = RefusedText();
        if (cause.empty()) {
            // With no system text to compare, the reason must at least start with the prefix
            // (rfind from position 0 matches only there) and must not blame the time-out.
            EXPECT_EQ(0u, text.rfind(Connect(refusing.Port()), 0)) << text;
            EXPECT_EQ(std::string::npos, text.find("timed out")) << text;
        } else {
            EXPECT_EQ(Connect(refusing.Port()) + cause, text);
        }
        EXPECT_TRUE(log.Contains(
            FormatText("szIP=%s, iTcpPort=%d, CreateDeviceCommunication lost", kIP, refusing.Port())));
    }

    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_CONNECT_TIMEOUT_MS, 5000));
    app.WriteProfile("rtu.ini", kRtuProfile);
    // Registers are sent high byte first, so 0x000A and 0x0102 arrive as 00 0A 01 02; the checks
    // below look at the low bytes, data[1] and data[3].
    sim.AddModbusRtu(1).Holding(0, {0x000A, 0x0102});
    ASSERT_EQ(1, Init(1, "rtu.ini"));
    // The poll has to come first: the read-out below hands out what a poll brought in and fails
    // for a device that was not polled.
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    unsigned char data[4] = {};
    ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ(0x0A, data[1]);
    EXPECT_EQ(0x02, data[3]);
    for (const auto& [text, count] : log.Counts()) EXPECT_EQ(std::string::npos, text.find("Communication Error")) << text;
}

// A gateway that drops SYNs: DLL_ZelInit, and DLL_ZelReConnection of a
// channel that had connected, give up after the time-out, fail as a refused
// connect fails and keep nothing open.
enum class Attempt { Init, ReConnection };

class ConnectTimeout : public LastError, public ::testing::WithParamInterface<Attempt> {};

// The ReConnection case needs a channel that connected once, so its Init comes before the queue is
// filled. After the fill connects stay pending, and the 300 ms time-out is what ends them.
TEST_P(ConnectTimeout, GivesUpAndKeepsNothing) {
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_CONNECT_TIMEOUT_MS, 300));
    FullBacklogListener gateway;
    const int port = gateway.Port();
    if (GetParam() == Attempt::ReConnection) {
        ASSERT_EQ(1, Init(1, "", port));
    }
    const FullBacklogListener::Filled filled = gateway.Fill();
    // Where the system refuses connects on a full queue, the attempt would end with a refusal and
    // never reach the time-out.
    if (filled == FullBacklogListener::Filled::Refused)
        GTEST_SKIP() << "a full accept queue refuses connects here instead of leaving them pending";
    ASSERT_EQ(FullBacklogListener::Filled::Pending, filled) << "the queue never filled";
    if (GetParam() == Attempt::ReConnection) {
        // Gives up the channel's socket but keeps the channel. Without this, ReConnection would
        // fail because the socket is still held, and no connect would be tried.
        ASSERT_EQ(1, DLL_ZelDisConnection(app.Path(), 1, "", kIP, port));
    }
    // Taken after the listener, the fill and the disconnection, so that their handles are in the
    // baseline and do not count against the failed attempt.
    const int handles = HandleCount();
    log.Clear();

    if (GetParam() == Attempt::Init) {
        EXPECT_EQ(0, Init(1, "", port));
        EXPECT_EQ(Connect(port) + "timed out after 300 ms", LastErrorText());
        EXPECT_TRUE(log.Contains(FormatText("szIP=%s, iTcpPort=%d, CreateDeviceCommunication lost", kIP, port)));
        // Zero here means that no channel was found. This call fails too and leaves its own
        // reason, so it has to follow the check of LastErrorText.
        EXPECT_EQ(0, DLL_ZelDisConnection(app.Path(), 1, "", kIP, port)) << "a channel was kept";
    } else {
        EXPECT_EQ(0, DLL_ZelReConnection(app.Path(), 1, "", kIP, port));
        EXPECT_EQ(Connect(port) + "timed out after 300 ms", LastErrorText());
        EXPECT_TRUE(log.Contains(FormatText("IP:%s, IPPort:%d ReConnection result = %d", kIP, port, 0)));
        // Unlike a failed Init, a failed ReConnection leaves the channel in place, unconnected;
        // the second attempt at the end relies on it.
        EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 1, "", kIP, port));
    }
    EXPECT_TRUE(Eventually([&] { return HandleCount() == handles; }, 5000))
        << HandleCount() - handles << " handles kept";

    if (GetParam() == Attempt::ReConnection) {
        // Nothing held: the next attempt is another connect, not a refusal.
        EXPECT_EQ(0, DLL_ZelReConnection(app.Path(), 1, "", kIP, port));
        EXPECT_EQ(Connect(port) + "timed out after 300 ms", LastErrorText());
    }
}

INSTANTIATE_TEST_SUITE_P(Legacy, ConnectTimeout, ::testing::Values(Attempt::Init, Attempt::ReConnection),
                         [](const auto& info) { return info.param == Attempt::Init ? "Init" : "ReConnection"; });

// Every way an original export fails leaves its reason; its result stays.
TEST_F(LastError, LegacyFailuresSayWhy) {
    app.WriteProfile("rtu.ini", kRtuProfile);
    app.WriteProfile("norequest.ini", "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n");
    app.WriteProfile("plain.ini", "[request]\nrequest_count=1\n");
    app.WriteProfile("dme3000.ini", std::string(kYdtExampleProfile) + kYdtSetSection);
    sim.AddModbusRtu(1).Holding(0, {0x000A, 0x0102});
    ASSERT_EQ(1, Init(1, "rtu.ini"));
    ASSERT_EQ(1, Init(2, "norequest.ini"));
    ASSERT_EQ(1, Init(3, "plain.ini"));
    ASSERT_EQ(1, Init(3, "dme3000.ini"));
    const int port = Port();
    const char* const app_ = app.Path();
    const std::string longIP(40, '1');
    const std::string sep(1, PathSeparator());
    const std::string config = app.ConfigPath() + sep;
    unsigned char data[8] = {};
    char value[256] = {};

    const struct {
        const char* what;
        // Held as a function so that building the table calls nothing; the loop below runs the
        // calls in order. The lambdas capture by reference, so the locals above must outlive the
        // table.
        std::function<int()> call;
        int result;
        std::string reason;
    } rows[] = {
        {"Init, device type 5", [&] { return DLL_ZelInit(app_, 5, "", kIP, port); }, 0,
         "device type 5: not 1 (Modbus RTU), 2 (Modbus ASCII), 3 (profile device) or 4 (Modbus TCP)"},
        {"Init, no IP", [&] { return DLL_ZelInit(app_, 1, "", nullptr, port); }, 0, "gateway IP is null"},
        {"Init, long IP", [&] { return DLL_ZelInit(app_, 1, "", longIP.c_str(), port); }, 0,
         "gateway IP is longer than 31 characters"},
        {"Init, port 0", [&] { return DLL_ZelInit(app_, 1, "", kIP, 0); }, 0, "port 0: not 1 to 65535"},
        {"Init, port 65536", [&] { return DLL_ZelInit(app_, 1, "", kIP, 65536); }, 0, "port 65536: not 1 to 65535"},
        {"Init, no application path", [&] { return DLL_ZelInit(nullptr, 1, "", kIP, port); }, 0,
         "application path is null"},
        {"Init, no profile name", [&] { return DLL_ZelInit(app_, 3, nullptr, kIP, port); }, 0,
         "profile name is null"},
        {"UnInit, no channel",
         [&] {
             DLL_ZelUnInit(app_, 2, "", kIP, port + 1);
             return 0;
         },
         0, FormatText("no channel of device type 2 open on %s:%d", kIP, port + 1)},
        {"ReConnection, no channel", [&] { return DLL_ZelReConnection(app_, 3, "ups.ini", kIP, port); }, 0,
         FormatText("no channel of profile \"ups.ini\" open on %s:%d", kIP, port)},
        {"ReConnection, socket held", [&] { return DLL_ZelReConnection(app_, 1, "rtu.ini", kIP, port); }, 0,
         FormatText("connect %s:%d: the channel still holds its socket; disconnect it first", kIP, port)},
        {"DisConnection, no channel", [&] { return DLL_ZelDisConnection(app_, 1, "", "127.0.0.2", port); }, 0,
         FormatText("no channel of device type 1 open on 127.0.0.2:%d", port)},
        {"GetSocketStatus, device type 0", [&] { return DLL_ZelGetSocketStatus(app_, 0, "", kIP, port); }, 0,
         "device type 0: not 1 (Modbus RTU), 2 (Modbus ASCII), 3 (profile device) or 4 (Modbus TCP)"},
        {"MostDeviceRequestData, no channel",
         [&] { return DLL_ZelMostDeviceRequestData(3, "ups.ini", kIP, port, 1); }, -1,
         FormatText("no channel of profile \"ups.ini\" open on %s:%d", kIP, port)},
        {"MostDeviceRequestData, no protocol",
         [&] { return DLL_ZelMostDeviceRequestData(3, "plain.ini", kIP, port, 1); }, -1,
         "profile \"plain.ini\" selects neither YD/T 1363.3 nor DCON"},
        {"MostDeviceResponseData, no command name",
         [&] { return DLL_ZelMostDeviceResponseData(app_, 3, "plain.ini", kIP, port, 1, nullptr, value); }, -1,
         "command name is null"},
        {"MostDeviceResponseData, no protocol",
         [&] { return DLL_ZelMostDeviceResponseData(app_, 3, "plain.ini", kIP, port, 1, "volts", value); }, -1,
         "profile \"plain.ini\" selects neither YD/T 1363.3 nor DCON"},
        {"MostDeviceResponseData, not polled",
         [&] { return DLL_ZelMostDeviceResponseData(app_, 3, "dme3000.ini", kIP, port, 2, "cmd-UA", value); }, -1,
         "device 2: no valid value of \"cmd-UA\" (not polled, not answered, too old, or not in the profile)"},
        {"MostDeviceSet, no such section",
         [&] { return DLL_ZelMostDeviceSet(3, app_, "dme3000.ini", kIP, port, 1, "set-off", 0, "01"); }, -1,
         config + "dme3000.ini: no [set-off] section"},
        {"MostDeviceSet, value the frame cannot carry",
         [&] { return DLL_ZelMostDeviceSet(3, app_, "dme3000.ini", kIP, port, 1, "set-on", 0, "1"); }, -1,
         "device 1: set [set-on] refused (the log says why)"},
        {"MostDeviceSet, no value",
         [&] { return DLL_ZelMostDeviceSet(3, app_, "plain.ini", kIP, port, 1, "set-on", 0, nullptr); }, -1,
         "value is null"},
        {"ModbusDeviceRequestData, no channel",
         [&] { return DLL_ZelModbusDeviceRequestData(1, kIP, port + 1, 1); }, -1,
         FormatText("no channel of device type 1 open on %s:%d", kIP, port + 1)},
        {"ModbusDeviceResponseData, device type 3",
         [&] { return DLL_ZelModbusDeviceResponseData(3, kIP, port + 1, 1, 0, 2, 3, data); }, -1,
         "device type 3 has no Modbus registers"},
        {"ModbusDeviceResponseData, no buffer",
         [&] { return DLL_ZelModbusDeviceResponseData(1, kIP, port, 1, 0, 2, 3, nullptr); }, -1,
         "data buffer is null"},
        {"ModbusDeviceResponseData, not polled",
         [&] { return DLL_ZelModbusDeviceResponseData(1, kIP, port, 1, 0, 2, 3, data); }, -1,
         "device 1: no valid value of fc 3 at byte 0, count 2 (not polled, not answered, too old, or not in the "
         "profile)"},
        {"ModbusDeviceResponseData, no [request]",
         [&] { return DLL_ZelModbusDeviceResponseData(2, kIP, port, 1, 0, 2, 3, data); }, -1,
         config + "norequest.ini: no [request] section"},
        {"ModbusDeviceSet, no value", [&] { return DLL_ZelModbusDeviceSet(0, 1, kIP, port, 1, 0, 1, 6, nullptr); },
         -1, "value is null"},
        {"ModbusDeviceSet, no channel", [&] { return DLL_ZelModbusDeviceSet(0, 2, kIP, port + 1, 1, 0, 1, 6, "1"); },
         -1, FormatText("no channel of device type 2 open on %s:%d", kIP, port + 1)},
    };
    // No two neighbouring rows expect the same reason, so a call that leaves none is caught: the
    // text of the row before would still be there. Keep this when adding or moving rows.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.result, r.call());
        EXPECT_EQ(r.reason, LastErrorText());
    }

    // A call that succeeds leaves the last failure's reason.
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, port, 1));
    EXPECT_EQ(rows[std::size(rows) - 1].reason, LastErrorText());
}

// A profile file that is not there is named as such.
TEST_F(LastError, MissingProfileIsNamed) {
    // Init succeeds without the profile file; its absence shows only when the read-out needs the
    // profile.
    ASSERT_EQ(1, Init(1, "absent.ini"));
    unsigned char data[4] = {};
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 0, 2, 3, data));
    EXPECT_EQ(app.ConfigPath() + std::string(1, PathSeparator()) + "absent.ini: cannot be read", LastErrorText());
}

}  // namespace
}  // namespace zel::test
