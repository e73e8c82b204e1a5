// zelpoll as a field engineer runs it: a child process polling an in-process
// simulated gateway on 127.0.0.1, judged by its output and exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ZelpollFixture.h"
#include "support/FullBacklog.h"

namespace zelpoll::test {
namespace {

namespace fs = std::filesystem;

// The two-request YD/T 1363.3 profile, with a set section.
const std::string kYdtProfile = std::string(zel::test::kYdtExampleProfile) + zel::test::kYdtSetSection;

// Runs zelpoll with full command lines and judges exit code, standard output and standard error,
// and often the frames that reached the simulator. Each test first sets up what the child will
// find, a profile on disk or a device at an address, because the child runs to its end inside Poll
// or Run. Tests with several runs clear the simulator's record between them when they look at
// frames by index or count. The expected codes are 2 for refused arguments, 3 for an unreachable
// gateway, 4 for an unusable profile and 5 for no data.
const char kMeterProfile[] =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=3\n"
    "[request2]\nfunccode=1\nstartaddr=0\nregnum=4\n";

TEST_F(Zelpoll, HelpShowsUsageExamplesAndExitCodes) {
    const ProgramResult r = Run({"--help"});
    EXPECT_RUN(r, 0);
    for (const char* part : {"Usage: zelpoll --gateway HOST[:PORT] --type 1|2|3", "--regs N", "--polls N",
                             "--interval MS", "--set VALUE", "--trace", "Examples:",
                             "zelpoll --gateway 10.0.0.5:4001 --type 1 --addr 7 --reg 0 --regs 10 --fc 3",
                             "Exit codes:", "5 no data from the device"})
        EXPECT_TRUE(Has(r.out, part)) << part;
    // Requested help is a result and not a complaint, so nothing may appear on standard error.
    EXPECT_EQ(r.err, "");

    const ProgramResult v = Run({"--version"});
    EXPECT_RUN(v, 0);
    ASSERT_EQ(Lines(v.out).size(), 1u) << v.out;
    // Only the start is compared; the library's own version follows it.
    EXPECT_EQ(Lines(v.out)[0].rfind("zelpoll 0.2.0, library ", 0), 0u) << v.out;
}

TEST_F(Zelpoll, RefusesBadArgumentsWithExitCode2) {
    const std::string gw = gateway;
    // Apart from the rows about the gateway itself, each row names the running simulator. A
    // refusal that came too late would therefore show up as an accepted connection.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } table[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"stray"}, "unexpected argument 'stray'"},
        {{"--type", "1"}, "no gateway (--gateway HOST[:PORT])"},
        {{"--gateway", "127.0.0.1:0", "--type", "1"}, "bad gateway '127.0.0.1:0'"},
        {{"--gateway", "127.0.0.1:70000", "--type", "1"}, "bad gateway '127.0.0.1:70000'"},
        {{"--gateway", gw}, "no device type"},
        {{"--gateway", gw, "--type", "5"}, "bad value '5' for --type (1 to 4)"},
        {{"--gateway", gw, "--type"}, "--type needs a value"},
        {{"--gateway", gw, "--type", "3"}, "--type 3 needs --profile NAME"},
        {{"--gateway", gw, "--type", "3", "--profile", "paradigmups.ini"},
         "the profile name 'paradigmups.ini' selects no protocol in the library"},
        {{"--gateway", gw, "--type", "1", "--count", "10"}, "--count is ambiguous: use --regs N"},
        {{"--gateway", gw, "--type", "1", "--read", "cmd-UA"}, "--read names YD/T commands"},
        {{"--gateway", gw, "--type", "3", "--profile", "icpdas.ini", "--reg", "1"}, "--reg is for Modbus devices"},
        {{"--gateway", gw, "--type", "3", "--profile", "icpdas.ini", "--set", "1"},
         "a digital I/O set needs the output channel (--channel N)"},
        {{"--gateway", gw, "--type", "3", "--profile", "dme3000.ini", "--set", "01"},
         "a YD/T set needs the set command's section (--section NAME)"},
        {{"--gateway", gw, "--type", "3", "--profile", "dme3000.ini", "--channel", "1", "--set", "1"},
         "--channel is for digital I/O modules"},
        {{"--gateway", gw, "--type", "1", "--fc", "5"}, "--fc takes 1 to 4 for reading"},
        {{"--gateway", gw, "--type", "1", "--fc", "3", "--set", "1"}, "--fc with --set takes 5"},
        {{"--gateway", gw, "--type", "1", "--addr", "0"}, "device address 0 cannot be polled (1 to 247)"},
        {{"--gateway", gw, "--type", "1", "--regs", "0"}, "bad value '0' for --regs"},
        {{"--gateway", gw, "--type", "1", "--app-dir", "x"}, "--app-dir goes with --profile NAME"},
        {{"--gateway", gw, "--type", "1", "--trace=yes"}, "--trace takes no value"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = Run(c.args);
        EXPECT_RUN(r, 2);
        EXPECT_TRUE(Has(r.err, std::string("zelpoll: ") + c.message)) << r.err;
        EXPECT_TRUE(Has(r.err, "Try 'zelpoll --help'.")) << r.err;
        // Standard output stays empty, so a caller that captures values gets no error text among
        // them.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(sim.ConnectionsAccepted(), 0);  // refused before any connection
}

TEST_F(Zelpoll, YdtPrintsTheValuesAsked) {
    WriteProfile("dme3000.ini", kYdtProfile);
    // The first reply holds two values: 0000803F is the float 1.0 with its low byte first, and
    // 0102 is 258. The second reply serves the profile's other request.
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");

    ProgramResult r = Poll({"--type", "3", "--profile", "dme3000.ini", "--app-dir", AppDir(), "--addr", "1",
                            "--read", "cmd-UA,cmd-FQ"});
    EXPECT_RUN(r, 0);
    // cmd-ST is left out although its request is sent as well: --read filters what is printed, not
    // what is polled.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"cmd-UA = 1.000000", "cmd-FQ = 258"}));
    EXPECT_EQ(r.err, "");
    // One poll sends every request of the profile.
    const auto frames = sim.Received();
    ASSERT_EQ(frames.size(), 2u);
    // The last four characters before the carriage return are the checksum: the characters of
    // 210160420000 add up to 0x0250, and 0x10000 - 0x0250 = 0xFDB0.
    EXPECT_EQ(Text(frames[0].bytes), "~210160420000FDB0\r");
    // In the length field E002 the last three digits count the 2 characters of "01", and E is
    // their check digit: 16 - 2 = 14.
    EXPECT_EQ(Text(frames[1].bytes), "~21016044E00201FD36\r");

    // Without --read: every command of the profile; a profile given as a
    // path works as well.
    const fs::path loose = appDir / "loose";
    fs::create_directories(loose);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child opens it. The upper-case name still selects the protocol.
    std::ofstream(loose / "DME3000.INI") << kYdtProfile;
    r = Poll({"--type", "3", "--profile", (loose / "DME3000.INI").string()});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"cmd-UA = 1.000000", "cmd-FQ = 258", "cmd-ST = 1"}));
}

// The legacy read-out, as hosts written against it see the data.
TEST_F(Zelpoll, ModbusPrintsRegistersInHexAndDecimal) {
    // An RTU and an ASCII device share address 7; the framing that --type selects decides which of
    // them answers.
    sim.AddModbusRtu(7).Holding(0, {10, 258, 65535}).Coils(0, {1, 0, 1, 1});
    sim.AddModbusAscii(7).Holding(0, {10, 258, 4660, 22136});

    // No profile: zelpoll writes one for the registers asked.
    ProgramResult r = Poll({"--type", "1", "--addr", "7", "--reg", "0", "--regs", "3", "--fc", "3", "--legacy"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"# RTU function 3, register address 0, count 3: 6 bytes",
                                                      "reg 0        = 0x000A     10",
                                                      "reg 1        = 0x0102    258",
                                                      "reg 2        = 0xFFFF  65535"}));
    ASSERT_EQ(sim.Received().size(), 1u);
    // Device 7, function 3, start 0 and count 3, followed by the two CRC bytes.
    EXPECT_EQ(sim.Received()[0].Hex(), "07 03 00 00 00 03 05 AD");

    // Without --reg the read starts at address 0. Four coils fit into one byte, the first in its
    // lowest bit, hence the "1 byte" of the head line.
    r = Poll({"--type", "1", "--addr", "7", "--fc", "1", "--regs", "4", "--legacy"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"# RTU function 1, register address 0, count 4: 1 byte",
                                                      "coil 0 = 1", "coil 1 = 0", "coil 2 = 1", "coil 3 = 1"}));

    // ASCII hands out one character per data byte: half the registers.
    r = Poll({"--type", "2", "--addr", "7", "--regs", "4", "--legacy"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"# ASCII function 3, register address 0, count 4: \"000A0102\"",
                                                      "reg 0        = 0x000A     10",
                                                      "reg 1        = 0x0102    258"}));
    // Four registers are 8 data bytes, sent as 16 hexadecimal characters. The library hands out 8
    // of those, enough for two registers of 4 characters each.
    EXPECT_TRUE(Has(r.err, "zelpoll: note: the library hands out one character per data byte: 8 of the 16")) << r.err;
}

// Modbus TCP hands out the bytes as RTU does; the head line names its framing.
TEST_F(Zelpoll, ModbusTcpLegacyReadOutNamesItsFraming) {
    sim.AddModbusRtu(7).Holding(0, {10, 258});
    // Takes the current line settings, changes the framing and puts them back, so the other
    // settings keep their values.
    zelsim::Line line = sim.GetLine();
    line.modbusTcp = true;
    sim.SetLine(line);
    ProgramResult r = Poll({"--type", "4", "--addr", "7", "--reg", "0", "--regs", "2", "--fc", "3", "--legacy"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"# TCP function 3, register address 0, count 2: 4 bytes",
                                                      "reg 0        = 0x000A     10",
                                                      "reg 1        = 0x0102    258"}));
    // No device 8 exists on the simulator, so the poll gets no answer. The short reply time-out
    // keeps the wait small, and the head line must still name the framing.
    r = Poll(
        {"--type", "4", "--addr", "8", "--reg", "0", "--regs", "2", "--fc", "3", "--legacy", "--reply-timeout", "100"});
    EXPECT_NE(r.out.find("# TCP function 3, register address 0, count 2   (no data)"), std::string::npos) << r.out;
}

TEST_F(Zelpoll, ModbusShowsWhereTheLibrarysByteOffsetLands) {
    sim.AddModbusRtu(7).Holding(4, {40, 50, 60});
    // Register address 4 reads from byte 4 of the data of the reply that
    // starts at register 4: register 6.
    ProgramResult r = Poll({"--type", "1", "--addr", "7", "--reg", "4", "--regs", "3", "--legacy"});
    EXPECT_RUN(r, 0);
    // The reply carries 6 data bytes for registers 4 to 6. Skipping 4 leaves 2, which is one
    // register: 4 + 4 / 2 = 6, holding 60.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"# RTU function 3, register address 4, count 3: 2 bytes",
                                                      "reg 6        = 0x003C     60"}));
    EXPECT_TRUE(Has(r.err, "takes register address 4 as a byte offset")) << r.err;

    // Beyond the data nothing is handed out: no data, although the device answered.
    r = Poll({"--type", "1", "--addr", "7", "--reg", "6", "--regs", "1", "--legacy"});
    // Register 6 exists and the device replies with its 2 bytes, but the offset 6 lies past them.
    // The exit code follows what was handed out, not whether an answer came.
    EXPECT_RUN(r, 5);
    EXPECT_TRUE(Has(r.err, "byte 6 lies beyond the 2 data bytes of the reply")) << r.err;
    EXPECT_TRUE(Has(r.err, "zelpoll: the library handed out nothing for 1 read-out of device 7")) << r.err;
}

TEST_F(Zelpoll, ModbusWithAProfileReadsEveryRequest) {
    WriteProfile("meter.ini", kMeterProfile);
    sim.AddModbusRtu(7).Holding(0, {2305, 2298, 2311}).Coils(0, {0, 1, 0, 0});
    ProgramResult r =
        Poll({"--type", "1", "--profile", "meter.ini", "--app-dir", AppDir(), "--addr", "7", "--legacy"});
    EXPECT_RUN(r, 0);
    // The blocks follow the order of the requests in the profile, each with its own function code
    // in the head line.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"# RTU function 3, register address 0, count 3: 6 bytes",
                                                      "reg 0        = 0x0901   2305",
                                                      "reg 1        = 0x08FA   2298",
                                                      "reg 2        = 0x0907   2311",
                                                      "# RTU function 1, register address 0, count 4: 1 byte",
                                                      "coil 0 = 0", "coil 1 = 1", "coil 2 = 0", "coil 3 = 0"}));
    EXPECT_EQ(sim.Received().size(), 2u);

    // A read-out that no request of the profile serves is refused up front.
    r = Poll({"--type", "1", "--profile", "meter.ini", "--app-dir", AppDir(), "--addr", "7", "--fc", "4", "--legacy"});
    // Refused as a wrong argument, not reported as missing data.
    EXPECT_RUN(r, 2);
    EXPECT_TRUE(Has(r.err, "no request of")) << r.err;
    EXPECT_TRUE(Has(r.err, "has function code 4")) << r.err;
}

// Values in the notations the library's reader takes (hexadecimal, quoted,
// blanks around): zelpoll must label what it prints with the values that the
// library put on the wire, not with its own reading of the file.
TEST_F(Zelpoll, ProfileValuesAreReadAsTheLibraryReadsThem) {
    // Sixteen registers give 32 data bytes, enough for a read-out that starts at byte 16. That is
    // 8 registers in, so register 16 + 8 = 24 with the value 9.
    sim.AddModbusRtu(7).Holding(16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    sim.AddModbusAscii(8).Holding(16, {0x1234, 0x0042, 7, 8});
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
    std::string ydt = kYdtProfile;
    // Replaces exactly 25 characters: 10 for the count, 1 newline and 14 for the list. If the
    // example's wording changes, find returns npos and replace throws, which fails the test.
    ydt.replace(ydt.find("cmdcount=2\ncmdlist=UA,FQ,"), 25, "cmdcount = 0x2\ncmdlist = \"UA,FQ,\"");
    WriteProfile("dme3000.ini", ydt);
    WriteProfile("rtu.ini", "[request]\nrequest_count=1\n[request1]\nfunccode=3\nstartaddr=0x10\nregnum=0x10\n");
    // Quoted and hexadecimal values together. Four registers are asked, and ASCII hands out half
    // of them, so two are expected in the table.
    WriteProfile("asc.ini", "[request]\nrequest_count=1\n[request1]\nfunccode='3'\nstartaddr = 0x10\nregnum=0x4\n");
    const std::string app = AppDir();
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        std::string sent;  // the start of the first frame, as Frame::Hex() shows it
    } table[] = {
        // Byte 16 of the data of a reply that starts at register 16.
        {"RTU read-out picked by register address",
         {"--type", "1", "--profile", "rtu.ini", "--app-dir", app, "--addr", "7", "--reg", "16", "--regs", "2",
          "--legacy"},
         {"# RTU function 3, register address 16, count 2: 4 bytes", "reg 24       = 0x0009      9",
          "reg 25       = 0x000A     10"},
         "07 03 00 10 00 10"},
        {"ASCII read-out of every request",
         {"--type", "2", "--profile", "asc.ini", "--app-dir", app, "--addr", "8", "--legacy"},
         {"# ASCII function 3, register address 16, count 4: \"12340042\"", "reg 16       = 0x1234   4660",
          "reg 17       = 0x0042     66"},
         "3A 30 38 30 33 30 30 31 30 30 30 30 34"},  // ":080300100004"
        {"YD/T command list",
         {"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--addr", "1"},
         {"cmd-UA = 1.000000", "cmd-FQ = 258", "cmd-ST = 1"},
         "7E 32 31 30 31 36 30 34 32"},  // "~21016042"
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // Compares the printed labels and the frame on the wire in one call, so a label taken from
        // a different reading of the file than the request cannot pass.
        ExpectPoll(c.args, c.lines, c.sent);
    }
}

TEST_F(Zelpoll, DigitalIoPrintsTheFourStatusCharacters) {
    // The first two characters are the outputs and the last two the inputs, both in hexadecimal.
    sim.AddDio(1, "0F00");
    const ProgramResult r = Poll({"--type", "3", "--profile", "icpdas.ini", "--addr", "1"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"status = 0F00  (outputs 0F, inputs 00)"}));
    ASSERT_EQ(sim.Received().size(), 1u);
    EXPECT_EQ(Text(sim.Received()[0].bytes), "@01\r");
}

TEST_F(Zelpoll, PollsAsOftenAsAsked) {
    sim.AddDio(2, "0102");
    const ProgramResult r = Poll({"--type", "3", "--profile", "icpdas.ini", "--addr", "2", "--polls", "3",
                                  "--interval", "0"});
    EXPECT_RUN(r, 0);
    const auto lines = Lines(r.out);
    // Each of the three polls prints a head line and a value, so the head of poll i is at 2 * i
    // and its value right after it.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    for (int i = 0; i < 3; ++i) {
        // The time of the poll follows this prefix and differs from run to run, so it is not
        // compared.
        EXPECT_EQ(lines[2 * i].rfind("# poll " + std::to_string(i + 1) + " at ", 0), 0u) << lines[2 * i];
        EXPECT_EQ(lines[2 * i + 1], "status = 0102  (outputs 01, inputs 02)");
    }
    EXPECT_EQ(sim.Received().size(), 3u);
}

TEST_F(Zelpoll, SetReachesTheDevice) {
    WriteProfile("dme3000.ini", kYdtProfile);
    // The returned handles are kept to look into the devices after each run: a printed
    // confirmation alone would not prove that the value arrived.
    auto ydt = sim.AddYdtDevice(1, 0x60);
    auto rtu = sim.AddModbusRtu(7);
    auto ascii = sim.AddModbusAscii(8);

    ProgramResult r = Poll({"--type", "3", "--profile", "dme3000.ini", "--app-dir", AppDir(), "--section", "set-on",
                            "--set", "01"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"set section [set-on] of device 1 to 01: acknowledged"}));
    // Waits for the frame to be recorded before the device's list of sets is read.
    ASSERT_TRUE(sim.WaitForFrames(1, kFrameWaitMs));
    ASSERT_EQ(ydt.Sets().size(), 1u);
    EXPECT_EQ(ydt.Sets()[0].cid2, 0x45);
    EXPECT_EQ(ydt.Sets()[0].info, "01");

    // Without clearing, the wait below would be met at once by the frame of the previous set, and
    // index 0 would be that old frame.
    sim.ClearReceived();
    r = Poll({"--type", "1", "--addr", "7", "--reg", "16", "--set", "25"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"set register 16 (function 6) of device 7 to 25: confirmed"}));
    ASSERT_TRUE(sim.WaitForFrames(1, kFrameWaitMs));
    // Function 6 with register 16 as 00 10 and value 25 as 00 19, then the CRC.
    EXPECT_EQ(sim.Received()[0].Hex(), "07 06 00 10 00 19 49 A3");
    EXPECT_EQ(rtu.HoldingAt(16), 25);

    sim.ClearReceived();
    // 300 does not fit into one byte, so both halves of the register must arrive.
    r = Poll({"--type", "2", "--addr", "8", "--reg", "3", "--set", "300"});
    EXPECT_RUN(r, 0);
    ASSERT_TRUE(sim.WaitForFrames(1, kFrameWaitMs));
    EXPECT_EQ(ascii.HoldingAt(3), 300);

    // A set followed by a poll shows the new state.
    sim.AddDio(1, "0000");
    sim.ClearReceived();
    r = Poll({"--type", "3", "--profile", "icpdas.ini", "--addr", "1", "--channel", "2", "--set", "1", "--polls",
              "1", "--interval", "0"});
    EXPECT_RUN(r, 0);
    // Channel 2 is bit 2 of the outputs, counted from 0, so switching it on turns 00 into 04. The
    // set is reported before the poll that shows its effect.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"set channel 2 of device 1 to 1: acknowledged",
                                                      "status = 0400  (outputs 04, inputs 00)"}));
    ASSERT_GE(sim.Received().size(), 2u);
    // The set goes out first and the status request second; the reverse order would show the old
    // state.
    EXPECT_EQ(Text(sim.Received()[0].bytes), "#011201\r");
    EXPECT_EQ(Text(sim.Received()[1].bytes), "@01\r");
}

TEST_F(Zelpoll, RefusalsFromTheProfileOrTheLibraryExitWith2) {
    WriteProfile("dme3000.ini", kYdtProfile);
    // The device the register sets are aimed at does exist, so a value let through by mistake
    // would be recorded as a frame.
    sim.AddModbusRtu(7);
    const std::string app = AppDir();
    // One unknown name refuses the whole --read list, even next to a valid one, and the name must
    // include its "cmd-" prefix. 65536 is the first value beyond a 16-bit register.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } table[] = {
        {{"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--read", "UA"},
         "the command UA is in no command list of "},
        {{"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--read", "cmd-UA,cmd-XY"},
         "the command cmd-XY is in no command list of "},
        {{"--type", "3", "--profile", "dme3000.ini", "--app-dir", app, "--section", "set-off", "--set", "01"},
         "the set section [set-off] is not in"},
        {{"--type", "1", "--addr", "7", "--reg", "16", "--set", "lots"},
         "--set 'lots': a register takes 0 to 65535"},
        {{"--type", "1", "--addr", "7", "--reg", "16", "--set", "65536"},
         "--set '65536': a register takes 0 to 65535"},
        {{"--type", "3", "--profile", "icpdas.ini", "--channel", "12", "--set", "1"},
         "the library refused to set channel 12"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = Poll(c.args);
        EXPECT_RUN(r, 2);
        EXPECT_TRUE(Has(r.err, std::string("zelpoll: ") + c.message)) << r.err;
    }
    // What is shown is that no request went out. Connections are not counted, since the last row
    // is refused by the library itself.
    EXPECT_TRUE(sim.Received().empty());
}

TEST_F(Zelpoll, TraceShowsEveryFrameCallAndLogLine) {
    sim.AddDio(1, "0F00");
    ProgramResult r = Poll({"--type", "3", "--profile", "icpdas.ini", "--addr", "1", "--trace"});
    EXPECT_RUN(r, 0);
    // The values stay alone on stdout.
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"status = 0F00  (outputs 0F, inputs 00)"}));
    // Checks that each part is present, not in which order. Calls, bytes sent, bytes received and
    // the closing call must all appear on standard error.
    for (const char* part : {"call  DLL_ZelInit(", "call  DLL_ZelMostDeviceRequestData(3, \"icpdas.ini\", ",
                             " -> gateway 4 bytes\n    0000  40 30 31 0d ", "|@01.|",
                             " <- gateway 6 bytes\n    0000  3e 30 46 30 30 0d ", "|>0F00.|",
                             "call  DLL_ZelReadValue(", "call  DLL_ZelUnInit("})
        EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
    // Each trace line starts with its time stamp.
    const auto lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        // Dump lines are indented by four spaces and carry no time stamp of their own.
        if (line.rfind("    ", 0) == 0) continue;  // a dump line
        // Guards the index accesses that follow. The separators stand at positions 2, 5 and 8, as
        // in hh:mm:ss followed by a fraction.
        ASSERT_GE(line.size(), 13u) << line;
        EXPECT_EQ(line[2], ':') << line;
        EXPECT_EQ(line[5], ':') << line;
        EXPECT_EQ(line[8], '.') << line;
    }
    // Through the relay the device still got exactly the poll.
    ASSERT_EQ(sim.Received().size(), 1u);
    EXPECT_EQ(Text(sim.Received()[0].bytes), "@01\r");

    // The library's log lines: a reply whose LRC is wrong is refused.
    sim.AddModbusAscii(3).Holding(0, {1, 2}).Faults(Corrupt());
    r = Poll({"--type", "2", "--addr", "3", "--regs", "2", "--trace", "--legacy"});
    // The device did answer, but its reply was refused, so there is no data to print and the code
    // is the same as for silence.
    EXPECT_RUN(r, 5);
    EXPECT_TRUE(Has(r.err, " log   .\\ModbusAscParse.cpp:")) << r.err;
    EXPECT_TRUE(Has(r.err, "root: asc Lrc error")) << r.err;
    // The same poll without --trace: the library's reason must still reach the user, now as a
    // message of zelpoll.
    r = Poll({"--type", "2", "--addr", "3", "--regs", "2", "--legacy"});
    EXPECT_RUN(r, 5);
    EXPECT_TRUE(Has(r.err, "zelpoll: library: asc Lrc error (.\\ModbusAscParse.cpp:")) << r.err;
}

TEST_F(Zelpoll, UnreachableGatewayExitsWith3) {
    // Must outlive both runs, because the port is taken from this object and has to go on
    // refusing.
    const zel::test::RefusingPort closed;
    const std::string port = std::to_string(closed.Port());
    for (bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "through the relay" : "direct");
        std::vector<std::string> args = {"--gateway", "127.0.0.1:" + port, "--type", "3", "--profile", "icpdas.ini"};
        if (trace) args.push_back("--trace");
        // Calls Run directly, since Poll would add the simulator's address as a second gateway.
        const ProgramResult r = Run(args);
        EXPECT_RUN(r, 3);
        EXPECT_TRUE(Has(r.err, "zelpoll: gateway 127.0.0.1:" + port + " unreachable: ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The library gives up after --connect-timeout and says why; with --trace
// zelpoll's own connect (the relay's) gives up after it too.
TEST_F(Zelpoll, GivesUpOnAGatewayThatDoesNotAnswer) {
    zel::test::FullBacklogListener stalled;
    const zel::test::FullBacklogListener::Filled filled = stalled.Fill();
    // Where the system refuses connections beyond the queue, the time-out under test cannot occur,
    // so the test is skipped and not failed.
    if (filled == zel::test::FullBacklogListener::Filled::Refused)
        GTEST_SKIP() << "connections beyond a full queue are refused here, not left pending";
    ASSERT_EQ(filled, zel::test::FullBacklogListener::Filled::Pending) << "the queue never filled";
    const std::string gw = "127.0.0.1:" + std::to_string(stalled.Port());
    // The two rows differ in who connects: without --trace the library's own reason is passed on,
    // with it the message comes from zelpoll's relay.
    const struct {
        std::vector<std::string> extra;
        std::string message;
    } table[] = {
        {{}, "zelpoll: gateway " + gw + " unreachable: the library could not connect (DLL_ZelInit returned 0): connect " +
                 gw + ": timed out after 1000 ms"},
        {{"--trace"}, "zelpoll: gateway " + gw + " unreachable: no connection within 1000 ms"},
    };
    for (const auto& c : table) {
        std::vector<std::string> args = {"--gateway", gw, "--type", "3", "--profile", "icpdas.ini",
                                         "--connect-timeout", "1000"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = Run(args);
        EXPECT_RUN(r, 3);
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    }
}

TEST_F(Zelpoll, RestoresALostLinkBeforeTheNextPoll) {
    sim.AddDio(1, "0F00");
    // Written by the thread and read here only after the join, so no lock is needed.
    ProgramResult r;
    // The child runs in a thread of its own because the link has to be dropped while it waits
    // between its two polls.
    std::thread child([&] {
        // RunProgram is called without the fixture's Run, so the program name, the gateway and the
        // conversion of line ends are supplied by hand in this test.
        r = RunProgram({ZELPOLL_PROGRAM, "--gateway", gateway, "--type", "3", "--profile", "icpdas.ini", "--polls",
                        "2", "--interval", "3000"},
                       kChildTimeoutMs);
    });
    // Once the first reply is on its way, the gateway drops the link.
    const bool replied = zel::test::Eventually([&] { return !sim.Sent().empty(); }, kFrameWaitMs);
    sim.DropConnections();
    child.join();
    // Asserted only after the join: a fatal failure returns from the test, and destroying a thread
    // that is still joinable ends the whole process.
    ASSERT_TRUE(replied);
    r.out = Unix(r.out);
    r.err = Unix(r.err);
    EXPECT_RUN(r, 0);
    const auto lines = Lines(r.out);
    // Two polls with a head line and a value each. The values at 1 and 3 must be equal, as the
    // second poll has to work like the first.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[1], "status = 0F00  (outputs 0F, inputs 00)");
    EXPECT_EQ(lines[3], "status = 0F00  (outputs 0F, inputs 00)");
    EXPECT_TRUE(Has(r.err, "zelpoll: the link to the gateway " + gateway + " is down; reconnecting")) << r.err;
    // The first connection and one reconnection; a larger count would mean repeated attempts.
    EXPECT_EQ(sim.ConnectionsAccepted(), 2);
}

TEST_F(Zelpoll, MissingOrEmptyProfileExitsWith4) {
    // The file exists and can be read but asks for no requests, which gives the same exit code as
    // an absent file with a different message.
    WriteProfile("UpsUH11.ini", "[request]\nrequest_count=0\n");
    // Built with the path type so that its separators match those in the printed message on each
    // platform.
    const fs::path looked = appDir / "config" / "dme3000.ini";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{"--type", "3", "--profile", "dme3000.ini", "--app-dir", AppDir()},
         "profile not found: " + looked.string() + " (the profile name below --app-dir " + AppDir()},
        {{"--type", "1", "--profile", (appDir / "elsewhere" / "meter.ini").string()},
         "profile not found: " + (appDir / "elsewhere" / "meter.ini").string()},
        {{"--type", "3", "--profile", "UpsUH11.ini", "--app-dir", AppDir()},
         "profile " + (appDir / "config" / "UpsUH11.ini").string() + " has nothing to poll"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = Poll(c.args);
        EXPECT_RUN(r, 4);
        EXPECT_TRUE(Has(r.err, "zelpoll: " + c.message)) << r.err;
    }
    EXPECT_EQ(sim.ConnectionsAccepted(), 0);
}

// The checked read-out says the latest poll went unanswered; the legacy
// one only that it has nothing.
TEST_F(Zelpoll, SilentDeviceExitsWith5) {
    // The device is registered and still records what it receives; only its answers are
    // suppressed.
    sim.AddDio(1, "0F00").Faults(Silent());
    const struct {
        std::vector<std::string> extra;
        std::string shown;
        std::string message;
    } table[] = {
        {{}, "status   (no answer)",
         "zelpoll: status of device 1: no valid answer to the latest poll (device 1: no valid answer to the latest "
         "poll of the status request); the device is silent"},
        {{"--legacy"}, "status   (no data)", "zelpoll: no data from device 1 for 1 value: the device is silent"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.shown);
        // Gives each row a fresh record, so that the count at the end of the loop belongs to one
        // run.
        sim.ClearReceived();
        std::vector<std::string> args = {"--type", "3", "--profile", "icpdas.ini", "--addr", "1"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProgramResult r = Poll(args);
        EXPECT_RUN(r, 5);
        // A line for the value appears even without an answer, so the output keeps its shape and
        // the reason goes to standard error.
        EXPECT_EQ(Lines(r.out), (std::vector<std::string>{c.shown}));
        EXPECT_TRUE(Has(r.err, c.message)) << r.err;
        // One frame for one poll: silence does not make zelpoll or the library repeat the request.
        EXPECT_EQ(sim.Received().size(), 1u);
    }
}

}  // namespace
}  // namespace zelpoll::test
