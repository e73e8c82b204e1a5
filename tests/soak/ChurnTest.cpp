// Channels opened and closed, links dropped and restored, thousands of times:
// no thread, descriptor or memory may stay behind. The sanitizer builds run
// these too, so that LeakSanitizer looks at every cycle's allocations.
#include <cstdio>
#include <string>
#include <vector>

#include "SoakChannels.h"
#include "SoakSupport.h"
#include "support/TestSupport.h"

namespace zel::soak {
namespace {

const char* const kDropLine = "Connection lost with server. Need restart.";

// Under Wine every thread start costs milliseconds.
long DefaultCycles() { return UnderWine() ? 200 : 1000; }

class Churn : public ::testing::Test {
protected:
    void SetUp() override {
        test::InitSockets();
        WriteSoakProfiles(app);
        sim.SetRecordLimit(64);
        ASSERT_TRUE(sim.Start(0)) << sim.LastError();
        // One channel of each family, all on the first IP text.
        for (const Channel& ch : ChannelsOf(sim, 0)) {
            if (ch.ip != "127.0.0.1" || ch.profile == "BatteryAdu.ini" || ch.profile == "M84c5z.ini") continue;
            AddDevice(ch);
            kinds.push_back(ch);
        }
    }

    void TearDown() override { sim.Stop(); }

    // A poll and its read-out with fresh values: the channel works.
    void ExpectWorking(const Channel& ch) {
        const Outcome outcome = PollUntilCurrent(ch, app.Path(), round);
        EXPECT_EQ(Outcome::Current, outcome) << ch.profile << " round " << round << ": " << OutcomeName(outcome);
    }

    void ExpectNoGrowth(const char* what, long cycles, const Resources& before, int openConnections) {
        EXPECT_TRUE(sim.WaitForOpenConnections(openConnections, 10000));
        const Resources after = SettleTo(before);
        Report(what, cycles, "cycles", before, after);
        EXPECT_EQ(before.threads, after.threads);
        EXPECT_EQ(before.handles, after.handles);
        if (RssJudged()) {
            EXPECT_LE(after.rssKb - before.rssKb, kRssSlackKb);
        }
    }

    test::TempAppDir app;
    zelsim::Simulator sim;
    test::LogCapture log{DLL_ZelSetLogHandler};
    std::vector<Channel> kinds;  // RTU, ASCII, YD/T 1363.3, digital I/O
    int round = 0;
};

TEST_F(Churn, OpenCloseCyclesLeaveNothingBehind) {
    const long cycles = EnvLong("ZEL_SOAK_CYCLES", DefaultCycles());
    const long warmUp = cycles / 10 < 50 ? cycles / 10 : 50;
    auto cycle = [&](long i) {
        const Channel& ch = kinds[static_cast<size_t>(i) % kinds.size()];
        ASSERT_EQ(1, Init(ch, app.Path())) << "cycle " << i;
        if (i % 16 < static_cast<long>(kinds.size())) ExpectWorking(ch);
        UnInit(ch, app.Path());
    };
    for (long i = 0; i < warmUp; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    EXPECT_TRUE(sim.WaitForOpenConnections(0, 10000));
    const Resources before = SettleTo(Snapshot());

    log.Clear();
    for (long i = 0; i < cycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    ExpectNoGrowth("open/close", cycles, before, 0);
    // At most the drop that a closed link's receive thread may report; nothing else.
    const long drops = static_cast<long>(log.Count(kDropLine));
    EXPECT_LE(drops, cycles);
    EXPECT_EQ(drops, static_cast<long>(log.Total())) << log.Summary();
}

TEST_F(Churn, DisconnectReconnectCyclesLeaveNothingBehind) {
    const long cycles = EnvLong("ZEL_SOAK_CYCLES", DefaultCycles());
    const long warmUp = cycles / 10 < 50 ? cycles / 10 : 50;
    for (const Channel& ch : kinds) ASSERT_EQ(1, Init(ch, app.Path()));
    auto cycle = [&](long i) {
        const Channel& ch = kinds[static_cast<size_t>(i) % kinds.size()];
        const int port = sim.Port();
        ASSERT_EQ(1, DLL_ZelDisConnection(nullptr, ch.type, ch.profile.c_str(), ch.ip.c_str(), port));
        EXPECT_EQ(0, DLL_ZelGetSocketStatus(nullptr, ch.type, ch.profile.c_str(), ch.ip.c_str(), port));
        ASSERT_EQ(1, DLL_ZelReConnection(nullptr, ch.type, ch.profile.c_str(), ch.ip.c_str(), port)) << "cycle " << i;
        EXPECT_EQ(1, DLL_ZelGetSocketStatus(nullptr, ch.type, ch.profile.c_str(), ch.ip.c_str(), port));
        if (i % 16 < static_cast<long>(kinds.size())) ExpectWorking(ch);
    };
    for (long i = 0; i < warmUp; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const int open = static_cast<int>(kinds.size());
    EXPECT_TRUE(sim.WaitForOpenConnections(open, 10000));
    const Resources before = SettleTo(Snapshot());

    log.Clear();
    for (long i = 0; i < cycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    ExpectNoGrowth("disconnect/reconnect", cycles, before, open);
    // One result line per cycle, at most one drop, nothing else.
    const long results = static_cast<long>(
        log.Count(test::FormatText("IP:%s, IPPort:%d ReConnection result = 1", kinds[0].ip.c_str(), sim.Port())));
    const long drops = static_cast<long>(log.Count(kDropLine));
    EXPECT_EQ(cycles, results);
    EXPECT_LE(drops, cycles);
    EXPECT_EQ(results + drops, static_cast<long>(log.Total())) << log.Summary();
    for (const Channel& ch : kinds) UnInit(ch, app.Path());
}

}  // namespace
}  // namespace zel::soak
