// Peers and process counters for the benchmarks: loopback devices that
// answer at once, temporary application folders, /proc read-outs.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ExampleProfiles.h"
#include "support/TempAppDir.h"

namespace zelbench {

constexpr const char* kLoopback = "127.0.0.1";

// The road of one poll: address 1, function 3, registers 0 and 1.
constexpr uint8_t kRtuRequest[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B};
constexpr uint8_t kRtuReply[9] = {0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02, 0x5A, 0x60};

constexpr const char* kRtuProfile =
    "[request]\nrequest_count=1\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n";

// The tests' temporary application folder, with its "config" folder.
using AppDir = zel::test::TempAppDir;

// An RTU device behind a gateway with no serial line: every 8 bytes that
// arrive are answered with kRtuReply at once. One blocking thread per
// connection, the quickest way for a thread to see a request.
class InstantRtuDevice {
public:
    InstantRtuDevice();
    ~InstantRtuDevice();  // Stop()
    InstantRtuDevice(const InstantRtuDevice&) = delete;
    InstantRtuDevice& operator=(const InstantRtuDevice&) = delete;

    int Port() const { return m_port; }
    void Stop();

private:
    void AcceptLoop();
    void Serve(int fd);

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<int> m_clients;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

// Accepts and holds many connections in one thread; answers every 8 bytes
// with kRtuReply like InstantRtuDevice. For the channel-count benchmarks,
// where a thread per connection would blur the process's own counts.
class HoldingListener {
public:
    HoldingListener();
    ~HoldingListener();  // Stop()
    HoldingListener(const HoldingListener&) = delete;
    HoldingListener& operator=(const HoldingListener&) = delete;

    int Port() const { return m_port; }
    int Open() const { return m_open.load(); }
    // True once exactly n connections are open, within timeoutMs.
    bool WaitForOpen(int n, int timeoutMs) const;
    void Stop();

private:
    void Loop();

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_open{0};
    std::thread m_thread;
};

// tcp_server, the libmodbus Modbus TCP server of the peer tests, as a child
// process listening on 127.0.0.1 with the given arguments (register maps).
// It ends with this object, or with the bench (its standard input closes).
class LibmodbusTcpServer {
public:
    explicit LibmodbusTcpServer(const std::vector<std::string>& args);  // throws
    ~LibmodbusTcpServer();
    LibmodbusTcpServer(const LibmodbusTcpServer&) = delete;
    LibmodbusTcpServer& operator=(const LibmodbusTcpServer&) = delete;

    int Port() const { return m_port; }

private:
    void Stop();

    int m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

// The server for these arguments, started at its first use and kept, so
// that every contender of one run of the bench meets the same process.
LibmodbusTcpServer& SharedTcpServer(const std::vector<std::string>& args);
void StopTcpServers();

// A blocking TCP client socket connected to 127.0.0.1:port; -1 on failure.
int ConnectLoopback(int port, bool noDelay);
void CloseSocket(int fd);
bool SendAll(int fd, const void* data, std::size_t size);
bool RecvExactly(int fd, void* data, std::size_t size);

struct ProcessCounts {
    long rssKib = 0;
    int threads = 0;
    int descriptors = 0;
};
ProcessCounts CountProcess();

// Counts the library's log lines; a figure taken while it logs is suspect.
void InstallLogCounter();
uint64_t LogLines();

}  // namespace zelbench
