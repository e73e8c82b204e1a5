// zelpoll's Modbus read-out through the register read-out: registers by
// number, typed values, the device's failures shown as such, and the output
// formats a script reads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ZelpollFixture.h"

namespace zelpoll::test {
namespace {

using Json = nlohmann::json;

// A meter whose map starts at 3000, as startaddr counts registers.
const char kMapProfile[] =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0x0BB8\nregnum=10\n"
    "[request2]\nfunccode=1\nstartaddr=100\nregnum=3\n";

// One request the device serves and one beyond its holding registers.
const char kHalfProfile[] =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=3\nstartaddr=5000\nregnum=2\n";

// Splits at every comma and knows no quoting, so it suits rows whose fields hold no commas. Empty
// fields are kept: "5000,reg 5000,,exception 2" gives four columns, the third of them empty, which
// is how a value that was not read shows up. An empty row gives one empty column, not none.
std::vector<std::string> Columns(const std::string& row) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The condition both finds the next comma and tests for it, and start then steps just past
    // that comma, so two commas in a row give a field of length 0.
    for (std::size_t comma; (comma = row.find(',', start)) != std::string::npos; start = comma + 1)
        out.push_back(row.substr(start, comma - start));
    // What follows the last comma has no comma to end it, so the loop leaves it for this line. A
    // row that ends in a comma gets an empty last column here.
    out.push_back(row.substr(start));
    return out;
}

// A CSV row without its time column, which changes from run to run.
std::string Timeless(const std::string& row) {
    std::vector<std::string> columns = Columns(row);
    // The time is the second column, as in the header "poll,time,device,...". A line with a single
    // column is left whole, so stray output shows up in the comparison as it was printed.
    if (columns.size() > 1) columns.erase(columns.begin() + 1);
    std::string out;
    // Putting the commas back gives rows that can be compared as plain strings:
    // "1,<time>,7,3,0,reg 0,10,ok" becomes "1,7,3,0,reg 0,10,ok".
    for (std::size_t i = 0; i < columns.size(); ++i) out += (i ? "," : "") + columns[i];
    return out;
}

// Gives the tests one RTU device at address 7, one ASCII device at address 21, and two profiles to
// poll them with. Expected values throughout the tests come from the registers set here, except
// where a test writes its own over them, so a change to these numbers has to be carried into the
// tables below.
class CheckedRead : public Zelpoll {
protected:
    void SetUp() override {
        Zelpoll::SetUp();
        // The ten registers from 3000 fill request1 of map.ini exactly, and the three coils fill
        // its request2. The holding table ends at 3010, so registers 5000 and 5001 of half.ini lie
        // outside it and draw exception 2, while 0 and 1 are served.
        sim.AddModbusRtu(7)
            .Holding(0, {10, 20})
            .Holding(3000, {2305, 2298, 2311, 1250, 1180, 1320, 5002, 982, 8420, 1530})
            .Coils(100, {1, 0, 1})
            .Inputs(30, {7, 8})
            .Size(zelsim::ModbusTable::Holding, 3010);
        // Four registers, the last of them 0, so that the ASCII case also shows that a zero value
        // is printed like the others.
        sim.AddModbusAscii(21).Holding(0, {250, 300, 45, 0});
        WriteProfile("map.ini", kMapProfile);
        WriteProfile("half.ini", kHalfProfile);
    }
};

// Pairs what is printed with what is sent, since a shift of one register could cancel out in the
// output alone. With --base 1, register 3001 goes out as address 3000 (0B B8) but is still printed
// as 3001. With a profile the whole block is requested (00 0A, ten registers) even when two
// registers are to be shown.
TEST_F(CheckedRead, ReadsRegistersByTheirNumbers) {
    const std::string app = AppDir();
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> lines;
        // Given as hex bytes. In the RTU rows they are address, function, start and count: "07 03
        // 0B B8 00 03" is device 7, function 3, start 3000, 3 registers. The ASCII row holds
        // character codes, so device 21 (0x15) appears as 31 35.
        std::string sent;  // the start of the poll's first frame
    } table[] = {
        {"a map at 3000 without a profile",
         {"--type", "1", "--addr", "7", "--reg", "3000", "--regs", "3"},
         {"# holding registers 3000 to 3002 (function 3)", "reg 3000     = 0x0901   2305",
          "reg 3001     = 0x08FA   2298", "reg 3002     = 0x0907   2311"},
         "07 03 0B B8 00 03"},
        {"numbered from 1",
         {"--type", "1", "--addr", "7", "--base", "1", "--reg", "3001", "--regs", "2"},
         {"# holding registers 3001 to 3002 (function 3)", "reg 3001     = 0x0901   2305",
          "reg 3002     = 0x08FA   2298"},
         "07 03 0B B8 00 02"},
        {"registers inside a profile's block",
         {"--type", "1", "--profile", "map.ini", "--app-dir", app, "--addr", "7", "--reg", "3002", "--regs", "2"},
         {"# holding registers 3002 to 3003 (function 3)", "reg 3002     = 0x0907   2311",
          "reg 3003     = 0x04E2   1250"},
         "07 03 0B B8 00 0A"},
        {"every request of a profile",
         {"--type", "1", "--profile", "map.ini", "--app-dir", app, "--addr", "7", "--as", "uint16"},
         {"# holding registers 3000 to 3009 (function 3, uint16)", "reg 3000     = 2305", "reg 3001     = 2298",
          "reg 3002     = 2311", "reg 3003     = 1250", "reg 3004     = 1180", "reg 3005     = 1320",
          "reg 3006     = 5002", "reg 3007     = 982", "reg 3008     = 8420", "reg 3009     = 1530",
          "# coils 100 to 102 (function 1)", "coil 100 = 1", "coil 101 = 0", "coil 102 = 1"},
         "07 03 0B B8 00 0A"},
        {"coils",
         {"--type", "1", "--addr", "7", "--fc", "1", "--reg", "100", "--regs", "3"},
         {"# coils 100 to 102 (function 1)", "coil 100 = 1", "coil 101 = 0", "coil 102 = 1"},
         "07 01 00 64 00 03"},
        {"one input register",
         {"--type", "1", "--addr", "7", "--fc", "4", "--reg", "31"},
         {"# input register 31 (function 4)", "reg 31       = 0x0008      8"},
         "07 04 00 1F 00 01"},
        {"all of an ASCII reply",
         {"--type", "2", "--addr", "21", "--regs", "4"},
         {"# holding registers 0 to 3 (function 3)", "reg 0        = 0x00FA    250", "reg 1        = 0x012C    300",
          "reg 2        = 0x002D     45", "reg 3        = 0x0000      0"},
         "3A 31 35 30 33 30 30 30 30 30 30 30 34"},  // ":150300000004"
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        // A successful read must leave standard error empty, as a script may take text there for a
        // problem.
        EXPECT_EQ(ExpectPoll(c.args, c.lines, c.sent).err, "");
    }
}

// A 32-bit type without --regs reads the two registers of one value. The number printed is that of
// the value's first register, so four registers from 5 as int32 give lines for 5 and 7, and --base
// 1 with --reg 6 reads the same pair as --reg 5 does without it.
TEST_F(CheckedRead, TypedValuesTakeOneOrTwoRegistersInEitherWordOrder) {
    // The values overlap on purpose of the cases: 0x4348 0x0000 at 1 is 200 with the high word
    // first, and 0x0000 0x4348 at 3 is 200 with the low word first. Registers 5 and 6 are
    // 0x000186A0 = 100000, or 0x86A00001 = 2258632705 with the words swapped. Registers 7 and 8
    // are 0xFFFFFFFE, which is -2 signed and 4294967294 unsigned.
    sim.Rtu(7).Holding(0, {0xFFFE, 0x4348, 0x0000, 0x0000, 0x4348, 0x0001, 0x86A0, 0xFFFF, 0xFFFE, 0xBF80, 0x0000});
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> values;  // the lines after the header
    } table[] = {
        {{"--as", "int16", "--reg", "0"}, {"reg 0        = -2"}},
        {{"--as", "uint16", "--reg", "0"}, {"reg 0        = 65534"}},
        {{"--as", "float32", "--reg", "1"}, {"reg 1        = 200"}},
        {{"--as", "float32", "--word-order", "little", "--reg", "3"}, {"reg 3        = 200"}},
        {{"--as", "float32", "--reg", "9"}, {"reg 9        = -1"}},
        {{"--as", "uint32", "--reg", "5"}, {"reg 5        = 100000"}},
        {{"--as", "uint32", "--word-order", "little", "--reg", "5"}, {"reg 5        = 2258632705"}},
        {{"--as", "int32", "--reg", "7"}, {"reg 7        = -2"}},
        {{"--as", "uint32", "--reg", "7"}, {"reg 7        = 4294967294"}},
        {{"--as", "int32", "--reg", "5", "--regs", "4"}, {"reg 5        = 100000", "reg 7        = -2"}},
        {{"--as", "int32", "--base", "1", "--reg", "6"}, {"reg 6        = 100000"}},
    };
    for (const auto& c : table) {
        std::vector<std::string> args = {"--type", "1", "--addr", "7"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(::testing::PrintToString(args));
        const ProgramResult r = Poll(args);
        EXPECT_RUN(r, 0);
        std::vector<std::string> lines = Lines(r.out);
        // Must be an ASSERT: the lines below index and erase the first element, which an empty
        // output does not have.
        ASSERT_FALSE(lines.empty());
        // The prefix stops before the plural "s", so it fits both "# holding register 0" and "#
        // holding registers 5 to 8". The header is then dropped, which leaves the values to be
        // compared as a whole list.
        EXPECT_EQ(lines[0].rfind("# holding register", 0), 0u) << lines[0];
        lines.erase(lines.begin());
        EXPECT_EQ(lines, c.values);
    }
}

// Three registers hold one int32 and a half. Registers 5 and 6 make 0x000186A0 = 100000; register
// 7 cannot make a value alone, so it is left out of the header's range too, and the loss is told
// on standard error. The run still counts as a success.
TEST_F(CheckedRead, AProfilesBlockIsReadInWholeValues) {
    sim.Rtu(7).Holding(5, {0x0001, 0x86A0, 0x1234});
    WriteProfile("odd.ini", "[request]\nrequest_count=1\n[request1]\nfunccode=3\nstartaddr=5\nregnum=3\n");
    const ProgramResult r =
        Poll({"--type", "1", "--profile", "odd.ini", "--app-dir", AppDir(), "--addr", "7", "--as", "int32"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{"# holding registers 5 to 6 (function 3, int32)", "reg 5        = 100000"}));
    EXPECT_TRUE(Has(r.err, "zelpoll: note: request1: register 7 is left out: --as int32 takes 2 registers a value"))
        << r.err;
}

// An exception is an answer, so it has its own exit code, 6, apart from the 5 of a missing or
// unusable answer. The text must be the same on both streams: after the header on standard output,
// and after the device's address on standard error. Code 99 has no name, so its number stands
// alone.
TEST_F(CheckedRead, ExceptionsAreNamedAndExitWith6) {
    const struct {
        int code;
        const char* text;
    } table[] = {
        {1, "exception 1 (illegal function)"},
        {2, "exception 2 (illegal data address)"},
        {3, "exception 3 (illegal data value)"},
        {4, "exception 4 (server device failure)"},
        {6, "exception 6 (server device busy)"},
        {10, "exception 10 (gateway path unavailable)"},
        {11, "exception 11 (gateway target device failed to respond)"},
        {99, "exception 99"},
    };
    // Type 1 is polled as RTU at address 7 and type 2 as ASCII at address 21; address, type and
    // protocol must change together, or the fault is set on a device that the poll does not reach.
    for (int type : {1, 2}) {
        const int addr = type == 1 ? 7 : 21;
        for (const auto& c : table) {
            SCOPED_TRACE(std::to_string(type) + ": " + c.text);
            zelsim::Faults f;
            f.exceptionCode = c.code;
            sim.SetFaults(type == 1 ? zelsim::Protocol::ModbusRtu : zelsim::Protocol::ModbusAscii, addr, f);
            // A long wait costs nothing when the answer comes, and keeps a
            // loaded machine's late answer from counting as none.
            const ProgramResult r = Poll({"--type", std::to_string(type), "--addr", std::to_string(addr), "--regs", "2",
                                          "--reply-timeout", "10000"});
            EXPECT_RUN(r, 6);
            EXPECT_EQ(Lines(r.out), (std::vector<std::string>{std::string("# holding registers 0 to 1 (function 3): ") +
                                                              c.text}));
            EXPECT_TRUE(Has(r.err, "zelpoll: holding registers 0 to 1 of device " + std::to_string(addr) +
                                       ": the device answered with " + c.text))
                << r.err;
        }
        sim.ClearFaults();
    }
}

// A damaged reply is reported differently by the two protocols: a bad CRC ends as "no answer", a
// bad LRC as "checksum error". Both give exit code 5, and the messages must appear even with
// --quiet.
TEST_F(CheckedRead, UnansweredAndRefusedRepliesAreNoDataWithExit5) {
    const struct {
        const char* name;
        int type;
        zelsim::Faults faults;
        // The short wording after the header on standard output; message is the wording on
        // standard error, which is longer where no answer came.
        const char* status;
        const char* message;
    } table[] = {
        {"silent RTU", 1, Silent(), "no answer", "no valid answer to the latest poll"},
        {"silent ASCII", 2, Silent(), "no answer", "no valid answer to the latest poll"},
        {"RTU reply with a bad CRC", 1, Corrupt(), "no answer", "no valid answer to the latest poll"},
        {"ASCII reply with a bad LRC", 2, Corrupt(), "checksum error", "checksum error"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.name);
        const int addr = c.type == 1 ? 7 : 21;
        sim.SetFaults(c.type == 1 ? zelsim::Protocol::ModbusRtu : zelsim::Protocol::ModbusAscii, addr, c.faults);
        // Unlike the exception test, this one can wait briefly: three of the four cases end in "no
        // answer", so a long timeout would only be spent waiting.
        const ProgramResult r = Poll({"--type", std::to_string(c.type), "--addr", std::to_string(addr), "--regs", "2",
                                      "--reply-timeout", "200", "--quiet"});
        EXPECT_RUN(r, 5);
        EXPECT_EQ(Lines(r.out), (std::vector<std::string>{std::string("# holding registers 0 to 1 (function 3): ") +
                                                          c.status}));
        EXPECT_TRUE(Has(r.err, "zelpoll: holding registers 0 to 1 of device " + std::to_string(addr) + ": " +
                                   c.message))
            << r.err;
        // 0x000A is the content of register 0 as SetUp left it, so finding it here would mean that
        // a value was shown for a poll that failed.
        EXPECT_FALSE(Has(r.err, "0x000A")) << "no value of an earlier poll: " << r.err;
        sim.ClearFaults();
    }
}

// Every reply comes 300 ms late, so the first request's answer is at least
// 300 ms old once the second one is in: older than a maximum age of 100 ms,
// however slow the machine (only that lower bound counts here).
TEST_F(CheckedRead, AStaleAnswerIsNoValue) {
    zelsim::Faults late;
    late.delayMs = 300;
    sim.SetFaults(zelsim::Protocol::ModbusRtu, 7, late);
    // Both requests name registers that the device holds, so the age of the first answer, not an
    // exception, is what leads to exit code 5.
    WriteProfile("two.ini",
                 "[request]\nrequest_count=2\n[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
                 "[request2]\nfunccode=4\nstartaddr=30\nregnum=2\n");
    const ProgramResult r = Poll({"--type", "1", "--profile", "two.ini", "--app-dir", AppDir(), "--addr", "7",
                                  "--max-age", "100", "--format", "json"});
    EXPECT_RUN(r, 5);
    ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
    // Only the first readout is judged. How old the second answer is when it is looked at depends
    // on the machine.
    const Json first = Json::parse(Lines(r.out)[0])["readouts"][0];
    EXPECT_EQ(first["status"], "stale");
    EXPECT_EQ(first["code"], -5);
    // A stale readout carries no "values" key at all, so a script cannot pick up an old number by
    // overlooking the status.
    EXPECT_FALSE(first.contains("values"));
    EXPECT_TRUE(Has(r.err, "zelpoll: holding registers 0 to 1 of device 7: the answer is older than the maximum age"))
        << r.err;
}

// One failed request decides the exit code, 6, but does not hold back the other's values:
// registers 0 and 1 are printed, and the failed range gets a header with the exception and no
// value lines.
TEST_F(CheckedRead, AnsweredRequestsStillShowBesideAFailedOne) {
    const ProgramResult r = Poll({"--type", "1", "--profile", "half.ini", "--app-dir", AppDir(), "--addr", "7"});
    EXPECT_RUN(r, 6);
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"# holding registers 0 to 1 (function 3)",
                                                      "reg 0        = 0x000A     10", "reg 1        = 0x0014     20",
                                                      "# holding registers 5000 to 5001 (function 3): exception 2 "
                                                      "(illegal data address)"}));
}

TEST_F(CheckedRead, CsvHasOneRowPerValueAndPerValueNotRead) {
    const ProgramResult r = Poll({"--type", "1", "--profile", "half.ini", "--app-dir", AppDir(), "--addr", "7",
                                  "--format", "csv", "--polls", "2", "--interval", "0"});
    EXPECT_RUN(r, 6);
    const std::vector<std::string> lines = Lines(r.out);
    // One header and two polls of four rows: two values from the first request and two registers
    // not read from the second. The header is not repeated for the second poll.
    ASSERT_EQ(lines.size(), 9u) << r.out;
    EXPECT_EQ(lines[0], "poll,time,device,function,register,name,value,status");
    for (int poll = 1; poll <= 2; ++poll) {
        const std::string p = std::to_string(poll);
        std::vector<std::string> rows;
        // Skips the header and takes four lines per poll: for poll 1 the index runs from 1 to 4,
        // for poll 2 from 5 to 8. The ASSERT above on nine lines keeps it in range.
        for (int i = 0; i < 4; ++i) rows.push_back(Timeless(lines[static_cast<std::size_t>(4 * poll - 3 + i)]));
        // A failed request still gives a row for each register asked for, with an empty value and
        // the reason as status, so the number of rows per poll stays the same whether the device
        // answers or not.
        EXPECT_EQ(rows, (std::vector<std::string>{p + ",7,3,0,reg 0,10,ok", p + ",7,3,1,reg 1,20,ok",
                                                  p + ",7,3,5000,reg 5000,,exception 2 (illegal data address)",
                                                  p + ",7,3,5001,reg 5001,,exception 2 (illegal data address)"}));
    }

    // YD/T commands and digital I/O take the name column.
    WriteProfile("dme3000.ini", zel::test::kYdtExampleProfile);
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
    const ProgramResult y = Poll({"--type", "3", "--profile", "dme3000.ini", "--app-dir", AppDir(), "--read",
                                  "cmd-UA,cmd-FQ", "--format", "csv"});
    EXPECT_RUN(y, 0);
    std::vector<std::string> rows;
    // The header goes through Timeless as well, which is why the expected one below has no "time"
    // column.
    for (const std::string& line : Lines(y.out)) rows.push_back(Timeless(line));
    EXPECT_EQ(rows, (std::vector<std::string>{"poll,device,function,register,name,value,status",
                                              "1,1,,,cmd-UA,1.000000,ok", "1,1,,,cmd-FQ,258,ok"}));
}

TEST_F(CheckedRead, JsonIsOneObjectPerPoll) {
    // 0x4348 0x0000, high word first, is 200 as a float32, so the two registers of request1 make a
    // single value.
    sim.Rtu(7).Holding(0, {0x4348, 0x0000});
    const ProgramResult r = Poll({"--type", "1", "--profile", "half.ini", "--app-dir", AppDir(), "--addr", "7",
                                  "--as", "float32", "--format", "json"});
    EXPECT_RUN(r, 6);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    const Json poll = Json::parse(lines[0]);
    EXPECT_EQ(poll["poll"], 1);
    EXPECT_EQ(poll["device"], 7);
    EXPECT_TRUE(poll["time"].is_string());
    ASSERT_EQ(poll["readouts"].size(), 2u);
    const Json& ok = poll["readouts"][0];
    EXPECT_EQ(ok["function"], 3);
    EXPECT_EQ(ok["first"], 0);
    // The count is in registers, not values: it is 2 here, while the "values" array holds one
    // entry.
    EXPECT_EQ(ok["count"], 2);
    EXPECT_EQ(ok["type"], "float32");
    EXPECT_EQ(ok["status"], "ok");
    // The age differs from run to run, so its type is checked and not its amount.
    EXPECT_TRUE(ok["age_ms"].is_number_unsigned());
    EXPECT_EQ(ok["values"], Json::parse(R"([{"register":0,"value":200.0}])"));
    const Json& failed = poll["readouts"][1];
    EXPECT_EQ(failed["status"], "exception");
    // The code names the kind of failure, -6 for an exception and -5 for a stale answer; the
    // device's own exception number stands apart from it in "exception".
    EXPECT_EQ(failed["code"], -6);
    EXPECT_EQ(failed["exception"], 2);
    EXPECT_EQ(failed["exception_name"], "illegal data address");
    EXPECT_FALSE(failed.contains("values"));

    sim.AddDio(5, "0503");
    const ProgramResult d = Poll({"--type", "3", "--profile", "icpdas.ini", "--addr", "5", "--format", "json"});
    EXPECT_RUN(d, 0);
    ASSERT_EQ(Lines(d.out).size(), 1u) << d.out;
    Json status = Json::parse(Lines(d.out)[0])["readouts"];
    ASSERT_EQ(status.size(), 1u) << d.out;
    EXPECT_TRUE(status[0]["age_ms"].is_number_unsigned()) << d.out;
    // With the changing age taken out, the rest can be compared as a whole, which also catches a
    // key too many. The check on age_ms has to come before this.
    status[0].erase("age_ms");
    EXPECT_EQ(status, Json::parse(R"([{"name":"status","status":"ok","value":"0503"}])"));
}

// Progress notes and the trace both go to standard error. The 500 of --reply-timeout must turn up
// in the traced option call, which shows that the option reaches the library.
TEST_F(CheckedRead, ProgressAndTraceNameTheCalls) {
    const ProgramResult r =
        Poll({"--type", "1", "--addr", "7", "--regs", "2", "--verbose", "--reply-timeout", "500", "--trace"});
    EXPECT_RUN(r, 0);
    for (const char* part : {"zelpoll: note: connecting to " , "zelpoll: note: connected; library ",
                             "zelpoll: note: poll 1: every request of the profile to device 7",
                             "call  DLL_ZelSetOption(1, 500)", "call  DLL_ZelModbusReadRegisters(1, \"127.0.0.1\", "})
        EXPECT_TRUE(Has(r.err, part)) << part << "\n" << r.err;
    // The gateway's address is known only at run time, so it cannot be part of the literals above.
    EXPECT_TRUE(Has(r.err, "zelpoll: note: connecting to " + gateway)) << r.err;
}

TEST_F(CheckedRead, RefusesOptionsThatDoNotFitWithExit2) {
    const std::string app = AppDir();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } table[] = {
        {{"--type", "1", "--as", "float"}, "--as takes int16, uint16, int32, uint32 or float32"},
        {{"--type", "1", "--as", "int16", "--fc", "1"}, "--as reads registers: it goes with function code 3 or 4"},
        {{"--type", "1", "--as", "int32", "--regs", "3"}, "--as int32 takes 2 registers a value: --regs 3"},
        {{"--type", "1", "--word-order", "middle"}, "--word-order takes big (high word first) or little"},
        {{"--type", "1", "--base", "2"}, "bad value '2' for --base (0 to 1)"},
        {{"--type", "1", "--base", "1", "--reg", "0"}, "--reg 0: with --base 1 the first register is 1"},
        {{"--type", "1", "--reg", "65536"}, "--reg 65536 is beyond the last register"},
        {{"--type", "1", "--format", "xml"}, "--format takes text, csv or json"},
        {{"--type", "1", "--legacy", "--format", "csv"}, "--format does not go with --legacy"},
        {{"--type", "1", "--legacy", "--base", "1"}, "--base 1 does not go with --legacy"},
        {{"--type", "3", "--profile", "icpdas.ini", "--as", "int16"}, "--as is for Modbus devices"},
        {{"--type", "3", "--profile", "icpdas.ini", "--base", "0"}, "--base is for Modbus devices"},
        {{"--type", "1", "--profile", "map.ini", "--app-dir", app, "--reg", "3008", "--regs", "4"},
         "with function code 3 holds registers 3008 to 3011, so the library does not poll them"},
        {{"--type", "1", "--reply-timeout", "50"}, "the library refused --reply-timeout 50: "},
        {{"--type", "1", "--max-age", "100000000"}, "bad value '100000000' for --max-age"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = Poll(c.args);
        EXPECT_RUN(r, 2);
        EXPECT_TRUE(Has(r.err, "zelpoll: " + c.message) || Has(r.err, c.message)) << r.err;
        // Nothing on standard output, not even a header, so a script that reads it does not
        // mistake a refusal for a readout.
        EXPECT_EQ(r.out, "");
    }
    // Checked after the whole table: each refusal has to come before the gateway is contacted,
    // including the one that the library itself makes for --reply-timeout 50.
    EXPECT_EQ(sim.ConnectionsAccepted(), 0);
}

}  // namespace
}  // namespace zelpoll::test
