// What a plant costs: one scan of eight Modbus RTU meters and eight DCON
// modules behind one gateway port, a 9600 baud RS-485 line (zelsim's line
// pacing), through the library's exports beside a plain blocking client that
// knows every reply's length. Once healthy, once with meter 8 and module 8
// silent, where each of their requests costs the 2000 ms reply wait.
//
// The library polls through two channels on the one port, an RTU channel
// (device type 1) and a DCON channel (type 3, "icpdas.ini"): a host opens one
// per device type, and the gateway's line takes their requests one at a
// time. The plain client uses one connection for both families.
//
// The Modbus TCP plant: the eight meters as unit ids 1 to 8 of one libmodbus
// Modbus TCP server (no serial line: it answers at once), scanned by the
// library through a type 4 channel and by libmodbus's own client, the same
// requests in the same order.
#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "tools/zelsim/Simulator.h"
#include "tools/zelsim/Wire.h"
#include "zelvane.h"

namespace zelbench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaud = 9600;
constexpr int kMeters = 8;
constexpr int kModules = 8;
constexpr int kRegisters = 8;        // per block
constexpr int kReplyWaitMs = 2000;  // the library's, and the plain client's

enum class Health { Healthy, OneOff };

// Four blocks a meter: live holding and input registers, and two spare
// holding blocks that read all zero, so that their replies are alike. Each
// live block has its own function code, which is what a read-out can reach
// (the RTU read-out finds the last request of its function code).
struct Block {
    uint8_t funcCode;
    uint16_t start;
    bool live;
};
constexpr Block kBlocks[] = {{3, 0, true}, {4, 0, true}, {3, 200, false}, {3, 300, false}};
constexpr int kBlockCount = static_cast<int>(std::size(kBlocks));

std::string MeterProfile() {
    std::string text = "[request]\nrequest_count=" + std::to_string(kBlockCount) + "\n";
    for (int i = 0; i < kBlockCount; ++i) {
        text += "[request" + std::to_string(i + 1) + "]\nfunccode=" + std::to_string(kBlocks[i].funcCode) +
                "\nstartaddr=" + std::to_string(kBlocks[i].start) + "\nregnum=" + std::to_string(kRegisters) + "\n";
    }
    return text;
}
// The DCON codec reads nothing from its profile.
const char* const kDconProfile = "[request]\nrequest_count=0\n";

// Distinct for every meter, block and register, so a misfiled reply shows.
uint16_t MeterValue(int meter, int block, int reg) {
    return static_cast<uint16_t>(1000 * (block + 1) + 10 * meter + reg);
}

bool Silent(Health health, int address) { return health == Health::OneOff && address == 8; }

// The plant as a devices file, as the zelsim program would read it.
std::string DevicesText(Health health) {
    std::string text = "[gateway]\nbaud = " + std::to_string(kBaud) + "\n";
    for (int m = 1; m <= kMeters; ++m) {
        text += "[rtu " + std::to_string(m) + "]\n";
        for (int b = 0; b < 2; ++b) {
            text += (b == 0 ? "holding.0 = " : "input.0 = ");
            for (int r = 0; r < kRegisters; ++r) text += (r ? ", " : "") + std::to_string(MeterValue(m, b, r));
            text += "\n";
        }
        if (Silent(health, m)) text += "silent = 1\n";
    }
    for (int d = 1; d <= kModules; ++d) {
        text += "[dio " + std::to_string(d) + "]\nstatus = 0000\n";
        if (Silent(health, d)) text += "silent = 1\n";
    }
    return text;
}

class Plant {
public:
    explicit Plant(Health health) {
        zelsim::Description d;
        std::string error;
        if (!zelsim::Description::Parse(DevicesText(health), d, error)) {
            m_error = "plant: " + error;
            return;
        }
        m_sim.SetDescription(d);
        m_sim.SetRecordLimit(256);
        if (!m_sim.Start()) m_error = "plant: " + m_sim.LastError();
    }
    const std::string& Error() const { return m_error; }
    int Port() const { return m_sim.Port(); }

private:
    zelsim::Simulator m_sim;
    std::string m_error;
};

std::vector<uint8_t> MeterRequest(int meter, const Block& block) {
    return zelsim::wire::RtuFrame(meter, {block.funcCode, static_cast<uint8_t>(block.start >> 8),
                                          static_cast<uint8_t>(block.start & 0xFF), 0, kRegisters});
}

std::vector<uint8_t> BlockData(int meter, int block) {
    std::vector<uint8_t> data;
    for (int r = 0; r < kRegisters; ++r) {
        const uint16_t v = kBlocks[block].live ? MeterValue(meter, block, r) : 0;
        data.push_back(static_cast<uint8_t>(v >> 8));
        data.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return data;
}

std::vector<uint8_t> MeterReply(int meter, int block) {
    std::vector<uint8_t> pdu = {kBlocks[block].funcCode, 2 * kRegisters};
    const std::vector<uint8_t> data = BlockData(meter, block);
    pdu.insert(pdu.end(), data.begin(), data.end());
    return zelsim::wire::RtuFrame(meter, pdu);
}

std::vector<uint8_t> ModuleRequest(int module) {
    char text[16];
    std::snprintf(text, sizeof text, "@%02d\r", module % 100);
    return std::vector<uint8_t>(text, text + std::strlen(text));
}

constexpr std::size_t kMeterReplySize = 5 + 2 * kRegisters;  // address, code, count, data, CRC
constexpr std::size_t kModuleReplySize = 6;                  // ">0000" CR

// Read-outs that can hold the plant's values: each live block of a meter
// and the status of a module, of the devices that answer.
int ExpectedReadouts(Health health) {
    int n = 0;
    for (int m = 1; m <= kMeters; ++m)
        for (const Block& b : kBlocks) n += b.live && !Silent(health, m) ? 1 : 0;
    for (int d = 1; d <= kModules; ++d) n += Silent(health, d) ? 0 : 1;
    return n;
}

// The least a scan can take: every answered exchange's bytes at the baud
// rate, and the reply wait of every request that gets no answer (its own
// bytes cross within the wait).
double LineSeconds(Health health) {
    double bytes = 0, waits = 0;
    for (int m = 1; m <= kMeters; ++m) {
        for (const Block& b : kBlocks) {
            if (Silent(health, m))
                waits += kReplyWaitMs / 1000.0;
            else
                bytes += static_cast<double>(MeterRequest(m, b).size() + kMeterReplySize);
        }
    }
    for (int d = 1; d <= kModules; ++d) {
        if (Silent(health, d))
            waits += kReplyWaitMs / 1000.0;
        else
            bytes += static_cast<double>(ModuleRequest(d).size() + kModuleReplySize);
    }
    return bytes * 10 / kBaud + waits;
}

// Until size bytes have come or the deadline has passed; how many came.
std::size_t RecvUntil(int fd, uint8_t* data, std::size_t size, Clock::time_point deadline) {
    std::size_t got = 0;
    while (got < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        const ssize_t n = ::recv(fd, data + got, size - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// One request, then its reply of known length or the reply wait in vain.
bool PlainAsk(int fd, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply, std::size_t size) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kReplyWaitMs);
    reply.assign(size, 0);
    if (!SendAll(fd, request.data(), request.size())) return false;
    return RecvUntil(fd, reply.data(), size, deadline) == size;
}

// A host opens its channels once and scans for months: the figure is the
// scan after the first, which is reported beside it, with the read-outs of
// the measured scan that held the plant's values. scan() returns those.
template <class Scan>
void MeasureScans(benchmark::State& state, Health health, Scan scan) {
    for (auto _ : state) {
        const uint64_t logBefore = LogLines();
        int good = 0;
        auto timed = [&] {
            const Clock::time_point start = Clock::now();
            good = scan();
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        const double first = timed();
        const double seconds = timed();
        state.SetIterationTime(seconds);
        state.counters["first_scan_s"] = first;
        state.counters["scan_s"] = seconds;
        state.counters["line_s"] = LineSeconds(health);
        state.counters["readouts_ok"] = good;
        state.counters["readouts_expected"] = ExpectedReadouts(health);
        state.counters["log_lines"] = static_cast<double>(LogLines() - logBefore);
    }
}

void BM_PlantPlain(benchmark::State& state, Health health) {
    Plant plant(health);
    if (!plant.Error().empty()) {
        state.SkipWithError(plant.Error().c_str());
        return;
    }
    const int fd = ConnectLoopback(plant.Port(), false);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<uint8_t> reply;
    MeasureScans(state, health, [&] {
        int good = 0;
        for (int m = 1; m <= kMeters; ++m) {
            for (int b = 0; b < kBlockCount; ++b) {
                const bool answered = PlainAsk(fd, MeterRequest(m, kBlocks[b]), reply, kMeterReplySize);
                if (answered && kBlocks[b].live && reply == MeterReply(m, b)) ++good;
            }
        }
        for (int d = 1; d <= kModules; ++d) {
            if (PlainAsk(fd, ModuleRequest(d), reply, kModuleReplySize) &&
                std::memcmp(reply.data(), ">0000\r", kModuleReplySize) == 0)
                ++good;
        }
        return good;
    });
    CloseSocket(fd);
}

// One scan of the meters through a Modbus channel of the library: a poll of
// each meter, then the read-outs of its live blocks; those that held the
// plant's values.
int ZelvaneMeterScan(int type, int port) {
    int good = 0;
    for (int m = 1; m <= kMeters; ++m) {
        DLL_ZelModbusDeviceRequestData(type, kLoopback, port, m);
        for (int b = 0; b < kBlockCount; ++b) {
            if (!kBlocks[b].live) continue;
            unsigned char data[2 * kRegisters] = {};
            if (DLL_ZelModbusDeviceResponseData(type, kLoopback, port, m, 0, kRegisters, kBlocks[b].funcCode, data) ==
                    0 &&
                BlockData(m, b) == std::vector<uint8_t>(data, data + sizeof data))
                ++good;
        }
    }
    return good;
}

void BM_PlantZelvane(benchmark::State& state, Health health) {
    Plant plant(health);
    if (!plant.Error().empty()) {
        state.SkipWithError(plant.Error().c_str());
        return;
    }
    AppDir app;
    app.WriteProfile("meter.ini", MeterProfile());
    app.WriteProfile("icpdas.ini", kDconProfile);
    const int port = plant.Port();
    const bool rtu = DLL_ZelInit(app.Path(), 1, "meter.ini", kLoopback, port) == 1;
    const bool dcon = DLL_ZelInit(app.Path(), 3, "icpdas.ini", kLoopback, port) == 1;
    if (!rtu || !dcon) {
        state.SkipWithError("DLL_ZelInit failed");
    } else {
        MeasureScans(state, health, [&] {
            int good = ZelvaneMeterScan(1, port);
            for (int d = 1; d <= kModules; ++d) {
                DLL_ZelMostDeviceRequestData(3, "icpdas.ini", kLoopback, port, d);
                char value[64] = {};
                if (DLL_ZelMostDeviceResponseData(app.Path(), 3, "icpdas.ini", kLoopback, port, d, "", value) == 0 &&
                    std::strcmp(value, "0000") == 0)
                    ++good;
            }
            return good;
        });
    }
    if (dcon) DLL_ZelUnInit(app.Path(), 3, "icpdas.ini", kLoopback, port);
    if (rtu) DLL_ZelUnInit(app.Path(), 1, "meter.ini", kLoopback, port);
}

// The meters as units of the libmodbus server: each block's registers, the
// spare ones zero.
std::vector<std::string> TcpPlantMap() {
    std::vector<std::string> args;
    for (int m = 1; m <= kMeters; ++m) {
        args.push_back("--unit");
        args.push_back(std::to_string(m));
        for (int b = 0; b < kBlockCount; ++b) {
            std::string values = std::to_string(kBlocks[b].start) + "=";
            for (int r = 0; r < kRegisters; ++r)
                values += (r ? "," : "") + std::to_string(kBlocks[b].live ? MeterValue(m, b, r) : 0);
            args.push_back(kBlocks[b].funcCode == 3 ? "--holding" : "--input");
            args.push_back(values);
        }
    }
    return args;
}

// Scans of the Modbus TCP plant, many to a figure: a scan is some 32 round
// trips on loopback. readouts_ok counts those of the last scan.
template <class Scan>
void MeasureTcpScans(benchmark::State& state, Scan scan) {
    const uint64_t logBefore = LogLines();
    int good = 0;
    for (auto _ : state) good = scan();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["readouts_ok"] = good;
    state.counters["readouts_expected"] = ExpectedReadouts(Health::Healthy) - kModules;
    state.counters["log_lines"] = static_cast<double>(LogLines() - logBefore);
}

void BM_PlantTcpLibmodbus(benchmark::State& state) {
    modbus_t* client = modbus_new_tcp(kLoopback, SharedTcpServer(TcpPlantMap()).Port());
    if (modbus_connect(client) != 0) {
        state.SkipWithError("modbus_connect failed");
    } else {
        MeasureTcpScans(state, [&] {
            int good = 0;
            uint16_t regs[kRegisters];
            for (int m = 1; m <= kMeters; ++m) {
                modbus_set_slave(client, m);
                for (int b = 0; b < kBlockCount; ++b) {
                    const Block& block = kBlocks[b];
                    const int n = block.funcCode == 3 ? modbus_read_registers(client, block.start, kRegisters, regs)
                                                      : modbus_read_input_registers(client, block.start, kRegisters, regs);
                    if (n != kRegisters || !block.live) continue;
                    std::vector<uint8_t> data;
                    for (uint16_t v : regs) {
                        data.push_back(static_cast<uint8_t>(v >> 8));
                        data.push_back(static_cast<uint8_t>(v & 0xFF));
                    }
                    if (data == BlockData(m, b)) ++good;
                }
            }
            return good;
        });
    }
    modbus_close(client);
    modbus_free(client);
}

void BM_PlantTcpZelvane(benchmark::State& state) {
    const int port = SharedTcpServer(TcpPlantMap()).Port();
    AppDir app;
    app.WriteProfile("meter.ini", MeterProfile());
    if (DLL_ZelInit(app.Path(), 4, "meter.ini", kLoopback, port) != 1) {
        state.SkipWithError("DLL_ZelInit failed");
        return;
    }
    MeasureTcpScans(state, [&] { return ZelvaneMeterScan(4, port); });
    DLL_ZelUnInit(app.Path(), 4, "meter.ini", kLoopback, port);
}

BENCHMARK(BM_PlantTcpLibmodbus)->UseRealTime();
BENCHMARK(BM_PlantTcpZelvane)->UseRealTime();

// Two scans each (the first after the connect, then the one measured), plain
// first, as run-bench interleaves them round by round.
BENCHMARK_CAPTURE(BM_PlantPlain, healthy, Health::Healthy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PlantZelvane, healthy, Health::Healthy)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PlantPlain, one_off, Health::OneOff)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PlantZelvane, one_off, Health::OneOff)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zelbench
