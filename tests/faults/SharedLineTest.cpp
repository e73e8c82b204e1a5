// A gateway port that several connections share, sending every reply to
// each, as many gateways do: a second channel or a second host polls the same
// line, and its replies reach this one unasked. Another device's reply must
// cost nothing; another host's replies of our own devices may not take back
// or spoil our values.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FaultPlant.h"
#include "RunProgram.h"
#include "support/TestSupport.h"

namespace zel::faults {
namespace {

using SteadyClock = std::chrono::steady_clock;

class SharedLine : public ::testing::Test {
protected:
    void SetUp() override {
        test::InitSockets();
        zelsim::Line line;
        line.shared = true;
        sim.SetLine(line);
        ASSERT_TRUE(sim.Start(0)) << sim.LastError();
        plant.SetRound(0);
    }

    // Polls every address given, cycles times, checking each read-out.
    static void PollCycles(const Channel& ch, const Plant& plant, Trust trust, int cycles, Tally& tally,
                           std::vector<std::string>& errors, const std::vector<int>& addrs) {
        for (int c = 0; c < cycles; ++c) ch.PollAndCheck(plant, trust, tally, errors, addrs);
    }

    // Every reply went to every connection: the line was shared indeed. The
    // last reply may still be on its way to the other connection.
    void ExpectRepliesReachedEveryConnection(int connections) {
        std::vector<int> sent;
        auto count = [&] {
            sent.assign(static_cast<size_t>(connections), 0);
            for (const zelsim::Frame& f : sim.Sent()) {
                if (f.connection >= 0 && f.connection < connections) ++sent[static_cast<size_t>(f.connection)];
            }
            for (int c = 1; c < connections; ++c) {
                if (sent[0] != sent[static_cast<size_t>(c)]) return false;
            }
            return sent[0] > 0;
        };
        EXPECT_TRUE(test::Eventually(count, 5000)) << testing::PrintToString(sent);
    }

    test::TempAppDir app;
    test::LogCapture log{DLL_ZelSetLogHandler};
    zelsim::Simulator sim;
    Plant plant{sim};
};

// Two YD/T profiles on one line are two channels: each polls its own device
// and gets the other's replies too. Those name another device, so they take
// nothing back, are filed nowhere and end no wait.
TEST_F(SharedLine, TwoChannelsOnOnePortKeepTheirOwnValues) {
    Plant::WriteProfiles(app, "dme3000.ini");
    Plant::WriteProfiles(app, "BatteryAdu.ini");
    Channel ups(Kind::Ydt, app.Path(), sim.Port(), "dme3000.ini");
    Channel bms(Kind::Ydt, app.Path(), sim.Port(), "BatteryAdu.ini");
    ASSERT_TRUE(ups.Open());
    ASSERT_TRUE(bms.Open());
    // A connect returns before the gateway has taken the connection in; a
    // reply sent before then cannot reach it.
    ASSERT_TRUE(sim.WaitForConnections(2, 10000));
    Tally tallies[2];
    std::vector<std::string> errors[2];
    std::thread other([&] { PollCycles(bms, plant, Trust::Exact, 30, tallies[1], errors[1], {kAddrs[1]}); });
    PollCycles(ups, plant, Trust::Exact, 30, tallies[0], errors[0], {kAddrs[0]});
    other.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, tallies[i].wrong.load()) << testing::PrintToString(errors[i]);
        EXPECT_EQ(0, tallies[i].refused.load()) << "channel " << i << " lost values to the other's replies";
        EXPECT_EQ(30 * Plant::ReadCount(Kind::Ydt), tallies[i].readouts.load());
    }
    EXPECT_TRUE(log.Lines().empty()) << log.Sample();
    ExpectRepliesReachedEveryConnection(2);
}

// A standby host polls the same devices with the same profiles from a
// process of its own. Its replies are ours in all but the asking; none may
// take back a value of ours or hand out one the device did not hold for
// the request. A YD/T reply does not name its request, so the standby's
// reply to another request of the same device may stand in for ours
// (counted as misfiled, within the protocol's limit); Modbus replies of the
// plant's requests differ in shape and may not.
TEST_F(SharedLine, StandbyHostPollingTheSameDevicesSpoilsNoValue) {
    Plant::WriteProfiles(app);
    const std::string gateway = "127.0.0.1:" + std::to_string(sim.Port());
    const struct Standby {
        Kind kind;
        std::vector<std::string> args;
    } standbys[] = {
        {Kind::Rtu, {"--type", "1", "--profile", "mb.ini", "--polls", "3000"}},
        {Kind::Ydt, {"--type", "3", "--profile", "dme3000.ini", "--polls", "300"}},
    };
    for (const Standby& s : standbys) {
        SCOPED_TRACE(KindName(s.kind));
        Channel ch(s.kind, app.Path(), sim.Port());
        ASSERT_TRUE(ch.Open());
        // A standby host of the legacy read-outs, which hand out the last
        // values: the checked ones rightly call a poll whose reply the shared
        // line made doubtful unanswered, and zelpoll would exit 5 for it.
        std::vector<std::string> argv = {ZELPOLL_PROGRAM, "--gateway", gateway, "--app-dir", app.Path(),
                                         "--addr", std::to_string(kAddrs[0]), "--interval", "0", "--quiet",
                                         "--legacy"};
        argv.insert(argv.begin() + 3, s.args.begin(), s.args.end());
        zelpoll::test::ProgramResult standby;
        std::atomic<bool> standbyDone{false};
        const int accepted = sim.ConnectionsAccepted();
        std::thread host([&] {
            standby = zelpoll::test::RunProgram(argv, 60000);
            standbyDone = true;
        });
        if (!sim.WaitForConnections(accepted + 1, 10000)) {
            host.join();
            FAIL() << "the standby never connected: " << standby.error << standby.err;
        }
        Tally tally;
        std::vector<std::string> errors;
        int cycles = 0;
        const auto start = SteadyClock::now();
        // Poll for as long as the standby does, at least a few cycles.
        while (cycles < 5 || (!standbyDone && SteadyClock::now() - start < std::chrono::seconds(60))) {
            ch.PollAndCheck(plant, s.kind == Kind::Ydt ? Trust::SameAddress : Trust::Exact, tally, errors);
            ++cycles;
        }
        host.join();
        EXPECT_TRUE(standby.started) << standby.error;
        EXPECT_EQ(0, standby.exitCode) << standby.err;
        EXPECT_EQ(0, tally.wrong.load()) << testing::PrintToString(errors);
        EXPECT_EQ(0, tally.refused.load()) << "values lost to the standby's replies";
        if (s.kind == Kind::Rtu) {
            EXPECT_EQ(0, tally.misfiled.load());
        }
        std::printf("[ shared line ] %s beside a standby host: %d poll cycles, %ld read-outs, %ld misfiled within "
                    "the protocol's limit, %ld wrong\n",
                    KindName(s.kind), cycles, tally.readouts.load(), tally.misfiled.load(), tally.wrong.load());
        sim.ClearReceived();
    }
}

}  // namespace
}  // namespace zel::faults
