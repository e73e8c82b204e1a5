// zelpoll's sets reported as the device answered them (confirmed, refused
// with its code, no answer), YD/T and digital I/O values as the latest poll
// got them, and the device addresses each protocol takes.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ZelpollFixture.h"
#include "support/ExampleProfiles.h"

namespace zelpoll::test {
namespace {

using Json = nlohmann::json;

// One profile serves both directions: the polls read cmd-UA, cmd-FQ and cmd-ST through it, and the
// sets name its section [set-on].
const std::string kYdtProfile = std::string(zel::test::kYdtExampleProfile) + zel::test::kYdtSetSection;

// One run of zelpoll and what must come of it, checked by AnsweredSet::Expect. The tables fill it
// by position, so a field added or moved shifts the rows of both set tests.
struct SetCase {
    const char* name;
    std::vector<std::string> args;
    // In these tables 0 goes with a confirmed, acknowledged or merely sent set, 5 with no answer
    // and 6 with a refusal by the device.
    int exitCode;
    // Compared whole, line by line. The rows that fail leave it empty, so a failed set must print
    // nothing here and report on stderr alone.
    std::vector<std::string> out;  // stdout
    std::string err;               // a part of stderr ("" for none at all)
    // Being only a prefix, it can leave out the checksum that ends an RTU frame: "07 06 00 10 00
    // 19" is device 7, function 6, register 0x0010 = 16, value 0x0019 = 25.
    std::string sent;              // the start of the first frame ("" not compared)
    // May be nullptr where no device state is worth checking. The lambdas capture the test's local
    // device handles by reference, so they must run before that test returns.
    std::function<bool()> applied;  // what the device holds afterwards
};

class AnsweredSet : public Zelpoll {
protected:
    void SetUp() override {
        Zelpoll::SetUp();
        WriteProfile("dme3000.ini", kYdtProfile);
    }

    // Runs one row against the simulator and compares exit code, both output streams, the first
    // frame and finally the device's state. The devices are not reset in between, so a row sees
    // what earlier rows of its table wrote.
    void Expect(const SetCase& c) {
        SCOPED_TRACE(c.name);
        // Without this, frames[0] below could be a frame left from an earlier row.
        sim.ClearReceived();
        const ProgramResult r = Poll(c.args);
        EXPECT_RUN(r, c.exitCode);
        EXPECT_EQ(Lines(r.out), c.out);
        // Silence needs its own comparison, since a search for an empty part would succeed in
        // whatever was printed.
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(Has(r.err, c.err)) << r.err;
        }
        const auto frames = sim.Received();
        if (!c.sent.empty()) {
            // Guards the index in the next check. On failure it leaves only this call of Expect,
            // so the remaining rows still run.
            ASSERT_FALSE(frames.empty());
            EXPECT_EQ(frames[0].Hex().substr(0, c.sent.size()), c.sent);
        }
        // Calling an empty std::function would throw, hence the test first.
        if (c.applied) {
            EXPECT_TRUE(c.applied());
        }
    }
};

TEST_F(AnsweredSet, ModbusWritesSayWhatTheDeviceAnswered) {
    // With 100 holding registers the last address is 99, so the row that writes registers 99 and
    // 100 overruns the table by exactly one.
    auto rtu = sim.AddModbusRtu(7).Size(zelsim::ModbusTable::Holding, 100).Size(zelsim::ModbusTable::Coils, 16);
    auto far = sim.AddModbusRtu(247);
    auto ascii = sim.AddModbusAscii(21);
    // Device 8 is there but answers with exception 4, unlike address 9, where no device is added
    // and the set runs into its reply timeout.
    sim.AddModbusRtu(8).Faults([] {
        zelsim::Faults f;
        f.exceptionCode = 4;
        return f;
    }());
    // Some numbers behind the rows: with --base 1, register 21 goes out as 0x0014 = 20 and is
    // looked up as HoldingAt(20), while the message keeps 21 to 22. Coils 1,1,0 are packed lowest
    // bit first, giving 1 + 2 = 03. 65280 is 0xFF00, the Modbus "on" of function 5. The refused
    // write must leave register 99 at 0 although that register exists, so nothing is written in
    // part. The last two rows send the same frame to the absent device 9: exit 5 normally, exit 0
    // and "sent" with --legacy.
    const SetCase table[] = {
        {"one register",
         {"--type", "1", "--addr", "7", "--reg", "16", "--set", "25"},
         0,
         {"set register 16 (function 6) of device 7 to 25: confirmed"},
         "",
         "07 06 00 10 00 19",
         [&] { return rtu.HoldingAt(16) == 25; }},
        {"several registers in one write, counted from 1",
         {"--type", "1", "--addr", "7", "--base", "1", "--reg", "21", "--set", "400,1"},
         0,
         {"set registers 21 to 22 (function 16) of device 7 to 400,1: confirmed"},
         "",
         "07 10 00 14 00 02 04 01 90 00 01",
         [&] { return rtu.HoldingAt(20) == 400 && rtu.HoldingAt(21) == 1; }},
        {"several coils",
         {"--type", "1", "--addr", "7", "--fc", "15", "--reg", "4", "--set", "1,1,0"},
         0,
         {"set coils 4 to 6 (function 15) of device 7 to 1,1,0: confirmed"},
         "",
         "07 0F 00 04 00 03 01 03",
         [&] { return rtu.CoilAt(4) && rtu.CoilAt(5) && !rtu.CoilAt(6); }},
        {"one coil switched on as the legacy set takes it",
         {"--type", "1", "--addr", "7", "--fc", "5", "--reg", "2", "--set", "65280"},
         0,
         {"set coil 2 (function 5) of device 7 to 65280: confirmed"},
         "",
         "07 05 00 02 FF 00",
         [&] { return rtu.CoilAt(2); }},
        {"the last Modbus address",
         {"--type", "1", "--addr", "247", "--reg", "1", "--set", "9"},
         0,
         {"set register 1 (function 6) of device 247 to 9: confirmed"},
         "",
         "F7 06 00 01 00 09",
         [&] { return far.HoldingAt(1) == 9; }},
        {"Modbus ASCII",
         {"--type", "2", "--addr", "21", "--reg", "3", "--set", "300,301"},
         0,
         {"set registers 3 to 4 (function 16) of device 21 to 300,301: confirmed"},
         "",
         "",
         [&] { return ascii.HoldingAt(3) == 300 && ascii.HoldingAt(4) == 301; }},
        {"registers the device does not have",
         {"--type", "1", "--addr", "7", "--reg", "99", "--set", "1,2"},
         6,
         {},
         "zelpoll: set registers 99 to 100 (function 16) of device 7 to 1,2: refused by the device with exception 2 "
         "(illegal data address)",
         "07 10 00 63 00 02",
         [&] { return rtu.HoldingAt(99) == 0; }},
        {"a device that fails",
         {"--type", "1", "--addr", "8", "--reg", "1", "--set", "5"},
         6,
         {},
         "refused by the device with exception 4 (server device failure)",
         "08 06 00 01 00 05",
         nullptr},
        {"no device at the address",
         {"--type", "1", "--addr", "9", "--reg", "1", "--set", "5", "--reply-timeout", "200"},
         5,
         {},
         "zelpoll: set register 1 (function 6) of device 9 to 5: no answer from the device",
         "09 06 00 01 00 05",
         nullptr},
        {"the legacy set, which cannot tell",
         {"--type", "1", "--addr", "9", "--reg", "1", "--set", "5", "--reply-timeout", "200", "--legacy"},
         0,
         {"set register 1 (function 6) of device 9 to 5: sent"},
         "",
         "09 06 00 01 00 05",
         nullptr},
    };
    for (const SetCase& c : table) Expect(c);
}

TEST_F(AnsweredSet, ProfileSetsSayWhatTheDeviceAnswered) {
    auto ups = sim.AddYdtDevice(1, 0x60);
    // Device 2 answers the set with RTN 06, which the refusal row expects back in the message.
    sim.AddYdtDevice(2, 0x60).Reply(0x45, 0x06);
    // The status text is two hex digits of outputs followed by two of inputs. Switching on output
    // 2 sets bit 2, so "0000" becomes "0400".
    auto module = sim.AddDio(5, "0000");
    const std::string app = AppDir();
    // The first row gives no --addr and reaches device 1. It expects exactly one recorded set
    // there, so another set to device 1 placed before it would break the count.
    const SetCase table[] = {
        {"YD/T, acknowledged",
         {"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--section", "set-on", "--set", "01"},
         0,
         {"set section [set-on] of device 1 to 01: acknowledged"},
         "",
         "",
         [&] { return ups.Sets().size() == 1 && ups.Sets()[0].info == "01"; }},
        {"YD/T, refused with its RTN",
         {"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--addr", "2", "--section", "set-on", "--set",
          "01"},
         6,
         {},
         "zelpoll: set section [set-on] of device 2 to 01: refused by the device with RTN 06 (invalid data)",
         "",
         nullptr},
        {"YD/T, no device at the address",
         {"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--addr", "3", "--section", "set-on", "--set",
          "01", "--reply-timeout", "200"},
         5,
         {},
         "zelpoll: set section [set-on] of device 3 to 01: no answer from the device",
         "",
         nullptr},
        {"DCON, acknowledged",
         {"--type", "3", "--profile", "icpdas.ini", "--addr", "5", "--channel", "2", "--set", "1"},
         0,
         {"set channel 2 of device 5 to 1: acknowledged"},
         "",
         "",
         [&] { return module.Status() == "0400"; }},
        {"DCON, a channel the module refuses",
         {"--type", "3", "--profile", "icpdas.ini", "--addr", "5", "--channel", "9", "--set", "1"},
         6,
         {},
         "zelpoll: set channel 9 of device 5 to 1: refused by the device with ?05 (invalid command)",
         "",
         [&] { return module.Status() == "0400"; }},
        {"DCON, the legacy set",
         {"--type", "3", "--profile", "icpdas.ini", "--addr", "5", "--channel", "9", "--set", "1", "--legacy"},
         0,
         {"set channel 9 of device 5 to 1: sent"},
         "",
         "",
         nullptr},
    };
    // Order matters here: the refused channel 9 expects "0400", the state left by the acknowledged
    // set of channel 2 in the row before.
    for (const SetCase& c : table) Expect(c);
}

// A YD/T value only from an answer with RTN 00 to the latest poll; the
// legacy read-out only says that it has nothing.
TEST_F(AnsweredSet, YdtValuesShowTheDevicesRefusal) {
    // The one refused answer to command 42 costs both cmd-UA and cmd-FQ, while cmd-ST comes from
    // the answer to command 44 and is still read.
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x04).Reply(0x44, 0x00, "05");
    const std::string app = AppDir();
    // Both rows poll the same device. The normal read-out names the RTN and ends with 6; the
    // legacy one ends with 5, as if no data had come. One value read successfully does not turn
    // either run into a 0.
    const struct {
        std::vector<std::string> extra;
        int exitCode;
        std::vector<std::string> out;
    } table[] = {
        {{}, 6, {"cmd-UA   (RTN 04 (CID2 invalid))", "cmd-FQ   (RTN 04 (CID2 invalid))", "cmd-ST = 1"}},
        {{"--legacy"}, 5, {"cmd-UA   (no data)", "cmd-FQ   (no data)", "cmd-ST = 1"}},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.exitCode);
        std::vector<std::string> args = {"--type", "3", "--profile", "dme3000.ini", "--app-dir", app};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = Poll(args);
        EXPECT_RUN(r, c.exitCode);
        EXPECT_EQ(Lines(r.out), c.out);
    }

    const ProgramResult j =
        Poll({"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--read", "cmd-UA", "--format", "json"});
    EXPECT_RUN(j, 6);
    // Must stop the test on failure, because the next line takes the first output line without
    // checking that there is one.
    ASSERT_EQ(Lines(j.out).size(), 1u) << j.out;
    const Json value = Json::parse(Lines(j.out)[0])["readouts"][0];
    EXPECT_EQ(value["status"], "exception");
    // The code is the same for whatever RTN refused the value; the RTN itself, 04 here, stands in
    // the field "exception".
    EXPECT_EQ(value["code"], -6);
    EXPECT_EQ(value["exception"], 4);
    // A refused value has no "value" key at all, so a reader of the JSON cannot take a zero or an
    // old number for a measurement.
    EXPECT_FALSE(value.contains("value"));
    EXPECT_TRUE(Has(j.err, "zelpoll: cmd-UA of device 1: the device answered with RTN 04 (CID2 invalid)")) << j.err;
}

// The first request's answer ages while the device takes its time over
// the second.
TEST_F(AnsweredSet, YdtValuesOlderThanTheMaximumAgeAreStale) {
    zelsim::Faults late;
    // If the first answer comes at about 300 ms and the second at about 600 ms, cmd-UA is some 300
    // ms old when read, well past the 100 ms of --max-age. Keep the delay clearly above that
    // limit, or the result depends on timing.
    late.delayMs = 300;
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05").Faults(late);
    const ProgramResult r = Poll({"--type", "3", "--profile", "dme3000.ini", "--app-dir", AppDir(), "--read",
                                  "cmd-UA", "--max-age", "100", "--format", "json"});
    // Stale data ends with 5, the code for having no usable answer, and not with 6, because the
    // device did not refuse.
    EXPECT_RUN(r, 5);
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    const Json value = Json::parse(Lines(r.out)[0])["readouts"][0];
    EXPECT_EQ(value["status"], "stale");
    EXPECT_EQ(value["code"], -5);
    EXPECT_FALSE(value.contains("value"));
    EXPECT_TRUE(Has(r.err, "zelpoll: cmd-UA of device 1: the answer is older than the maximum age")) << r.err;
}

TEST_F(AnsweredSet, PollsModbusAddressesUpTo247) {
    sim.AddModbusRtu(247).Holding(0, {5});
    // Without --fc and --reg the poll is function 3 for one register from 0; F7 is 247, the
    // highest address accepted.
    ExpectPoll({"--type", "1", "--addr", "247"}, {"# holding register 0 (function 3)", "reg 0        = 0x0005      5"},
               "F7 03 00 00 00 01");
}

TEST_F(AnsweredSet, RefusesSetsTheFrameCannotCarryBeforeConnecting) {
    const std::string app = AppDir();
    std::string many = "1";
    // Starts from one value and adds 123, which makes 124: one more than function 16 may carry.
    for (int i = 0; i < 123; ++i) many += ",1";
    // Rows sit just past a limit where there is one: 248 after 247, 101 after 100, module 0 below
    // 1. Two values from register 65535 would need register 65536, beyond 16 bits. 65280 is
    // refused for function 15, though function 5 takes it for a single coil. Several values
    // without --fc count as function 16, which is why --legacy refuses "1,2".
    const struct {
        std::vector<std::string> args;
        const char* message;
    } table[] = {
        {{"--type", "1", "--fc", "6", "--set", "1,2"}, "--fc 6 writes one value; several take --fc 16"},
        {{"--type", "1", "--fc", "5", "--set", "1,0"}, "--fc 5 writes one value; several take --fc 15"},
        {{"--type", "1", "--fc", "5", "--set", "2"}, "--set '2': a coil takes 0 or 1"},
        {{"--type", "1", "--fc", "15", "--set", "1,65280"}, "--set '65280': a coil takes 0 or 1"},
        {{"--type", "1", "--set", "1,,2"}, "--set needs values separated by commas"},
        {{"--type", "1", "--set", "1,2,"}, "--set needs values separated by commas"},
        {{"--type", "1", "--set", many}, "--fc 16 writes at most 123 values in one frame"},
        {{"--type", "1", "--reg", "65535", "--set", "1,2"}, "--set: 2 values from register 65535 run past"},
        {{"--type", "1", "--set", "1,2", "--legacy"}, "the legacy set writes one value: --fc 5 or 6"},
        {{"--type", "1", "--fc", "15"}, "--fc takes 1 to 4 for reading (5, 6, 15 or 16 with --set)"},
        {{"--type", "1", "--addr", "248"}, "device address 248 cannot be polled (1 to 247)"},
        {{"--type", "1", "--addr", "248", "--set", "1"}, "device address 248 cannot be set (1 to 247)"},
        {{"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--addr", "101"},
         "device address 101 cannot be polled (1 to 100)"},
        {{"--type", "3", "--profile", "icpdas.ini", "--addr", "0", "--channel", "1", "--set", "1"},
         "module address 0 cannot be set (1 to 99)"},
        {{"--type", "3", "--profile", "icpdas.ini", "--connect-timeout", "50"},
         "--connect-timeout 50: 0, or 100 to 600000"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = Poll(c.args);
        // 2 is the exit code for arguments zelpoll will not act on, distinct from the 5 and 6 that
        // follow an exchange with a device.
        EXPECT_RUN(r, 2);
        EXPECT_TRUE(Has(r.err, std::string("zelpoll: ") + c.message)) << r.err;
    }
    // Checked once after the loop, so it covers all rows together: a single connection made before
    // the arguments were refused would show here.
    EXPECT_EQ(sim.ConnectionsAccepted(), 0);
}

}  // namespace
}  // namespace zelpoll::test
