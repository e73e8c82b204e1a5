// Processor time of the library's receive threads: an idle channel, a
// gateway that floods the channel, and a read error that repeats on every
// read. Figures are printed for the note; only bounds that a working
// library cannot come near are asserted. Linux: per-thread times from
// /proc/self/task.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "FaultPlant.h"
#include "support/TestSupport.h"

namespace zel::faults {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// Processor seconds (user + system) of every thread of this process.
std::map<int, double> ThreadSeconds() {
    std::map<int, double> out;
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // Fields from the state on: state is field 3, utime 14, stime 15.
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        out[std::atoi(entry->d_name)] = static_cast<double>(utime + stime) / ticks;
    }
    closedir(dir);
    return out;
}

std::set<int> ThreadIds() {
    std::set<int> ids;
    for (const auto& [id, seconds] : ThreadSeconds()) ids.insert(id);
    return ids;
}

// A gateway that accepts one client and then sends what it is told: nothing,
// a pattern as fast as the client takes it, or a pattern in paced writes.
class Peer {
public:
    Peer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
            listen(m_listen, 4) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("peer listen");
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { Run(); });
        while (m_tid.load() == 0) std::this_thread::sleep_for(Millis(1));
    }
    ~Peer() {
        m_stop = true;
        m_sending = false;
        // Wakes an accept that never got its client, and a blocked send.
        shutdown(m_listen, SHUT_RDWR);
        if (m_client >= 0) shutdown(m_client, SHUT_RDWR);
        m_thread.join();
        if (m_client >= 0) close(m_client);
        close(m_listen);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int Port() const { return m_port; }
    int Tid() const { return m_tid.load(); }
    bool WaitForClient(Millis timeout) const {
        return test::Eventually([&] { return m_accepted.load(); }, static_cast<uint32_t>(timeout.count()), 1);
    }

    // pause 0: as fast as the client reads; else one write per pause.
    void Stream(Bytes chunk, Millis pause) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_chunk = std::move(chunk);
        m_pause = pause;
        m_sending = true;
    }
    void Hold() { m_sending = false; }
    void SendOnce(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_once = bytes;
    }
    long Sent() const { return m_bytes.load(); }
    long Writes() const { return m_writes.load(); }

private:
    void Run() {
        m_tid = ThreadId();
        const int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        m_client = client;
        m_accepted = true;
        while (!m_stop) {
            Bytes out;
            Millis pause(1);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_once.empty()) {
                    out.swap(m_once);
                } else if (m_sending) {
                    out = m_chunk;
                    pause = m_pause;
                }
            }
            if (!out.empty()) {
                const ssize_t n = send(client, out.data(), out.size(), MSG_NOSIGNAL);
                if (n < 0) return;
                m_bytes += n;
                ++m_writes;
            }
            if (out.empty() || pause.count() > 0) std::this_thread::sleep_for(pause);
        }
    }

    int m_listen = -1;
    std::atomic<int> m_client{-1};
    int m_port = 0;
    std::atomic<int> m_tid{0};
    std::atomic<bool> m_accepted{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sending{false};
    std::mutex m_mutex;
    Bytes m_chunk;
    Bytes m_once;
    Millis m_pause{0};
    std::atomic<long> m_bytes{0};
    std::atomic<long> m_writes{0};
    std::thread m_thread;
};

// The library's socket to the peer: the descriptor whose far end is the port.
int LibrarySocketTo(int port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return -1;
    int found = -1;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == port)
            found = fd;
    }
    closedir(dir);
    return found;
}

struct Measure {
    double seconds = 0;  // wall
    double cpu = 0;      // of the threads the library started
    double Share() const { return seconds > 0 ? cpu / seconds : 0; }
};

// Processor time of the threads that appeared since `before`, other than the peer's.
class LibraryThreads {
public:
    explicit LibraryThreads(std::set<int> before) : m_before(std::move(before)) {}
    Measure Over(Millis window, const std::function<void()>& during = {}) const {
        const std::map<int, double> start = ThreadSeconds();
        const auto t0 = SteadyClock::now();
        if (during) during();
        std::this_thread::sleep_for(window);
        const std::map<int, double> end = ThreadSeconds();
        Measure m;
        m.seconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        for (const auto& [id, seconds] : end) {
            if (m_before.count(id) != 0) continue;
            const auto it = start.find(id);
            m.cpu += seconds - (it == start.end() ? 0.0 : it->second);
        }
        return m;
    }

private:
    std::set<int> m_before;
};

Bytes Repeat(const Bytes& pattern, size_t size) {
    Bytes out;
    while (out.size() < size) out.insert(out.end(), pattern.begin(), pattern.end());
    out.resize(size);
    return out;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes RandomBytes(size_t size) {
    std::mt19937 random(12345);
    Bytes out(size);
    for (auto& b : out) b = static_cast<uint8_t>(random());
    return out;
}

// One valid reply of each family, as a device at address 1 sends it.
Bytes ValidReply(Kind kind) {
    switch (kind) {
    case Kind::Ydt: return Text("~210160000000FDB6\r");
    case Kind::Rtu: return test::Hex("01 03 04 00 0A 01 02 5A 60");
    case Kind::Ascii: return Text(":010304000A0102EB\r\n");
    case Kind::Dio: return Text(">0F00\r");
    }
    return {};
}

class NoSpin : public ::testing::Test {
protected:
    void SetUp() override {
        test::InitSockets();
        Plant::WriteProfiles(app);
    }

    test::TempAppDir app;
    test::LogCapture log{DLL_ZelSetLogHandler};
};

TEST_F(NoSpin, IdleChannelsCostNoProcessorTime) {
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::unique_ptr<Channel>> channels;
    for (size_t i = 0; i < 4; ++i) peers.push_back(std::make_unique<Peer>());
    const LibraryThreads library(ThreadIds());
    for (size_t i = 0; i < 4; ++i) {
        channels.push_back(std::make_unique<Channel>(kKinds[i], app.Path(), peers[i]->Port()));
        ASSERT_TRUE(channels.back()->Open());
        ASSERT_TRUE(peers[i]->WaitForClient(Millis(5000)));
    }
    const Measure m = library.Over(Millis(2000));
    std::printf("[ cpu ] 4 idle connected channels: %.3f s of processor in %.2f s (%.1f%% of one core)\n", m.cpu,
                m.seconds, 100 * m.Share());
    // A blocked read costs nothing; a fifth of a core would be a loop.
    EXPECT_LT(m.Share(), 0.2);
    EXPECT_EQ(0u, log.Total()) << log.Sample();
}

struct Flood {
    const char* name;
    std::function<Bytes(Kind)> chunk;
};

const Flood kFloods[] = {
    {"garbage", [](Kind) { return Repeat(zelsim::DefaultGarbage(), 2048); }},
    {"random bytes", [](Kind) { return RandomBytes(2048); }},
    {"valid replies", [](Kind kind) { return Repeat(ValidReply(kind), 2048); }},
};
void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.name; }

// One row per family and flood.
class FloodedChannel : public NoSpin, public ::testing::WithParamInterface<std::tuple<Kind, Flood>> {};

// A gateway that sends without pause: the channel works as fast as the
// bytes come and stays connected; the figures go to the note.
TEST_P(FloodedChannel, KeepsUp) {
    const auto& [kind, flood] = GetParam();
    Peer peer;
    const LibraryThreads library(ThreadIds());
    Channel channel(kind, app.Path(), peer.Port());
    ASSERT_TRUE(channel.Open());
    ASSERT_TRUE(peer.WaitForClient(Millis(5000)));
    log.Clear();

    const long sentBefore = peer.Sent();
    const Measure m = library.Over(Millis(500), [&] { peer.Stream(flood.chunk(kind), Millis(0)); });
    peer.Hold();
    const double mb = static_cast<double>(peer.Sent() - sentBefore) / 1e6;
    // Blocks are at most 2048 bytes: there were at least this many.
    const double minBlocks = mb * 1e6 / 2048;
    std::printf("[ cpu ] %-5s %-13s flood: %7.1f MB in %.2f s, %5.1f%% of one core, %.3f s per MB; "
                "%zu log lines (%.2f per 2048 bytes)\n",
                KindName(kind), flood.name, mb, m.seconds, 100 * m.Share(), mb > 0 ? m.cpu / mb : 0.0, log.Total(),
                minBlocks > 0 ? static_cast<double>(log.Total()) / minBlocks : 0.0);
    EXPECT_EQ(1, channel.Status());
}

INSTANTIATE_TEST_SUITE_P(NoSpin, FloodedChannel, ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kFloods)),
                         [](const ::testing::TestParamInfo<std::tuple<Kind, Flood>>& info) {
                             return test::NameOf(std::string(KindName(std::get<0>(info.param))) + " " +
                                                 std::get<1>(info.param).name);
                         });

class PacedGarbage : public NoSpin, public ::testing::WithParamInterface<Kind> {};

// Paced writes: each reaches the channel as at most a block or two, so the
// count of log lines is bounded by the writes.
TEST_P(PacedGarbage, LogsAtMostOneLinePerBlock) {
    const Kind kind = GetParam();
    Peer peer;
    Channel channel(kind, app.Path(), peer.Port());
    ASSERT_TRUE(channel.Open());
    ASSERT_TRUE(peer.WaitForClient(Millis(5000)));
    log.Clear();
    peer.Stream(Repeat(zelsim::DefaultGarbage(), 300), Millis(2));
    std::this_thread::sleep_for(Millis(500));
    peer.Hold();
    std::this_thread::sleep_for(Millis(50));
    const long writes = peer.Writes();
    const long bytes = peer.Sent();
    std::printf("[ log ] %-5s paced garbage: %ld writes, %ld bytes, %zu log lines\n", KindName(kind), writes, bytes,
                log.Total());
    // A block is a write, part of one, or several: at most one line each.
    EXPECT_LE(static_cast<long>(log.Total()), writes + bytes / 2048 + 2) << log.Sample();
}

INSTANTIATE_TEST_SUITE_P(NoSpin, PacedGarbage, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return test::NameOf(KindName(info.param)); });

// Errors that the receive loop reports with OnConnectionError and then reads
// again. On Linux no network event repeats one (ETIMEDOUT comes once, then
// the end of the stream); EAGAIN does, once the descriptor is non-blocking
// or has a receive time-out, here set from outside as a host could.
struct RepeatingError {
    const char* name;
    std::function<bool(int fd)> provoke;
};

const RepeatingError kErrors[] = {
    {"EAGAIN, non-blocking descriptor",
     [](int fd) {
         const int flags = fcntl(fd, F_GETFL);
         return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
     }},
    {"EAGAIN, receive time-out of 20 ms",
     [](int fd) {
         timeval tv{0, 20000};
         return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
     }},
};
void PrintTo(const RepeatingError& error, std::ostream* out) { *out << error.name; }

class RepeatingReadError : public NoSpin, public ::testing::WithParamInterface<RepeatingError> {};

TEST_P(RepeatingReadError, NeitherBurnsACoreNorFloodsTheLog) {
    const RepeatingError& error = GetParam();
    Peer peer;
    const LibraryThreads library(ThreadIds());
    Channel channel(Kind::Dio, app.Path(), peer.Port());
    ASSERT_TRUE(channel.Open());
    ASSERT_TRUE(peer.WaitForClient(Millis(5000)));
    const int fd = LibrarySocketTo(peer.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(error.provoke(fd));
    log.Clear();
    // The read under way blocks as it began; a byte ends it, and the
    // reads after it fail at once.
    const Measure m = library.Over(Millis(1000), [&] { peer.SendOnce({'x'}); });
    const size_t lines = log.Total();
    std::printf("[ cpu ] read error %-34s %5.1f%% of one core over %.2f s; %zu log lines\n", error.name,
                100 * m.Share(), m.seconds, lines);
    std::printf("%s", log.Sample(3).c_str());
    EXPECT_EQ(0, channel.Status());
    EXPECT_LE(lines, 3u) << log.Sample();
    EXPECT_LT(m.Share(), 0.5);
    // The channel still stops, and comes back.
    EXPECT_EQ(1, channel.Disconnect());
}

INSTANTIATE_TEST_SUITE_P(NoSpin, RepeatingReadError, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<RepeatingError>& info) { return test::NameOf(info.param.name); });

}  // namespace
}  // namespace zel::faults
