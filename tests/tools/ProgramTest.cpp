// The zelsim program run as a user runs it: its help, its refusals with
// their messages and exit codes, and the launcher mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"
#include "tools/zelsim/spawn.h"

namespace zelsim {
namespace {

// Starts the zelsim program as a child process and judges it by its exit code and output. The
// fixture writes a small devices file, Run() starts the program with the test's arguments and
// returns what it printed, and TearDown deletes the files. The codes told apart are 0 for success,
// 1 for a port in use, 2 for bad arguments, 3 for a bad devices file, 127 for a command that
// cannot start, and in launcher mode the command's own code. The limit of 60 seconds keeps a hung
// child from holding up the tests for good.
constexpr uint32_t kChildTimeoutMs = 60000;

class ZelsimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        zel::test::InitSockets();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The file is named after the running test, so tests of this fixture do not overwrite each
        // other's file when they run side by side.
        devices = std::string("zelsim-") + info->name() + ".ini";
        // The stream is closed when SetUp returns, so the text is on disk before a test starts the
        // program.
        std::ofstream out(devices);
        out << "[gateway]\nport = 4001\n\n"
               "[yd 1]\ncid1 = 60\nreply.42 = 00:0000803F0102\n\n"
               "[rtu 1]\nholding.0 = 10, 258\n\n"
               "[dio 1]\nstatus = 0F00\n";
    }
    void TearDown() override {
        std::remove(devices.c_str());
        // Tests put a name into extraFiles before they write the file, so it is deleted here even
        // when an assertion has ended the test early.
        for (const std::string& f : extraFiles) std::remove(f.c_str());
    }

    ChildResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), ZELSIM_PROGRAM);
        ChildResult r = RunChild(args, true, kChildTimeoutMs);
        // EXPECT and not ASSERT, because a GoogleTest ASSERT works only in a function that returns
        // void, and this one hands back the result.
        EXPECT_TRUE(r.started) << r.error;
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    std::string devices;
    std::vector<std::string> extraFiles;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(ZelsimProgram, HelpShowsUsageOptionsAndExamples) {
    const ChildResult r = Run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* part : {"Usage: zelsim --devices FILE", "--split N", "--drop-after N", "--run -- CMD",
                             "Examples:", "zelsim --port 4001 --devices devices.ini", "Exit codes:"})
        EXPECT_TRUE(Has(r.output, part)) << part;
}

TEST_F(ZelsimProgram, RefusesBadArgumentsWithExitCode2) {
    // The rows must be refused from the arguments alone. No x.ini is written here, yet the code is
    // 2 and not the 3 of a devices file that cannot be opened, so the options are checked before
    // the file is read.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } table[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{}, "no devices file (--devices FILE)"},
        {{"--devices"}, "--devices needs a file"},
        {{"--devices", "x.ini", "--port", "abc"}, "bad value 'abc' for --port (0 to 65535)"},
        {{"--devices", "x.ini", "--port", "65536"}, "bad value '65536' for --port"},
        {{"--devices", "x.ini", "--split", "0"}, "bad value '0' for --split"},
        {{"--devices", "x.ini", "--delay"}, "--delay needs a value"},
        {{"--devices", "x.ini", "--garbage=sometimes"}, "--garbage takes before, after, instead or none"},
        {{"--devices", "x.ini", "--garbage-bytes", "XYZ"}, "--garbage-bytes needs hex pairs"},
        {{"--devices", "x.ini", "--silent=yes"}, "--silent takes no value"},
        {{"--devices", "x.ini", "--baud", "fast"}, "bad value 'fast' for --baud (0 to 4000000)"},
        {{"--devices", "x.ini", "--shared=yes"}, "--shared takes no value"},
        {{"--devices", "x.ini", "--bind", "10.1.2.3"}, "refusing to listen on 10.1.2.3"},
        {{"--devices", "x.ini", "--run"}, "--run needs a command after --"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.message);
        const ChildResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(Has(r.output, std::string("zelsim: ") + c.message)) << r.output;
        EXPECT_TRUE(Has(r.output, "Try 'zelsim --help'")) << r.output;
    }
}

TEST_F(ZelsimProgram, RefusesAMissingOrWrongDevicesFileWithExitCode3) {
    ChildResult r = Run({"--devices", "no-such-file.ini"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Has(r.output, "zelsim: no-such-file.ini: cannot open the devices file")) << r.output;

    const std::string bad = "zelsim-bad-devices.ini";
    extraFiles.push_back(bad);
    std::ofstream(bad) << "[rtu 1]\nholding.0 = 1\n[rtu 2]\nholding.x = 5\n";
    r = Run({"--devices", bad});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(Has(r.output, "zelsim: " + bad + ":4: register address must be 0 to 65535")) << r.output;
}

TEST_F(ZelsimProgram, ReportsAPortInUseWithExitCode1) {
    // The holder keeps its port for the whole test. --port wins over the 4001 in the devices file,
    // so the child asks for exactly the port that is taken.
    Simulator holder;
    ASSERT_TRUE(holder.Start()) << holder.LastError();
    const std::string port = std::to_string(holder.Port());
    const ChildResult r = Run({"--devices", devices, "--port", port});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Has(r.output, "zelsim: cannot listen on 127.0.0.1:" + port)) << r.output;
}

TEST_F(ZelsimProgram, CheckPrintsWhatTheFileHolds) {
    const ChildResult r = Run({"--devices", devices, "--check"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Has(r.output, "gateway 127.0.0.1:4001")) << r.output;
    EXPECT_TRUE(Has(r.output, "DIO   address 01: status 0F00")) << r.output;
    EXPECT_TRUE(Has(r.output, "1 YD/T, 1 RTU, 0 ASCII, 1 DIO devices")) << r.output;
}

// The line of the output that starts with the prefix, without its line end.
std::string LineStarting(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find(prefix);
    if (at == std::string::npos) return "";
    // Stopping at either line-end character makes output with \r\n compare the same as output with
    // \n.
    const std::size_t end = text.find_first_of("\r\n", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(ZelsimProgram, CheckShowsTheLineFromTheFileOrTheOptions) {
    const std::string lined = "zelsim-lined-devices.ini";
    extraFiles.push_back(lined);
    std::ofstream(lined) << "[gateway]\nport = 4001\nbaud = 9600\n\n[dio 1]\n";
    const struct {
        std::vector<std::string> args;
        const char* gateway;
    } table[] = {
        {{"--devices", devices}, "gateway 127.0.0.1:4001"},
        {{"--devices", lined}, "gateway 127.0.0.1:4001, one line at 9600 baud"},
        {{"--devices", lined, "--baud", "0"}, "gateway 127.0.0.1:4001"},
        {{"--devices", devices, "--baud", "19200", "--shared"},
         "gateway 127.0.0.1:4001, one line at 19200 baud, every reply to every connection"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.gateway);
        std::vector<std::string> args = c.args;
        args.push_back("--check");
        const ChildResult r = Run(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(LineStarting(r.output, "gateway "), c.gateway) << r.output;
    }
}

TEST_F(ZelsimProgram, ListensAndEndsAfterItsDuration) {
    // --port 0 replaces the file's 4001, so the test does not depend on that port being free, and
    // --duration 0 makes the program end by itself.
    const ChildResult r = Run({"--devices", devices, "--port", "0", "--duration", "0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Has(r.output, "zelsim: listening on 127.0.0.1:")) << r.output;
    EXPECT_TRUE(Has(r.output, "with 1 YD/T, 1 RTU, 0 ASCII, 1 DIO devices")) << r.output;
}

TEST_F(ZelsimProgram, RunsACommandAgainstItselfAndReturnsItsExitCode) {
    // Request and reply are handed to the probe as hex. 40 30 31 0D is '@01' and a carriage
    // return; 3E 30 46 30 30 0D is '>0F00' and a carriage return, the status from the devices
    // file. The exit codes differ from row to row, so a fixed code could not pass them all.
    const struct {
        const char* name;
        std::vector<std::string> options;
        const char* request;
        const char* reply;
        int exitCode;
    } table[] = {
        {"DCON poll", {}, "40 30 31 0D", "3E 30 46 30 30 0D", 7},
        {"YD/T poll",
         {},
         "7E 32 31 30 31 36 30 34 32 30 30 30 30 46 44 42 30 0D",
         "7E 32 31 30 31 36 30 30 30 34 30 30 43 30 30 30 30 38 30 33 46 30 31 30 32 46 42 33 42 0D",
         0},
        {"RTU poll", {}, "01 03 00 00 00 02 C4 0B", "01 03 04 00 0A 01 02 5A 60", 5},
        {"exception from the command line", {"--exception", "2"}, "01 03 00 00 00 02 C4 0B", "01 83 02 C0 F1", 3},
        {"twice from the command line", {"--twice"}, "40 30 31 0D", "3E 30 46 30 30 0D 3E 30 46 30 30 0D", 4},
        {"one shared line at 9600 baud", {"--baud", "9600", "--shared"}, "01 03 00 00 00 02 C4 0B",
         "01 03 04 00 0A 01 02 5A 60", 6},
        {"a reply other than expected", {}, "40 30 31 0D", "3E 30 30 30 30 0D", 99},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--devices", devices, "--port", "0", "--verbose"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The options come before --run, because what follows -- is the command. {port} stands for
        // the port chosen at start, which cannot be known here with --port 0.
        args.insert(args.end(),
                    {"--run", "--", ZELSIM_PROBE, "{port}", c.request, c.reply, std::to_string(c.exitCode)});
        const ChildResult r = Run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        // --verbose prints the traffic; '#0 <- ' marks a request on the first connection, so the
        // command did talk to this simulator.
        EXPECT_TRUE(Has(r.output, "#0 <- ")) << r.output;
    }
}

TEST_F(ZelsimProgram, SaysSoWhenTheCommandCannotStart) {
    // Shells also give 127 for a command they cannot find.
    const ChildResult r = Run({"--devices", devices, "--port", "0", "--run", "--", "no-such-program-zelsim"});
    EXPECT_EQ(r.exitCode, 127);
    EXPECT_TRUE(Has(r.output, "zelsim: cannot run no-such-program-zelsim")) << r.output;
}

}  // namespace
}  // namespace zelsim
