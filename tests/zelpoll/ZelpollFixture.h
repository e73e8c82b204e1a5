// zelpoll run as a child process against an in-process simulated gateway on
// 127.0.0.1, and the helpers that judge its output.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"

namespace zelpoll::test {

// Starts a simulated gateway on a free-standing port for each test and runs zelpoll against it as
// a separate process. A test writes profiles and registers devices, then calls Poll, which puts
// the gateway's address in front of the arguments and hands over to Run. Run adds the program,
// waits for it to end and returns its output with line ends unified, ready for Lines and Has.
// Afterwards the simulator's record shows which frames arrived.
inline constexpr uint32_t kChildTimeoutMs = 60000;
inline constexpr uint32_t kFrameWaitMs = 10000;

inline zelsim::Faults Silent() {
    zelsim::Faults f;
    f.silent = true;
    return f;
}

inline zelsim::Faults Corrupt() {
    zelsim::Faults f;
    f.corrupt = true;
    return f;
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A final newline adds no empty line: "a\nb\n" gives two entries and empty text none. A blank line
// in between is kept as an empty entry.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Windows writes text streams with CR LF.
inline std::string Unix(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

inline std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Uses its first argument three times, so pass a variable and not a call that would run the
// program again.
#define EXPECT_RUN(r, code) \
    EXPECT_EQ((r).exitCode, (code)) << "stdout:\n" << (r).out << "stderr:\n" << (r).err

class Zelpoll : public ::testing::Test {
protected:
    void SetUp() override {
        zel::test::InitSockets();
        // A fatal failure here makes GoogleTest skip the test body. The port is read only after
        // the start has succeeded.
        ASSERT_TRUE(sim.Start()) << sim.LastError();
        gateway = "127.0.0.1:" + std::to_string(sim.Port());
    }
    void TearDown() override { sim.Stop(); }

    void WriteProfile(const std::string& name, const std::string& text) { m_app.WriteProfile(name, text); }
    std::string AppDir() const { return appDir.string(); }

    ProgramResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), ZELPOLL_PROGRAM);
        ProgramResult r = RunProgram(args, kChildTimeoutMs);
        r.out = Unix(r.out);
        r.err = Unix(r.err);
        // Non-fatal checks, because a fatal one cannot return from a function with a result.
        EXPECT_TRUE(r.started) << r.error;
        EXPECT_FALSE(r.timedOut);
        return r;
    }
    // zelpoll against the simulator, with the arguments given.
    ProgramResult Poll(std::vector<std::string> args) {
        args.insert(args.begin(), {"--gateway", gateway});
        return Run(args);
    }

    // zelpoll against the simulator, expected to exit with 0 and to print
    // these lines, its poll's first frame starting as sent (as Frame::Hex()
    // shows it).
    ProgramResult ExpectPoll(const std::vector<std::string>& args, const std::vector<std::string>& lines,
                             const std::string& sent) {
        // Without this, the first frame looked at below could come from an earlier poll in the
        // same test.
        sim.ClearReceived();
        const ProgramResult r = Poll(args);
        EXPECT_RUN(r, 0);
        EXPECT_EQ(Lines(r.out), lines);
        const auto frames = sim.Received();
        // With no frame received this stays empty and the comparison fails, instead of indexing an
        // empty list.
        const std::string first = frames.empty() ? std::string() : frames[0].Hex();
        EXPECT_EQ(first.substr(0, sent.size()), sent);
        return r;
    }

    zel::test::TempAppDir m_app;
    zelsim::Simulator sim;
    std::string gateway;
    // Must stay declared after m_app, since members are initialized in order of declaration and
    // this one reads its path.
    const std::filesystem::path appDir{m_app.Path()};
};

}  // namespace zelpoll::test
