// zelpoll on a local serial line, run by the zelsim program that serves the
// examples' devices on the line's other end: both tools' serial ports, end
// to end, as a field engineer would try them without hardware.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZelpollFixture.h"
#include "support/PtyPair.h"

namespace zelpoll::test {
namespace {

using zel::test::PtyPair;

TEST(ZelpollOnASerialLine, ReadsAndSetsEveryFamilyThroughZelsimOnTheOtherEnd) {
    std::string reason;
    if (!PtyPair::Available(&reason)) GTEST_SKIP() << reason;
    const auto line = std::make_unique<PtyPair>();
    const std::string examples = ZELVANE_EXAMPLES_DIR;
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* line;
        const char* err;  // on standard error too, if given
    } table[] = {
        {"Modbus RTU read", {"--type", "1", "--addr", "7", "--regs", "2"}, "reg 1        = 0x08FA   2298", nullptr},
        {"Modbus ASCII read", {"--type", "2", "--addr", "21", "--fc", "4", "--regs", "2"}, "reg 1        = 0x00E4    228",
         nullptr},
        // No relay: the library opens the port itself, and the trace has its calls.
        {"Modbus RTU read, traced", {"--type", "1", "--addr", "7", "--trace"}, "reg 0        = 0x0901   2305",
         "call  DLL_ZelModbusReadRegisters(1, \"serial:"},
        // The port as the library's IP text, in place of --serial.
        {"Modbus RTU read, --gateway serial:",
         {"--gateway", "serial:" + line->EndB(), "--type", "1", "--addr", "7", "--reg", "2"},
         "reg 2        = 0x0907   2311", nullptr},
        {"YD/T read",
         {"--type", "3", "--profile", "UpsUH11.ini", "--app-dir", examples, "--read", "cmd-UIN"},
         "cmd-UIN = 220.500000", nullptr},
        {"YD/T set",
         {"--type", "3", "--profile", "UpsUH11.ini", "--app-dir", examples, "--section", "remote-ctrl", "--set", "10"},
         "set section [remote-ctrl] of device 1 to 10: acknowledged", nullptr},
        {"DCON set, then a poll",
         {"--type", "3", "--profile", "icpdas.ini", "--addr", "5", "--channel", "1", "--set", "1", "--polls", "1"},
         "status = 0703  (outputs 07, inputs 03)", nullptr},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args = {ZELSIM_PROGRAM, "--devices", examples + "/devices.ini", "--serial",
                                         line->EndA(), "--run", "--", ZELPOLL_PROGRAM};
        if (row.args.front() != "--gateway") args.insert(args.end(), {"--serial", line->EndB() + ",9600,8N1"});
        args.insert(args.end(), row.args.begin(), row.args.end());
        ProgramResult r = RunProgram(args, kChildTimeoutMs);
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_FALSE(r.timedOut);
        EXPECT_RUN(r, 0);
        EXPECT_TRUE(Has(r.out, row.line)) << r.out;
        if (row.err) {
            EXPECT_TRUE(Has(r.err, row.err)) << r.err;
            EXPECT_FALSE(Has(r.err, "relay")) << r.err;
        }
        EXPECT_TRUE(Has(r.out, "zelsim: serving serial port " + line->EndA())) << r.out;
    }
}

TEST(ZelpollOnASerialLine, NamesThePortThatCannotBeOpened) {
    const std::string port = "/tmp/zelpoll-none/tty";
    const ProgramResult r = RunProgram({ZELPOLL_PROGRAM, "--serial", port, "--type", "1", "--addr", "7"}, kChildTimeoutMs);
    EXPECT_RUN(r, 3);  // unreachable
    EXPECT_TRUE(Has(r.err, "zelpoll: serial port " + port + " unreachable: ")) << r.err;
    EXPECT_TRUE(Has(r.err, "open " + port + ": ")) << r.err;
}

}  // namespace
}  // namespace zelpoll::test
