// Many channels polled at once from several host threads, each channel from
// one thread at a time: every read-out must hold what its own device sent.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "SoakChannels.h"
#include "SoakSupport.h"
#include "support/TestSupport.h"

namespace zel::soak {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Each host thread writes only its own Tally, so the counters need no lock; they are summed after
// the join. The slots of outcomes are indexed by the numeric value of Outcome, and the printed
// summary relies on the order current, late, missing, wrong.
struct Tally {
    long polls = 0;
    long pollsOff = 0;  // a poll export gave another result than on a working link
    long outcomes[4] = {};
};

TEST(PollSoak, ChannelsPolledFromSeveralThreadsReadTheirOwnValues) {
    // A 32-bit process under Wine runs out of threads near 640.
    const long nChannels = EnvLong("ZEL_SOAK_CHANNELS", sizeof(void*) == 4 ? 100 : 200);
    const long nThreads = EnvLong("ZEL_SOAK_HOST_THREADS", 8);
    const long nSeconds = EnvLong("ZEL_SOAK_SECONDS", 3);
    // Tags run from 0 to nChannels - 1, and a DIO status packs the tag above six round bits into
    // 16 bits. Tag 999 gives at most 63999, which fits; from 1024 on the tag would wrap and look
    // like another channel's.
    ASSERT_LE(nChannels, 1000);

    test::InitSockets();
    test::TempAppDir app;
    WriteSoakProfiles(app);
    test::LogCapture log{DLL_ZelSetLogHandler};

    // Gateways enough for the channels: each serves every kind once per IP text.
    std::vector<std::unique_ptr<zelsim::Simulator>> sims;
    std::vector<Channel> channels;
    while (static_cast<long>(channels.size()) < nChannels) {
        sims.push_back(std::make_unique<zelsim::Simulator>());
        zelsim::Simulator& sim = *sims.back();
        sim.SetRecordLimit(64);
        ASSERT_TRUE(sim.Start(0)) << sim.LastError();
        // The current size goes in as the first tag, so a channel's tag equals its index in
        // channels and no two share one. ChannelsOf gives 14 per gateway: 200 channels take 15
        // gateways, the last of which supplies only 4.
        for (const Channel& ch : ChannelsOf(sim, static_cast<int>(channels.size()))) {
            if (static_cast<long>(channels.size()) == nChannels) break;
            AddDevice(ch);
            channels.push_back(ch);
        }
    }

    // Taken with the gateways already running; they stop only after the second snapshot, so their
    // own start and stop do not show up as a difference.
    const Resources before = Snapshot();
    int opened = 0;
    for (const Channel& ch : channels) opened += Init(ch, app.Path());
    ASSERT_EQ(nChannels, opened);

    std::vector<Tally> tallies(static_cast<size_t>(nThreads));
    // Shared by the threads without a lock, which holds because each element belongs to one
    // thread.
    std::vector<long> currentPerChannel(channels.size(), 0);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(nSeconds);
    std::vector<std::thread> hosts;
    for (long t = 0; t < nThreads; ++t) {
        hosts.emplace_back([&, t] {
            Tally& tally = tallies[static_cast<size_t>(t)];
            std::vector<int> rounds(channels.size(), 0);
            // Until the deadline, and past it (a minute at most) until every
            // channel of this thread has read its current values once.
            const auto lastChance = deadline + std::chrono::seconds(60);
            // starved begins true so that even a zero ZEL_SOAK_SECONDS gives one pass over the
            // channels.
            for (bool starved = true; SteadyClock::now() < deadline || (starved && SteadyClock::now() < lastChance);) {
                starved = false;
                // The stride splits the channels without overlap: with 8 threads, thread 3 takes
                // 3, 11, 19 and so on. That keeps SetRound, Poll and Read of one channel in
                // sequence.
                for (size_t i = static_cast<size_t>(t); i < channels.size(); i += static_cast<size_t>(nThreads)) {
                    const Channel& ch = channels[i];
                    const int round = ++rounds[i];
                    SetRound(ch, round);
                    ++tally.polls;
                    if (!Poll(ch)) ++tally.pollsOff;
                    const Outcome outcome = Read(ch, app.Path(), round);
                    ++tally.outcomes[static_cast<int>(outcome)];
                    if (outcome == Outcome::Current) ++currentPerChannel[i];
                    starved |= currentPerChannel[i] == 0;
                }
            }
        });
    }
    for (auto& host : hosts) host.join();
    const auto busy = SteadyClock::now();

    for (const Channel& ch : channels) UnInit(ch, app.Path());
    for (auto& sim : sims) EXPECT_TRUE(sim->WaitForOpenConnections(0, 10000));
    const Resources after = SettleTo(before);

    Tally total;
    for (const Tally& t : tallies) {
        total.polls += t.polls;
        total.pollsOff += t.pollsOff;
        for (int k = 0; k < 4; ++k) total.outcomes[k] += t.outcomes[k];
    }
    const long starved = static_cast<long>(std::count(currentPerChannel.begin(), currentPerChannel.end(), 0));
    // The deadline minus nSeconds gives back the start time, so the printed span includes any
    // extra wait for starved channels.
    std::printf("[soak] poll: %ld channels on %zu gateways from %ld host threads for %.1f s: %ld polls, read-outs "
                "%ld current, %ld late, %ld missing, %ld wrong; %zu log lines\n",
                nChannels, sims.size(), nThreads,
                std::chrono::duration<double>(busy - (deadline - std::chrono::seconds(nSeconds))).count(),
                total.polls, total.outcomes[0], total.outcomes[1], total.outcomes[2], total.outcomes[3], log.Total());
    Report("poll", total.polls, "polls", before, after);

    // Late and missing read-outs are only printed; a single wrong one fails the test.
    EXPECT_EQ(0, total.outcomes[static_cast<int>(Outcome::Wrong)]);
    EXPECT_EQ(0, total.pollsOff);
    EXPECT_EQ(0, starved) << "channels without a single current read-out";
    EXPECT_EQ(before.threads, after.threads);
    EXPECT_EQ(before.handles, after.handles);
    if (log.Total() != 0) std::printf("%s", log.Summary().c_str());
    for (auto& sim : sims) sim->Stop();
}

}  // namespace
}  // namespace zel::soak
