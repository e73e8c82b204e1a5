// Read-outs of filed replies: Modbus and YD/T 1363.3, and the Modbus
// read-out's cost when the channel table is full.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ReadoutBench.h"
#include "tools/zelsim/Simulator.h"
#include "zelvane.h"

namespace zelbench {

namespace {

// The two-request YD/T 1363.3 profile of the worked example.
const char* const kYdtProfile = zel::test::kYdtExampleProfile;

// n - 1 profile-device channels, then one Modbus RTU channel with a filed
// reply, all to one gateway. The RTU channel sits in the last slot and every
// record before it matches its port and IP text, so its lookup walks and
// compares the whole table: the worst case for the read-out.
class ChannelSet {
public:
    explicit ChannelSet(int n) : m_n(n) {
        m_app.WriteProfile("rtu.ini", kRtuProfile);
        for (int i = 0; i + 1 < n; ++i) {
            if (DLL_ZelInit(m_app.Path(), 3, FillerName(i).c_str(), kLoopback, Port()) != 1) return;
            ++m_fillers;
        }
        if (DLL_ZelInit(m_app.Path(), 1, "rtu.ini", kLoopback, Port()) != 1) return;
        m_ok = DLL_ZelModbusDeviceRequestData(1, kLoopback, Port(), 1) == 0;
    }
    ~ChannelSet() {
        DLL_ZelUnInit(m_app.Path(), 1, "rtu.ini", kLoopback, Port());
        for (int i = 0; i < m_fillers; ++i) DLL_ZelUnInit(m_app.Path(), 3, FillerName(i).c_str(), kLoopback, Port());
    }
    ChannelSet(const ChannelSet&) = delete;
    ChannelSet& operator=(const ChannelSet&) = delete;

    int Count() const { return m_n; }
    int Port() const { return m_listener.Port(); }
    bool Ok() const { return m_ok; }

private:
    static std::string FillerName(int i) {
        char name[32];
        std::snprintf(name, sizeof name, "Filler%04d.ini", i);
        return name;
    }

    int m_n;
    int m_fillers = 0;
    bool m_ok = false;
    AppDir m_app;
    HoldingListener m_listener;
};

// Opening a thousand channels takes a while; the benchmark runs its body
// several times while it sizes the loop, so the set outlives one run.
std::unique_ptr<ChannelSet> g_channels;

ChannelSet& Channels(int n) {
    if (!g_channels || g_channels->Count() != n) {
        g_channels.reset();
        g_channels = std::make_unique<ChannelSet>(n);
    }
    return *g_channels;
}

void BM_ModbusReadout(benchmark::State& state) {
    ChannelSet& set = Channels(static_cast<int>(state.range(0)));
    if (!set.Ok()) {
        state.SkipWithError("channels not open or no reply filed");
        return;
    }
    const int port = set.Port();
    const uint64_t logBefore = LogLines();
    unsigned char data[4];
    for (auto _ : state) {
        if (DLL_ZelModbusDeviceResponseData(1, kLoopback, port, 1, 0, 2, 3, data) != 0) {
            state.SkipWithError("read-out refused");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["log_lines"] = static_cast<double>(LogLines() - logBefore);
}

void BM_YdtReadout(benchmark::State& state) {
    g_channels.reset();  // a full table has no slot for this channel
    AppDir app;
    app.WriteProfile("dme3000.ini", kYdtProfile);
    zelsim::Simulator sim;
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
    if (!sim.Start() || DLL_ZelInit(app.Path(), 3, "dme3000.ini", kLoopback, sim.Port()) != 1) {
        state.SkipWithError("no channel");
        return;
    }
    DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kLoopback, sim.Port(), 1);
    const uint64_t logBefore = LogLines();
    char value[64];
    for (auto _ : state) {
        if (DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kLoopback, sim.Port(), 1, "cmd-UA", value) !=
            0) {
            state.SkipWithError("read-out refused");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["log_lines"] = static_cast<double>(LogLines() - logBefore);
    DLL_ZelUnInit(app.Path(), 3, "dme3000.ini", kLoopback, sim.Port());
}

// What a read-out pays at least when it checks the profile file's stamp on
// every call: one stat of the path.
void BM_StatProfile(benchmark::State& state) {
    AppDir app;
    app.WriteProfile("dme3000.ini", kYdtProfile);
    const std::string path = std::string(app.Path()) + "/config/dme3000.ini";
    struct stat info;
    for (auto _ : state) {
        if (::stat(path.c_str(), &info) != 0) {
            state.SkipWithError("stat failed");
            break;
        }
        benchmark::DoNotOptimize(info);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_ModbusReadout)->ArgName("channels")->Arg(1)->Arg(1000)->MinTime(0.5);
BENCHMARK(BM_YdtReadout)->MinTime(0.5);
BENCHMARK(BM_StatProfile)->MinTime(0.3);

}  // namespace

void ReleaseReadoutChannels() { g_channels.reset(); }

}  // namespace zelbench
