/*
 * Gives the benchmarks loopback peers, client sockets and counts of the process. InstantRtuDevice
 * and HoldingListener both listen through ListenLoopback and reply through SendAll, the first from
 * a thread per connection, the second from one poll loop. LibmodbusTcpServer starts a child
 * process instead and learns its port from the child's output; SharedTcpServer keeps such servers
 * in a map until StopTcpServers. The log count is one atomic that CountLine raises once
 * InstallLogCounter has run.
 */
#include "BenchSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "zelvane.h"

namespace zelbench {

namespace {

int ListenLoopback(int backlog, int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the kernel picks a free one at bind; getsockname below reads it back in
    // network byte order.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen on loopback");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Skips names that start with a dot, which drops "." and ".."; -1 means the folder could not be
// opened.
int CountEntries(const char* dir) {
    DIR* d = ::opendir(dir);
    if (!d) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    return n;
}

std::atomic<uint64_t> g_logLines{0};

void ZEL_CALL CountLine(void*, const char*, int, const char*, const char*) { g_logLines.fetch_add(1); }

}  // namespace

InstantRtuDevice::InstantRtuDevice() {
    m_listen = ListenLoopback(64, m_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
}

InstantRtuDevice::~InstantRtuDevice() { Stop(); }

void InstantRtuDevice::AcceptLoop() {
    while (!m_stop.load()) {
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tested under the lock Stop() takes, so a connection accepted during the stop is closed
        // here and gets no thread.
        if (m_stop.load()) {
            ::close(fd);
            return;
        }
        m_clients.push_back(fd);
        m_threads.emplace_back([this, fd] { Serve(fd); });
    }
}

void InstantRtuDevice::Serve(int fd) {
    uint8_t block[2048];
    // Only the count is kept, not the bytes: 20 bytes received give two replies and leave 4 held
    // towards the next request.
    std::size_t held = 0;  // bytes of an incomplete request
    for (;;) {
        const ssize_t n = ::recv(fd, block, sizeof block, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        held += static_cast<std::size_t>(n);
        for (; held >= sizeof kRtuRequest; held -= sizeof kRtuRequest) {
            if (!SendAll(fd, kRtuReply, sizeof kRtuReply)) return;
        }
    }
}

// The exchange lets only the first call do the work. The acceptor is joined before the clients are
// touched, so no connection can be added after them.
void InstantRtuDevice::Stop() {
    if (m_stop.exchange(true)) return;
    ::shutdown(m_listen, SHUT_RDWR);
    m_acceptor.join();
    ::close(m_listen);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Shutdown wakes each Serve() out of recv. The descriptors are closed only after the
        // joins, so no thread can be left using a number the system has given to something else.
        for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
        threads.swap(m_threads);
    }
    for (auto& t : threads) t.join();
    for (int fd : m_clients) ::close(fd);
    m_clients.clear();
}

HoldingListener::HoldingListener() {
    m_listen = ListenLoopback(4096, m_port);
    if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_thread = std::thread([this] { Loop(); });
}

HoldingListener::~HoldingListener() { Stop(); }

void HoldingListener::Loop() {
    // Slot 0 is the wake pipe, slot 1 the listener, and connections start at 2. held runs parallel
    // to fds, so both must grow and shrink together.
    std::vector<pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
    std::vector<std::size_t> held = {0, 0};
    uint8_t block[2048];
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                // A new entry has revents 0, so the loop below passes over it until the next poll.
                fds.push_back({fd, POLLIN, 0});
                held.push_back(0);
                m_open.fetch_add(1);
            }
        }
        for (std::size_t i = 2; i < fds.size();) {
            bool closed = false;
            // Any event leads to recv, hang-ups and errors included; its result then tells whether
            // the connection is over.
            if (fds[i].revents) {
                const ssize_t n = ::recv(fds[i].fd, block, sizeof block, 0);
                if (n <= 0) {
                    closed = true;
                } else {
                    held[i] += static_cast<std::size_t>(n);
                    for (; held[i] >= sizeof kRtuRequest; held[i] -= sizeof kRtuRequest) {
                        SendAll(fds[i].fd, kRtuReply, sizeof kRtuReply);
                    }
                }
            }
            if (closed) {
                ::close(fds[i].fd);
                // The last entry fills the gap and i stays put, so the moved connection is still
                // looked at in this round.
                fds[i] = fds.back();
                fds.pop_back();
                held[i] = held.back();
                held.pop_back();
                m_open.fetch_sub(1);
            } else {
                ++i;
            }
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) ::close(fds[i].fd);
    m_open.store(0);
}

bool HoldingListener::WaitForOpen(int n, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The count is read before the clock, so a match wins even when the deadline has passed.
    while (m_open.load() != n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void HoldingListener::Stop() {
    if (!m_thread.joinable()) return;
    const char wake = 1;
    (void)!::write(m_wake[1], &wake, 1);
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

LibmodbusTcpServer::LibmodbusTcpServer(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZEL_BENCH_TCP_SERVER, "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    // These pointers lead into argv's strings, so argv must not change until the spawn is done.
    for (auto& arg : argv) cargs.push_back(arg.data());
    cargs.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]), ::close(in[1]);
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the copies, so of the two pipes the child keeps just its
    // standard input and output.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    m_stdin = in[1];
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    m_pid = pid;
    // "READY <port>", within a generous time for a loaded machine.
    std::string line;
    char c = 0;
    // The 10 seconds apply to each byte, not to the whole line. Reading also ends when the child
    // exits, since the parent has closed its own write end.
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1) line += c;
    ::close(out[0]);
    if (std::sscanf(line.c_str(), "READY %d", &m_port) != 1) {
        // A constructor that throws gets no destructor call, so the child is stopped here.
        Stop();
        throw std::runtime_error(argv[0] + " did not start");
    }
}

LibmodbusTcpServer::~LibmodbusTcpServer() { Stop(); }

void LibmodbusTcpServer::Stop() {
    if (m_stdin >= 0) ::close(m_stdin);
    m_stdin = -1;
    // The guard matters: kill with -1 would signal every process this user may signal. waitpid
    // then reaps the child, so no zombie remains.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

namespace {
std::map<std::vector<std::string>, std::unique_ptr<LibmodbusTcpServer>> g_tcpServers;
}

LibmodbusTcpServer& SharedTcpServer(const std::vector<std::string>& args) {
    // The lookup inserts an empty pointer first; if the constructor throws, it stays empty and the
    // next call tries again. The order of the arguments is part of the key.
    auto& server = g_tcpServers[args];
    if (!server) server = std::make_unique<LibmodbusTcpServer>(args);
    return *server;
}

// Ends every child and leaves references from SharedTcpServer dangling, so it belongs after the
// last benchmark.
void StopTcpServers() { g_tcpServers.clear(); }

int ConnectLoopback(int port, bool noDelay) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (noDelay) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void CloseSocket(int fd) {
    if (fd >= 0) ::close(fd);
}

bool SendAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished peer
        // into a false return instead of a SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RecvExactly(int fd, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(fd, p, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // A peer that closes early also gives false, and the buffer may then be partly filled.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ProcessCounts CountProcess() {
    ProcessCounts counts;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The 6 skips "VmRSS:"; strtol passes the blanks and stops at the unit, so "VmRSS:  5120
        // kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) counts.rssKib = std::strtol(line.c_str() + 6, nullptr, 10);
    }
    counts.threads = CountEntries("/proc/self/task");
    // Less the descriptor that reads the folder.
    counts.descriptors = CountEntries("/proc/self/fd") - 1;
    return counts;
}

void InstallLogCounter() { DLL_ZelSetLogHandler(&CountLine, nullptr); }

uint64_t LogLines() { return g_logLines.load(); }

}  // namespace zelbench
