// Every example of docs/zelpoll.md and of `zelpoll --help`, run against the
// shipped examples/devices.ini served by the simulator: a command of the
// documentation that fails, or prints other than it shows, fails here.
//
// In the documentation an example is a "$ zelpoll ..." line in a fenced
// block; the lines after it are what it prints: "zelpoll: ..." lines on
// standard error, trace lines (a time stamp first, or an indented dump) are
// not compared, "..." stands for any lines, and "$ echo $?" gives the exit
// code (else 0). 10.0.0.5:4001 stands for the gateway, /opt/host for the
// examples folder; time stamps and the age of an answer are not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZelpollFixture.h"

namespace zelpoll::test {
namespace {

const char kDocGateway[] = "10.0.0.5:4001";
const char kDocAppDir[] = "/opt/host";

struct Example {
    std::string where;  // "docs/zelpoll.md:123" or "--help"
    std::string command;
    std::vector<std::string> out;  // stdout, "..." for any lines
    std::vector<std::string> err;  // lines that stderr must hold
    int exitCode = 0;
};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Whether a time stamp HH:MM:SS.mmm starts at text[at].
bool TimeStampAt(const std::string& text, std::size_t at) {
    static const char kShape[] = "00:00:00.000";
    if (at + sizeof(kShape) - 1 > text.size()) return false;
    for (std::size_t i = 0; i + 1 < sizeof(kShape); ++i) {
        const char c = text[at + i];
        if (kShape[i] == '0' ? (c < '0' || c > '9') : c != kShape[i]) return false;
    }
    return true;
}

bool IsTraceLine(const std::string& line) { return StartsWith(line, "    ") || TimeStampAt(line, 0); }

// A line without what changes from run to run: time stamps, and the age of
// an answer in JSON.
std::string Timeless(const std::string& line) {
    std::string out;
    static const std::string kAge = "\"age_ms\":";
    for (std::size_t i = 0; i < line.size();) {
        if (TimeStampAt(line, i)) {
            out += "HH:MM:SS.mmm";
            i += 12;
        } else if (line.compare(i, kAge.size(), kAge) == 0) {
            out += kAge + "N";
            for (i += kAge.size(); i < line.size() && line[i] >= '0' && line[i] <= '9';) ++i;
        } else {
            out += line[i++];
        }
    }
    return out;
}

std::vector<Example> GuideExamples() {
    std::ifstream in(ZELPOLL_DOC);
    EXPECT_TRUE(in) << ZELPOLL_DOC;
    std::vector<Example> examples;
    bool inBlock = false;
    bool exitNext = false;
    bool current = false;  // the block's lines belong to the last example
    std::size_t indent = 0;  // of the block's fence, as in a list item
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t lead = std::min(line.find_first_not_of(' '), line.size());
        if (line.compare(lead, 3, "```") == 0) {
            inBlock = !inBlock;
            indent = lead;
            current = false;
            continue;
        }
        if (!inBlock) continue;
        line.erase(0, std::min(lead, indent));
        if (StartsWith(line, "$ zelpoll ")) {
            examples.push_back(Example{"docs/zelpoll.md:" + std::to_string(number), line.substr(2), {}, {}, 0});
            current = true;
        } else if (!current) {
            continue;
        } else if (line == "$ echo $?") {
            exitNext = true;
        } else if (exitNext) {
            examples.back().exitCode = std::stoi(line);
            exitNext = false;
        } else if (StartsWith(line, "zelpoll: ")) {
            examples.back().err.push_back(line);
        } else if (!IsTraceLine(line)) {
            examples.back().out.push_back(line);
        }
    }
    return examples;
}

// The examples of the --help text: "  zelpoll ..." with continuation lines
// indented further.
std::vector<Example> HelpExamples(const std::string& help) {
    std::vector<Example> examples;
    std::istringstream in(help);
    std::string line;
    bool inExamples = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "Examples:") {
            inExamples = true;
        } else if (inExamples && line.empty()) {
            break;
        } else if (inExamples && StartsWith(line, "  zelpoll ")) {
            examples.push_back(Example{"--help", line.substr(2), {"..."}, {}, 0});
        } else if (inExamples && StartsWith(line, "          ") && !examples.empty()) {
            examples.back().command += " " + line.substr(line.find_first_not_of(' '));
        }
    }
    return examples;
}

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Lines against a pattern in which "..." matches any run of lines.
bool Matches(const std::vector<std::string>& lines, std::size_t i, const std::vector<std::string>& pattern,
             std::size_t j) {
    if (j == pattern.size()) return i == lines.size();
    if (pattern[j] == "...") {
        for (std::size_t k = i; k <= lines.size(); ++k)
            if (Matches(lines, k, pattern, j + 1)) return true;
        return false;
    }
    return i < lines.size() && Timeless(lines[i]) == Timeless(pattern[j]) && Matches(lines, i + 1, pattern, j + 1);
}

class DocExamples : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zel::test::InitSockets(); }

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(zelsim::Description::Load(std::string(ZELVANE_EXAMPLES_DIR) + "/devices.ini", m_devices, error))
            << error;
    }

    // The example against a simulator of its own, so that a set is seen
    // only by the example that sends it.
    void RunExample(const Example& example) {
        SCOPED_TRACE(example.where + ": " + example.command);
        zelsim::Simulator sim(m_devices);
        // The Modbus TCP examples reach the same devices over a port that
        // speaks it.
        if (example.command.find("--type 4") != std::string::npos) {
            zelsim::Line line = sim.GetLine();
            line.modbusTcp = true;
            sim.SetLine(line);
        }
        ASSERT_TRUE(sim.Start(0)) << sim.LastError();
        const std::string gateway = "127.0.0.1:" + std::to_string(sim.Port());
        auto local = [&](const std::string& text) {
            return Replace(Replace(text, kDocGateway, gateway), kDocAppDir, ZELVANE_EXAMPLES_DIR);
        };
        std::vector<std::string> args = Words(local(example.command));
        ASSERT_FALSE(args.empty());
        args[0] = ZELPOLL_PROGRAM;
        ProgramResult r = RunProgram(args, kChildTimeoutMs);
        sim.Stop();
        ASSERT_TRUE(r.started) << r.error;
        EXPECT_FALSE(r.timedOut);
        r.out = Unix(r.out);
        r.err = Unix(r.err);
        EXPECT_RUN(r, example.exitCode);
        std::vector<std::string> out;
        for (const std::string& line : example.out) out.push_back(local(line));
        EXPECT_TRUE(Matches(Lines(r.out), 0, out, 0)) << "stdout:\n" << r.out;
        const std::vector<std::string> errLines = Lines(r.err);
        for (const std::string& expected : example.err) {
            bool found = false;
            for (const std::string& line : errLines) found = found || Timeless(line) == Timeless(local(expected));
            EXPECT_TRUE(found) << local(expected) << "\nstderr:\n" << r.err;
        }
    }

    zelsim::Description m_devices;
};

TEST_F(DocExamples, EveryExampleOfTheGuidePrintsWhatItShows) {
    const std::vector<Example> examples = GuideExamples();
    ASSERT_FALSE(examples.empty()) << "no \"$ zelpoll\" line in " << ZELPOLL_DOC;
    for (const Example& example : examples) RunExample(example);
}

TEST_F(DocExamples, EveryExampleOfTheHelpTextRuns) {
    const ProgramResult help = RunProgram({ZELPOLL_PROGRAM, "--help"}, kChildTimeoutMs);
    ASSERT_EQ(help.exitCode, 0);
    const std::vector<Example> examples = HelpExamples(Unix(help.out));
    ASSERT_FALSE(examples.empty()) << help.out;
    for (const Example& example : examples) RunExample(example);
}

}  // namespace
}  // namespace zelpoll::test
