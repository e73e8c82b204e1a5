// Poll round trips on loopback: the library's Modbus RTU poll beside a plain
// blocking client of the same frames and beside libmodbus's TCP client and
// server; and the library's Modbus TCP poll beside libmodbus's client, both
// against one libmodbus server process.
#include <arpa/inet.h>
#include <dirent.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "platform/event.h"
#include "tools/zelsim/Simulator.h"
#include "zelvane.h"

namespace zelbench {
namespace {

enum class Device { Instant, Simulator, LibmodbusTcp };

// The registers of the poll, 10 and 258, for any unit id.
const std::vector<std::string> kTcpServerMap = {"--holding", "0=10,258"};

// The device at the far end of a poll, any one: an RTU device behind a
// gateway, or the libmodbus Modbus TCP server that the run shares.
class RtuPeer {
public:
    explicit RtuPeer(Device device) {
        if (device == Device::Instant) {
            m_instant = std::make_unique<InstantRtuDevice>();
        } else if (device == Device::Simulator) {
            m_sim = std::make_unique<zelsim::Simulator>();
            m_sim->AddModbusRtu(1).Holding(0, {0x000A, 0x0102});
            m_sim->SetRecordLimit(16);
            if (!m_sim->Start()) std::abort();
        } else {
            m_tcpPort = SharedTcpServer(kTcpServerMap).Port();
        }
    }
    int Port() const { return m_instant ? m_instant->Port() : m_sim ? m_sim->Port() : m_tcpPort; }
    // The device type of the channel that polls it: Modbus RTU or Modbus TCP.
    int Type() const { return m_tcpPort ? 4 : 1; }

private:
    std::unique_ptr<InstantRtuDevice> m_instant;
    std::unique_ptr<zelsim::Simulator> m_sim;
    int m_tcpPort = 0;
};

int PortOf(const sockaddr_in& addr) { return ntohs(addr.sin_port); }

// The library's socket to the device: ours by peer port, not the device's
// accepted end (whose own port is the device's).
int FindClientSocket(int devicePort) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
        sockaddr_in peer{}, self{};
        socklen_t len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
        len = sizeof self;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) continue;
        if (PortOf(peer) == devicePort && PortOf(self) != devicePort) found = fd;
    }
    ::closedir(dir);
    return found;
}

// Polls that ran into the reply wait instead of ending with the reply.
class SlowPolls {
public:
    template <typename F>
    void Time(F&& poll) {
        const auto start = std::chrono::steady_clock::now();
        poll();
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100)) ++m_count;
    }
    int Count() const { return m_count; }

private:
    int m_count = 0;
};

void Finish(benchmark::State& state, const SlowPolls& slow, uint64_t logBefore) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["slow_polls"] = slow.Count();
    state.counters["log_lines"] = static_cast<double>(LogLines() - logBefore);
}

void BM_PollZelvane(benchmark::State& state, Device device, bool noDelay) {
    AppDir app;
    app.WriteProfile("rtu.ini", kRtuProfile);
    RtuPeer peer(device);
    const int port = peer.Port();
    const int type = peer.Type();
    if (DLL_ZelInit(app.Path(), type, "rtu.ini", kLoopback, port) != 1) {
        state.SkipWithError("DLL_ZelInit failed");
        return;
    }
    if (noDelay) {
        const int fd = FindClientSocket(port);
        const int one = 1;
        if (fd < 0 || ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            state.SkipWithError("no socket to set TCP_NODELAY on");
            DLL_ZelUnInit(app.Path(), type, "rtu.ini", kLoopback, port);
            return;
        }
    }
    const uint64_t logBefore = LogLines();
    SlowPolls slow;
    for (auto _ : state) {
        slow.Time([&] {
            if (DLL_ZelModbusDeviceRequestData(type, kLoopback, port, 1) != 0) state.SkipWithError("poll failed");
        });
    }
    unsigned char data[4] = {};
    if (DLL_ZelModbusDeviceResponseData(type, kLoopback, port, 1, 0, 2, 3, data) != 0 || data[1] != 0x0A)
        state.SkipWithError("no reply filed");
    Finish(state, slow, logBefore);
    DLL_ZelUnInit(app.Path(), type, "rtu.ini", kLoopback, port);
}

void BM_PollPlain(benchmark::State& state, Device device, bool noDelay) {
    RtuPeer peer(device);
    const int fd = ConnectLoopback(peer.Port(), noDelay);
    if (fd < 0) {
        state.SkipWithError("connect failed");
        return;
    }
    SlowPolls slow;
    uint8_t reply[sizeof kRtuReply];
    for (auto _ : state) {
        slow.Time([&] {
            if (!SendAll(fd, kRtuRequest, sizeof kRtuRequest) || !RecvExactly(fd, reply, sizeof reply))
                state.SkipWithError("round trip failed");
        });
    }
    Finish(state, slow, LogLines());
    CloseSocket(fd);
}

// The library's pattern with nothing else: a receive thread reads the reply
// and signals the platform's event, the polling thread waits for it. What
// separates this from the plain client is the wake-up between two threads.
void BM_PollRelay(benchmark::State& state) {
    RtuPeer peer(Device::Instant);
    const int fd = ConnectLoopback(peer.Port(), false);
    zel::Event* reply = zel::EventCreate(true);
    if (fd < 0 || !reply) {
        state.SkipWithError("connect failed");
        return;
    }
    std::thread receiver([&] {
        uint8_t block[2048];
        std::size_t held = 0;
        for (;;) {
            const ssize_t n = ::recv(fd, block, sizeof block, 0);
            if (n <= 0) return;
            held += static_cast<std::size_t>(n);
            if (held >= sizeof kRtuReply) {
                held = 0;
                zel::EventSet(reply);
            }
        }
    });
    SlowPolls slow;
    for (auto _ : state) {
        slow.Time([&] {
            zel::EventReset(reply);
            if (!SendAll(fd, kRtuRequest, sizeof kRtuRequest)) state.SkipWithError("send failed");
            if (zel::EventWait(reply, 2000) != zel::WaitResult::Signalled) zel::EventSet(reply);
        });
    }
    Finish(state, slow, LogLines());
    ::shutdown(fd, SHUT_RDWR);
    receiver.join();
    CloseSocket(fd);
    zel::EventClose(reply);
}

// Two threads handing a turn back and forth through two platform events:
// one round is two wake-ups, with no socket in between.
void BM_EventPingPong(benchmark::State& state) {
    zel::Event* ping = zel::EventCreate(false);
    zel::Event* pong = zel::EventCreate(false);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        for (;;) {
            zel::EventWait(ping, zel::kWaitInfinite);
            zel::EventReset(ping);
            if (stop.load()) return;
            zel::EventSet(pong);
        }
    });
    for (auto _ : state) {
        zel::EventSet(ping);
        zel::EventWait(pong, zel::kWaitInfinite);
        zel::EventReset(pong);
    }
    stop.store(true);
    zel::EventSet(ping);
    other.join();
    zel::EventClose(ping);
    zel::EventClose(pong);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// libmodbus's client as it comes (it sets TCP_NODELAY), reading the poll's
// two registers of unit 1 from the server at port.
void LibmodbusPolls(benchmark::State& state, int port) {
    modbus_t* client = modbus_new_tcp(kLoopback, port);
    modbus_set_slave(client, 1);
    if (modbus_connect(client) != 0) {
        state.SkipWithError("modbus_connect failed");
    } else {
        SlowPolls slow;
        uint16_t registers[2] = {};
        for (auto _ : state) {
            slow.Time([&] {
                if (modbus_read_registers(client, 0, 2, registers) != 2) state.SkipWithError("read failed");
            });
        }
        if (registers[1] != 0x0102) state.SkipWithError("wrong registers");
        Finish(state, slow, LogLines());
    }
    modbus_close(client);
    modbus_free(client);
}

// libmodbus at both ends, the server a thread of the bench.
void BM_PollLibmodbus(benchmark::State& state) {
    modbus_t* server = modbus_new_tcp(kLoopback, 0);
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, 16, 0);
    mapping->tab_registers[0] = 0x000A;
    mapping->tab_registers[1] = 0x0102;
    const int listenFd = modbus_tcp_listen(server, 1);
    if (listenFd < 0) {
        state.SkipWithError("modbus_tcp_listen failed");
        modbus_free(server);
        modbus_mapping_free(mapping);
        return;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread serving([&] {
        int fd = listenFd;
        if (modbus_tcp_accept(server, &fd) < 0) return;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        for (;;) {
            const int rc = modbus_receive(server, query);
            if (rc > 0) {
                modbus_reply(server, query, rc, mapping);
            } else if (rc == -1) {
                break;
            }
        }
    });

    LibmodbusPolls(state, PortOf(addr));
    // Unblocks an accept that never got its client.
    ::shutdown(listenFd, SHUT_RDWR);
    serving.join();
    modbus_close(server);
    ::close(listenFd);
    modbus_free(server);
    modbus_mapping_free(mapping);
}

// Contenders that are compared run next to each other, so that a load that
// comes and goes on the machine falls on both alike.
BENCHMARK_CAPTURE(BM_PollPlain, instant, Device::Instant, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_PollZelvane, instant, Device::Instant, false)->UseRealTime();
BENCHMARK(BM_PollLibmodbus)->UseRealTime();
BENCHMARK(BM_PollRelay)->UseRealTime();
BENCHMARK_CAPTURE(BM_PollPlain, zelsim, Device::Simulator, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_PollZelvane, zelsim, Device::Simulator, false)->UseRealTime();
BENCHMARK_CAPTURE(BM_PollPlain, instant_nodelay, Device::Instant, true)->UseRealTime();
BENCHMARK_CAPTURE(BM_PollZelvane, instant_nodelay, Device::Instant, true)->UseRealTime();
BENCHMARK(BM_EventPingPong)->UseRealTime();
// Modbus TCP: the same server process for both.
void BM_PollTcpLibmodbus(benchmark::State& state) { LibmodbusPolls(state, SharedTcpServer(kTcpServerMap).Port()); }
BENCHMARK(BM_PollTcpLibmodbus)->UseRealTime();
BENCHMARK_CAPTURE(BM_PollZelvane, libmodbus_tcp, Device::LibmodbusTcp, false)->UseRealTime();

}  // namespace
}  // namespace zelbench
