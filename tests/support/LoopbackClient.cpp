/*
 * Drives one end of a loopback TCP connection with blocking calls and deadlines. Every receive
 * goes through ReceiveSome, which waits for the socket, appends to m_received and records how the
 * stream ended; the public readers loop over it and then hand bytes out through Take. Connect
 * starts with all of that state cleared, while Close leaves received bytes and the recorded end in
 * place. The listener binds to a port of the system's choice and wraps accepted sockets in
 * clients.
 */
#include "support/LoopbackClient.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/TestSupport.h"

namespace zel::test {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr std::size_t kChunk = 4096;

uint32_t MsLeft(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // A deadline already past gives a negative difference, which would turn into a huge wait if
    // cast to unsigned.
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool LoopbackRecord(int port, unsigned char* record, int* len) {
    return SockResolveFirst("127.0.0.1", std::to_string(port).c_str(), kAfInet, record, len);
}

}  // namespace

// High byte first: 0x1F, 0x90 gives 31 * 256 + 144 = 8080.
int PortOfRecord(const unsigned char* record) { return (record[2] << 8) | record[3]; }

// The member initializers have already set m_socket to invalid, so the Close inside the assignment
// finds nothing to close.
LoopbackClient::LoopbackClient(LoopbackClient&& other) noexcept { *this = std::move(other); }

LoopbackClient& LoopbackClient::operator=(LoopbackClient&& other) noexcept {
    if (this != &other) {
        Close();
        m_socket = other.m_socket;
        m_received = std::move(other.m_received);
        m_reads = other.m_reads;
        m_ended = other.m_ended;
        m_closeError = other.m_closeError;
        // Ownership moves: with the handle left in both objects, the second destructor would close
        // it again.
        other.m_socket = kInvalidSocket;
        other.m_received.clear();
    }
    return *this;
}

bool LoopbackClient::Connect(int port, uint32_t retryMs) {
    Close();
    m_received.clear();
    m_reads = 0;
    m_ended = false;
    m_closeError = 0;
    InitSockets();
    unsigned char record[kSockAddrStorageSize] = {};
    int len = 0;
    if (!LoopbackRecord(port, record, &len)) return false;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(retryMs);
    for (;;) {
        // A fresh socket for each try, as one whose connect failed cannot be relied on for
        // another.
        const SocketFd s = SockCreate(kAfInet, kSockStream);
        if (s == kInvalidSocket) return false;
        if (SockConnect(s, record, len) == 0) {
            // Each small write leaves at once, so that pieces stay pieces.
            SockSetNoDelay(s);
            m_socket = s;
            return true;
        }
        SockClose(s);
        // Checked after the attempt, so a retryMs of 0 still makes one try.
        if (SteadyClock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool LoopbackClient::Send(const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A send may take only part of the bytes; the loop goes on from the first one not taken.
        const int n = SockSend(m_socket, bytes.data() + at, static_cast<int>(bytes.size() - at));
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    // For empty input the loop never runs, and the result only tells whether a socket is held.
    return IsOpen();
}

bool LoopbackClient::ReceiveSome(std::size_t max, uint32_t timeoutMs) {
    if (!IsOpen() || m_ended || WaitReadable(m_socket, timeoutMs) <= 0) return false;
    uint8_t chunk[kChunk];
    const int n = SockRecv(m_socket, chunk, static_cast<int>(std::min(max, sizeof(chunk))));
    if (n <= 0) {
        m_ended = true;
        m_closeError = n < 0 ? LastSocketError() : 0;
        // The end counts as an event, so this returns true without data; the next call sees
        // m_ended and returns false, which stops the callers' loops.
        return true;
    }
    m_received.insert(m_received.end(), chunk, chunk + n);
    ++m_reads;
    return true;
}

LoopbackClient::Bytes LoopbackClient::Take(std::size_t n) {
    const std::size_t take = std::min(n, m_received.size());
    Bytes out(m_received.begin(), m_received.begin() + static_cast<long>(take));
    m_received.erase(m_received.begin(), m_received.begin() + static_cast<long>(take));
    return out;
}

LoopbackClient::Bytes LoopbackClient::Read(std::size_t n, uint32_t timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    // Asks only for what is still lacking, so that later bytes stay in the system. With 3 of 10
    // bytes buffered it asks for 7.
    while (m_received.size() < n && ReceiveSome(n - m_received.size(), MsLeft(deadline))) {
    }
    return Take(n);
}

LoopbackClient::Bytes LoopbackClient::TakeAll() {
    // A time-out of 0 makes each pass a mere check, and the loop stops at the first one that finds
    // nothing.
    while (ReceiveSome(kChunk, 0)) {
    }
    return Take(m_received.size());
}

// Past the deadline it stops even while bytes keep coming: a peer that
// never stops sending must not hold the test.
LoopbackClient::Bytes LoopbackClient::Collect(uint32_t windowMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(windowMs);
    while (ReceiveSome(kChunk, MsLeft(deadline)) && SteadyClock::now() < deadline) {
    }
    return Take(m_received.size());
}

bool LoopbackClient::WaitClosed(uint32_t timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    // The end shows only after the bytes before it are read, so they are moved into m_received on
    // the way.
    while (!m_ended && ReceiveSome(kChunk, MsLeft(deadline)) && SteadyClock::now() < deadline) {
    }
    return m_ended;
}

void LoopbackClient::Close() {
    if (m_socket == kInvalidSocket) return;
    SockClose(m_socket);
    m_socket = kInvalidSocket;
}

LoopbackListener::LoopbackListener(int backlog) {
    InitSockets();  // fixtures make their listener before SetUp
    unsigned char record[kSockAddrStorageSize] = {};
    int len = 0;
    m_socket = SockCreate(kAfInet, kSockStream);
    // Port 0 lets the system choose; the real number is read back below.
    if (m_socket == kInvalidSocket || !LoopbackRecord(0, record, &len) || SockBind(m_socket, record, len) != 0 ||
        SockListen(m_socket, backlog) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        Close();
        throw std::runtime_error("no loopback listener");
    }
    // Goes in as the room in the record and comes back as the length used, so it is reset from the
    // bind length.
    len = static_cast<int>(sizeof(record));
    SockGetSockName(m_socket, record, &len);
    m_port = PortOfRecord(record);
}

LoopbackClient LoopbackListener::Accept() { return LoopbackClient(SockAccept(m_socket)); }

void LoopbackListener::Close() {
    if (m_socket == kInvalidSocket) return;
    SockClose(m_socket);
    m_socket = kInvalidSocket;
}

}  // namespace zel::test
