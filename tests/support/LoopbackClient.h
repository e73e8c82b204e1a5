// Raw TCP on 127.0.0.1, built on the platform layer: one end of a
// connection, either connected here to a port or accepted from a
// LoopbackListener, driven byte by byte. No thread of its own: bytes stay
// in the system until a call reads them, and only as many as it asks for,
// so that a close with bytes unread resets the connection as a gateway's
// would. Every wait has a time-out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"

namespace zel::test {

class LoopbackClient {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint32_t kWaitMs = 10000;  // generous: a loaded machine must not fail a test

    LoopbackClient() = default;
    explicit LoopbackClient(SocketFd accepted) : m_socket(accepted) {}
    LoopbackClient(LoopbackClient&& other) noexcept;
    LoopbackClient& operator=(LoopbackClient&& other) noexcept;
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;
    ~LoopbackClient() { Close(); }

    // Connects to 127.0.0.1:port, closing what was open; while refused,
    // tries again for up to retryMs (a peer that is still starting).
    bool Connect(int port, uint32_t retryMs = 0);
    bool IsOpen() const { return m_socket != kInvalidSocket; }
    SocketFd Socket() const { return m_socket; }

    bool Send(const Bytes& bytes);
    bool Send(std::string_view text) { return Send(Bytes(text.begin(), text.end())); }
    // Until n bytes have come; fewer when the connection ends or the time runs out.
    Bytes Read(std::size_t n, uint32_t timeoutMs = kWaitMs);
    // What has come by now, without waiting.
    Bytes TakeAll();
    // Everything that comes within the window (to show that nothing does).
    Bytes Collect(uint32_t windowMs);
    // True once the other end has ended the connection; what came before
    // the end stays for TakeAll.
    bool WaitClosed(uint32_t timeoutMs = kWaitMs);
    bool Ended() const { return m_ended; }
    // After the end: 0 when orderly, else the socket error (a reset).
    uint32_t CloseError() const { return m_closeError; }
    // Receive calls that returned data.
    std::size_t Reads() const { return m_reads; }
    // Plain close: orderly, or a reset when bytes are left unread.
    void Close();

private:
    // One receive of at most max bytes once bytes or the end are there
    // within timeoutMs; false when neither came.
    bool ReceiveSome(std::size_t max, uint32_t timeoutMs);
    Bytes Take(std::size_t n);

    SocketFd m_socket = kInvalidSocket;
    Bytes m_received;  // read from the system, not yet taken
    std::size_t m_reads = 0;
    bool m_ended = false;
    uint32_t m_closeError = 0;
};

// A listening socket on 127.0.0.1 with a port the system picks.
class LoopbackListener {
public:
    // Throws std::runtime_error when no port can be had.
    explicit LoopbackListener(int backlog = 16);
    ~LoopbackListener() { Close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool IsOpen() const { return m_socket != kInvalidSocket; }
    int Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }
    SocketFd Socket() const { return m_socket; }
    // The next connection; blocks until one comes (not open on failure).
    LoopbackClient Accept();
    void Close();

private:
    SocketFd m_socket = kInvalidSocket;
    int m_port = 0;
};

// Whether bytes or the end of the stream can be read from s within
// timeoutMs: 1 yes, 0 not in time, -1 error. Per platform.
int WaitReadable(SocketFd s, uint32_t timeoutMs);

// The port of an AF_INET socket address record (network order in the record on every platform).
int PortOfRecord(const unsigned char* record);

}  // namespace zel::test
