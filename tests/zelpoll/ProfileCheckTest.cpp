// zelpoll --check as a field engineer runs it before the first poll: the
// library's check of a profile, one line per problem, without a gateway;
// and type-3 profiles that name their protocol in [request], polled under
// names of their own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "ZelpollFixture.h"

namespace zelpoll::test {
namespace {

using Json = nlohmann::json;

// Writes profiles into a temporary application directory, runs zelpoll on them as a child process
// and compares its exit code and output with tables. The typo table feeds the parameterized suite
// and is also used by index elsewhere: entries 0 and 3 serve the JSON and CSV test, entry 0 others
// too, so reordering it changes what they prove. Tests that call Run name no gateway, while those
// that call Poll pass the simulator's address, which lets them show that no connection was made.
// The polling tests at the end register their devices before the child starts.
constexpr int kExitUsage = 2;
// Expected both when the check finds problems and when the profile file cannot be found.
constexpr int kExitProfile = 4;

// One problem the check must report: its line ("line 6: "; empty for one
// of the file as a whole) and words its text must hold.
struct Problem {
    // The exact form "line N: " matters: the text test compares it as a prefix, the JSON test
    // rebuilds it from a number, and the CSV test cuts the number out by position.
    std::string line;
    // Each entry is searched for on its own, so their order within the report line is not judged.
    std::vector<std::string> words;
};

struct TypoCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* what;
    int type;
    // For type 3 the name counts as well as the text: dme3000.ini selects its protocol by name,
    // while ups-east.ini needs the protocol key.
    const char* name;
    const char* text;
    std::vector<Problem> problems;  // in the order of the report
};

// Its name in the test names and messages, not its bytes.
void PrintTo(const TypoCase& c, std::ostream* os) { *os << c.what; }

const TypoCase kTypoCases[] = {
    {"ModbusKeyTypoRepeatAndMissingRequest", 1, "meter.ini",
     "; meter\n"
     "[request]\n"
     "request_count=3\n"
     "[request1]\n"
     "funccode=3\n"
     "startadr=100\n"
     "regnum=10\n"
     "[request2]\n"
     "funccode=4\n"
     "startaddr=0\n"
     "regnum=2\n"
     "regnum=4\n",
     {{"line 3: ", {"request_count 3", "[request3]"}},
      {"line 6: ", {"startadr", "startaddr"}},
      {"line 12: ", {"regnum", "line 11", "first"}}}},
    {"YdtTypeNameAndCommandList", 3, "dme3000.ini",
     "[request]\n"
     "request_count=1\n"
     "[request1]\n"
     "ver=21\n"
     "cid1=60\n"
     "cid2=42\n"
     "length=0000\n"
     "IsDataFlag=0\n"
     "cmdcount=2\n"
     "cmdlist=UA,FQ\n"
     "[cmd-UA]\n"
     "Index=13\n"
     "Type=float\n",
     {{"line 9: ", {"cmdcount 2"}}, {"line 10: ", {"comma", "FQ"}}, {"line 13: ", {"float", "FLOAT"}}}},
    {"ProtocolKeyedCommandWithoutSection", 3, "ups-east.ini",
     "[request]\n"
     "protocol=YDT1363\n"
     "request_count=1\n"
     "[request1]\n"
     "ver=21\n"
     "cid1=60\n"
     "cid2=42\n"
     "length=0000\n"
     "IsDataFlag=0\n"
     "cmdcount=2\n"
     "cmdlist=UA,FQ,\n"
     "[cmd-UA]\n"
     "Index=13\n"
     "Type=FLOAT\n",
     {{"line 11: ", {"FQ", "[cmd-FQ]"}}}},
    {"ProtocolValueTypoAndNoProtocolAtAll", 3, "odd.ini",
     "[request]\n"
     "protocol=YDT1636\n"
     "request_count=0\n",
     {{"", {"odd.ini", "protocol=YDT1363"}}, {"line 2: ", {"YDT1636", "YDT1363"}}}},
};

// Gives "1 problem" but "3 problems". It does not fit a clean profile, for which zelpoll prints
// "no problems" rather than a zero.
std::string Summary(std::size_t problems) {
    return std::to_string(problems) + (problems == 1 ? " problem" : " problems");
}

class ProfileCheck : public Zelpoll {
protected:
    // Builds the path without looking at the disk, so it also serves for files that must be
    // absent. The config directory is where a name given with --app-dir is looked up.
    std::string ProfilePath(const std::string& name) const { return (appDir / "config" / name).string(); }
    std::string Examples() const { return ZELVANE_EXAMPLES_DIR; }
};

class ProfileTypos : public ProfileCheck, public ::testing::WithParamInterface<TypoCase> {};

TEST_P(ProfileTypos, ReportedLineByLineWithTheProfileExitCode) {
    const TypoCase& c = GetParam();
    WriteProfile(c.name, c.text);
    const std::string type = std::to_string(c.type);
    // By name below --app-dir and by path: the same report.
    const std::vector<std::vector<std::string>> forms = {
        {"--check", "--type", type, "--profile", c.name, "--app-dir", AppDir()},
        {"--check", "--type", type, "--profile", ProfilePath(c.name)},
    };
    for (const auto& args : forms) {
        // Element 4 is the profile argument in both forms, so a failure shows whether the name or
        // the path was in use.
        SCOPED_TRACE(args[4]);
        const ProgramResult r = Run(args);
        EXPECT_RUN(r, kExitProfile);
        const std::vector<std::string> lines = Lines(r.out);
        // One line for each problem plus the summary. An unexpected extra problem fails here too,
        // and the assertion stops the test before the loop would index past the end.
        ASSERT_EQ(lines.size(), c.problems.size() + 1) << r.out;
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            const Problem& p = c.problems[i];
            // A problem of the whole file must not claim a line, so for it the test is that the
            // prefix is absent.
            if (p.line.empty())
                EXPECT_FALSE(lines[i].rfind("line ", 0) == 0) << lines[i];
            else
                EXPECT_EQ(lines[i].substr(0, p.line.size()), p.line) << lines[i];
            for (const std::string& word : p.words) EXPECT_TRUE(Has(lines[i], word)) << word << " in " << lines[i];
        }
        EXPECT_EQ(lines.back(), Summary(c.problems.size()));
    }
}

// The generator replaces GoogleTest's numeric suffixes with the case's own name, which lets a
// single case be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Profiles, ProfileTypos, ::testing::ValuesIn(kTypoCases),
                         [](const ::testing::TestParamInfo<TypoCase>& info) { return std::string(info.param.what); });

TEST_F(ProfileCheck, ShippedProfilesAreClean) {
    // The type belongs to the row because a profile is clean only for its own family; another type
    // can turn its keys into unknown ones.
    const struct {
        int type;
        const char* name;
    } rows[] = {{1, "PowerMeter.ini"}, {2, "TempCtrl.ini"}, {3, "UpsUH11.ini"},
                {3, "BatteryAdu.ini"}, {3, "dme3000.ini"},  {3, "icpdas.ini"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string type = std::to_string(row.type);
        const ProgramResult r = Run({"--check", "--type", type, "--profile", row.name, "--app-dir", Examples()});
        EXPECT_RUN(r, 0);
        EXPECT_EQ(Lines(r.out), std::vector<std::string>{"no problems"});
        // The same string goes in as the argument and is expected back in the report, so the path
        // is built once and not normalized.
        const std::string path = Examples() + "/config/" + row.name;
        const ProgramResult j = Run({"--check", "--type", type, "--profile", path, "--format", "json"});
        EXPECT_RUN(j, 0);
        const std::vector<std::string> lines = Lines(j.out);
        // The whole JSON report is a single line, which is why parsing the first line is enough.
        ASSERT_EQ(lines.size(), 1u) << j.out;
        const Json report = Json::parse(lines[0]);
        EXPECT_EQ(report["profile"], path);
        // A clean profile gives an empty array, not null or a missing field, so a reader can loop
        // over it without a special case.
        EXPECT_TRUE(report["problems"].is_array());
        EXPECT_TRUE(report["problems"].empty());
    }
}

// A Modbus profile checked for a YD/T device type is full of keys that the
// family does not know: the same file, checked for the family it is for, is clean.
TEST_F(ProfileCheck, TheDeviceTypeDecidesWhichKeysAreKnown) {
    const ProgramResult r = Run({"--check", "--type", "3", "--profile", Examples() + "/config/UpsUH11.ini"});
    EXPECT_RUN(r, 0);
    const ProgramResult m = Run({"--check", "--type", "1", "--profile", Examples() + "/config/UpsUH11.ini"});
    EXPECT_RUN(m, kExitProfile);
    EXPECT_TRUE(Has(m.out, "unknown key cmdlist in [request1]")) << m.out;
}

TEST_F(ProfileCheck, JsonAndCsvCarryEachProblemWithItsLine) {
    // In this case every problem has a line number. The integer conversion and the substring
    // arithmetic below depend on that and would fail on a problem of the whole file.
    const TypoCase& c = kTypoCases[0];
    WriteProfile(c.name, c.text);
    const std::string path = ProfilePath(c.name);

    const ProgramResult j = Run({"--check", "--type", "1", "--profile", path, "--format", "json"});
    EXPECT_RUN(j, kExitProfile);
    const std::vector<std::string> lines = Lines(j.out);
    ASSERT_EQ(lines.size(), 1u) << j.out;
    const Json report = Json::parse(lines[0]);
    EXPECT_EQ(report["profile"], path);
    ASSERT_EQ(report["problems"].size(), c.problems.size());
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
        const Json& p = report["problems"][i];
        EXPECT_EQ("line " + std::to_string(p["line"].get<int>()) + ": ", c.problems[i].line);
        const std::string text = p["text"];
        EXPECT_NE(text.rfind("line ", 0), 0u) << "the number is in its own field: " << text;
        for (const std::string& word : c.problems[i].words) EXPECT_TRUE(Has(text, word)) << text;
    }

    // A problem of the whole file has no line: null in JSON, empty in CSV.
    const TypoCase& odd = kTypoCases[3];
    WriteProfile(odd.name, odd.text);
    const ProgramResult n = Run({"--check", "--type", "3", "--profile", ProfilePath(odd.name), "--format", "json"});
    EXPECT_RUN(n, kExitProfile);
    // at(0) throws if nothing was printed, which fails the test instead of reading past an empty
    // vector.
    const Json oddReport = Json::parse(Lines(n.out).at(0));
    ASSERT_EQ(oddReport["problems"].size(), 2u);
    EXPECT_TRUE(oddReport["problems"][0]["line"].is_null());
    EXPECT_EQ(oddReport["problems"][1]["line"], 2);

    const ProgramResult s = Run({"--check", "--type", "1", "--profile", path, "--format", "csv"});
    EXPECT_RUN(s, kExitProfile);
    const std::vector<std::string> rows = Lines(s.out);
    // The extra row here is the header; the CSV form has no summary line, so a reader need not
    // skip one at the end.
    ASSERT_EQ(rows.size(), c.problems.size() + 1) << s.out;
    EXPECT_EQ(rows[0], "profile,line,problem");
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
        const std::string number = c.problems[i].line.substr(5, c.problems[i].line.size() - 7);
        EXPECT_EQ(rows[i + 1].rfind(path + "," + number + ",", 0), 0u) << rows[i + 1];
    }

    // A text with a comma is quoted, as CSV readers take it.
    const ProgramResult q = Run({"--check", "--type", "3", "--profile", ProfilePath(odd.name), "--format", "csv"});
    EXPECT_RUN(q, kExitProfile);
    const std::vector<std::string> oddRows = Lines(q.out);
    ASSERT_EQ(oddRows.size(), 3u) << q.out;
    EXPECT_EQ(oddRows[2].rfind(ProfilePath(odd.name) + ",2,\"protocol YDT1636 ", 0), 0u) << oddRows[2];
    EXPECT_EQ(oddRows[2].back(), '"') << oddRows[2];
}

// A report longer than zelpoll's first buffer is asked for again, whole.
TEST_F(ProfileCheck, ALongReportIsPrintedWhole) {
    const int typos = 400;
    std::string text = "[request]\nrequest_count=1\n[request1]\nfunccode=3\nstartaddr=0\nregnum=1\n";
    // The index makes each key different; equal keys could be reported as repeats instead of as
    // unknown.
    for (int i = 0; i < typos; ++i) text += "startadr" + std::to_string(i) + "=1\n";
    WriteProfile("long.ini", text);
    const ProgramResult r = Run({"--check", "--type", "1", "--profile", "long.ini", "--app-dir", AppDir()});
    EXPECT_RUN(r, kExitProfile);
    const std::vector<std::string> lines = Lines(r.out);
    // On failure only the first 2000 characters are shown, since the report has hundreds of lines.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(typos) + 1) << r.out.substr(0, 2000);
    for (int i = 0; i < typos; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i)];
        EXPECT_EQ(line.rfind("line " + std::to_string(7 + i) + ": ", 0), 0u) << line;
        // The text alone would not be enough, as "startadr1" is also found in "startadr10"; the
        // line number checked above settles which key is meant.
        EXPECT_TRUE(Has(line, "startadr" + std::to_string(i))) << line;
    }
    EXPECT_EQ(lines.back(), Summary(typos));
}

// --check reads the file only: a gateway given with it is not contacted.
TEST_F(ProfileCheck, NoGatewayIsContacted) {
    WriteProfile(kTypoCases[0].name, kTypoCases[0].text);
    const ProgramResult r =
        Poll({"--check", "--type", "1", "--profile", kTypoCases[0].name, "--app-dir", AppDir(), "--addr", "7"});
    EXPECT_RUN(r, kExitProfile);
    // The second run has a clean profile, to show that success does not lead on to a poll either.
    const ProgramResult clean = Poll({"--check", "--type", "3", "--profile", "icpdas.ini", "--app-dir", Examples()});
    EXPECT_RUN(clean, 0);
    EXPECT_EQ(sim.ConnectionsAccepted(), 0);
    EXPECT_TRUE(sim.Received().empty());
}

TEST_F(ProfileCheck, WhatItNeedsAndWhatItRefuses) {
    // This text has problems of its own. The rows that expect the usage code with it therefore
    // show that the arguments are judged before the profile.
    WriteProfile("meter.ini", kTypoCases[0].text);
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } rows[] = {
        {{"--check", "--profile", "meter.ini", "--app-dir", AppDir()}, kExitUsage, "--check needs the device type"},
        {{"--check", "--type", "1", "--app-dir", AppDir()}, kExitUsage, "--check needs the profile"},
        {{"--check", "--type", "1", "--profile", "meter.ini", "--app-dir", AppDir(), "--set", "1"}, kExitUsage,
         "--set"},
        {{"--check", "--type", "1", "--profile", ProfilePath("meter.ini"), "--app-dir", AppDir()}, kExitUsage,
         "as a name with --app-dir, or as a path without it"},
        {{"--check", "--type", "1", "--profile", "absent.ini", "--app-dir", AppDir()}, kExitProfile,
         "profile not found"},
        {{"--check", "--type", "1", "--profile", ProfilePath("absent.ini")}, kExitProfile, "profile not found"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const ProgramResult r = Run(row.args);
        EXPECT_RUN(r, row.exitCode);
        EXPECT_TRUE(Has(r.err, row.message)) << r.err;
        // Refusals go to standard error alone, so a script reading standard output does not take a
        // message for a report.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// A profile of its own name that names its protocol: polled and read as the
// library polls it, whether found below --app-dir or given by its path.
TEST_F(ProfileCheck, AProtocolKeyedYdtProfileIsPolledAndRead) {
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
    // Steps over the example's first line and puts a header with the protocol key in its place.
    // The example must begin with exactly "[request]\n", 10 characters, or the rest would start in
    // the wrong spot.
    const std::string keyed = std::string("[request]\nprotocol=YDT1363\n") +
                              (zel::test::kYdtExampleProfile + std::string("[request]\n").size());
    WriteProfile("ups-east.ini", keyed);
    // The same value in lower case: the protocol name is matched without regard to case.
    const std::string lower = std::string("[request]\nprotocol=ydt1363\n") +
                              (zel::test::kYdtExampleProfile + std::string("[request]\n").size());
    WriteProfile("site-b.ini", lower);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> out;
    } rows[] = {
        {{"--profile", "ups-east.ini", "--app-dir", AppDir()},
         {"cmd-UA = 1.000000", "cmd-FQ = 258", "cmd-ST = 1"}},
        {{"--profile", ProfilePath("ups-east.ini"), "--read", "cmd-FQ"}, {"cmd-FQ = 258"}},
        {{"--profile", "site-b.ini", "--app-dir", AppDir(), "--read", "cmd-UA"}, {"cmd-UA = 1.000000"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--type", "3", "--addr", "1"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        // Element 1 is the profile's name or path in each row.
        SCOPED_TRACE(row.args[1]);
        const ProgramResult r = Poll(args);
        EXPECT_RUN(r, 0);
        EXPECT_EQ(Lines(r.out), row.out);
    }
    // And it checks clean as the YD/T profile it is.
    const ProgramResult c = Run({"--check", "--type", "3", "--profile", "ups-east.ini", "--app-dir", AppDir()});
    EXPECT_RUN(c, 0);
}

TEST_F(ProfileCheck, ADconKeyedProfileDrivesAModule) {
    sim.AddDio(5, "0503");
    // The key alone is enough for a digital I/O module: no request count or request section is
    // given.
    WriteProfile("east-io.ini", "[request]\nprotocol=DCON\n");
    const ProgramResult r = Poll({"--type", "3", "--profile", "east-io.ini", "--app-dir", AppDir(), "--addr", "5"});
    EXPECT_RUN(r, 0);
    EXPECT_EQ(Lines(r.out), std::vector<std::string>{"status = 0503  (outputs 05, inputs 03)"});
}

// A name of its own without the key selects no protocol: refused before any
// connection, with the key that would select one.
TEST_F(ProfileCheck, AProfileWithoutProtocolOrKnownNameIsRefused) {
    // The example has no protocol key and this file name selects none, so nothing is left to
    // decide the protocol.
    WriteProfile("ups-west.ini", zel::test::kYdtExampleProfile);
    const ProgramResult r = Poll({"--type", "3", "--profile", "ups-west.ini", "--app-dir", AppDir(), "--addr", "1"});
    EXPECT_RUN(r, kExitUsage);
    EXPECT_TRUE(Has(r.err, "protocol=YDT1363")) << r.err;
    EXPECT_EQ(sim.ConnectionsAccepted(), 0);
}

}  // namespace
}  // namespace zelpoll::test
