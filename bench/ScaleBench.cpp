// A thousand channels to ten gateways on loopback: time to open them, the
// memory, threads and descriptors they take, and what is left after closing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ReadoutBench.h"
#include "zelvane.h"

namespace zelbench {
namespace {

// Channel i belongs to gateway i / kPerGateway, so 0 to 99 share the first listener and 900 to 999
// the last.
constexpr int kGateways = 10;
constexpr int kPerGateway = 100;
constexpr int kChannels = kGateways * kPerGateway;

// Index 7 gives "Unit0007.ini". Opening and closing both build the name here, so a channel is
// closed under the name it was opened with.
std::string ProfileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "Unit%04d.ini", i);
    return name;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int HeldByListeners(const std::vector<std::unique_ptr<HoldingListener>>& listeners) {
    int n = 0;
    for (const auto& l : listeners) n += l->Open();
    return n;
}

void BM_Scale(benchmark::State& state) {
    // Must come before the first count: read-out channels still open would occupy channel slots
    // and be part of the baseline.
    ReleaseReadoutChannels();
    AppDir app;
    std::vector<std::unique_ptr<HoldingListener>> listeners;
    for (int g = 0; g < kGateways; ++g) listeners.push_back(std::make_unique<HoldingListener>());
    const auto port = [&](int i) { return listeners[static_cast<std::size_t>(i / kPerGateway)]->Port(); };

    for (auto _ : state) {
        // Taken once the listeners exist, so what they hold while idle is in the baseline and not
        // charged to the channels.
        const ProcessCounts before = CountProcess();
        const auto openStart = std::chrono::steady_clock::now();
        int opened = 0;
        for (int i = 0; i < kChannels; ++i) {
            // Stopping at the first failure keeps the open channels a gapless run from 0 to opened
            // - 1, which the closing loop relies on.
            if (DLL_ZelInit(app.Path(), 3, ProfileName(i).c_str(), kLoopback, port(i)) != 1) break;
            ++opened;
        }
        const double openSeconds = SecondsSince(openStart);
        // The listeners' ends of the connections are this process's too.
        for (auto& l : listeners) l->WaitForOpen(kPerGateway, 10000);
        const int held = HeldByListeners(listeners);
        const ProcessCounts open = CountProcess();

        const auto closeStart = std::chrono::steady_clock::now();
        for (int i = 0; i < opened; ++i) DLL_ZelUnInit(app.Path(), 3, ProfileName(i).c_str(), kLoopback, port(i));
        const double closeSeconds = SecondsSince(closeStart);
        // Descriptors the listeners have not yet dropped would otherwise show up in fds_left.
        for (auto& l : listeners) l->WaitForOpen(0, 10000);
        const ProcessCounts after = CountProcess();

        if (opened != kChannels) state.SkipWithError("not every channel opened");
        // Keeps the per-channel divisions defined when not one channel opened.
        const double n = opened > 0 ? opened : 1;
        state.counters["channels"] = opened;
        state.counters["open_s"] = openSeconds;
        state.counters["close_s"] = closeSeconds;
        state.counters["rss_kib_per_channel"] = static_cast<double>(open.rssKib - before.rssKib) / n;
        state.counters["threads_per_channel"] = (open.threads - before.threads) / n;
        // Takes off the accepted ends: 2000 more descriptors with 1000 held by the listeners leave
        // 1000, or 1 per channel.
        state.counters["fds_per_channel"] = (open.descriptors - before.descriptors - held) / n;
        state.counters["threads_left"] = after.threads - before.threads;
        state.counters["fds_left"] = after.descriptors - before.descriptors;
        state.counters["rss_kib_left"] = static_cast<double>(after.rssKib - before.rssKib);
        state.counters["rss_kib_before"] = static_cast<double>(before.rssKib);
        state.counters["rss_kib_open"] = static_cast<double>(open.rssKib);
    }
}

// One iteration, since each pass overwrites the counters instead of adding to them.
BENCHMARK(BM_Scale)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zelbench
