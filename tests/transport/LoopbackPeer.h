// The gateway's end of a test connection, on 127.0.0.1, built on the
// platform layer alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "transport/SocketAddress.h"

namespace zel::test {

// Port and IPv4 address of an AF_INET record (network byte order in the
// record on every platform).
uint16_t PortOf(const SocketAddress& addr);
std::string Ipv4Of(const SocketAddress& addr);

class PeerSocket {
public:
    explicit PeerSocket(SocketFd hSock = kInvalidSocket) : m_hSock(hSock) {}
    ~PeerSocket() { Close(); }
    PeerSocket(PeerSocket&& other) noexcept : m_hSock(other.m_hSock) { other.m_hSock = kInvalidSocket; }
    PeerSocket& operator=(PeerSocket&& other) noexcept;
    PeerSocket(const PeerSocket&) = delete;
    PeerSocket& operator=(const PeerSocket&) = delete;

    bool IsOpen() const { return m_hSock != kInvalidSocket; }
    bool SendAll(const void* pData, std::size_t nLen);
    bool SendAll(const std::string& text) { return SendAll(text.data(), text.size()); }
    // Blocks until nLen bytes arrived; shorter when the connection ends.
    std::string ReceiveExactly(std::size_t nLen);
    // Reads until the connection ends (0 bytes or an error).
    std::string ReceiveUntilEnd();
    // The address the other end connected from.
    SocketAddress RemoteAddress() const;
    // Plain close: orderly, or a reset when unread bytes are left.
    void Close();

private:
    SocketFd m_hSock;
};

// A listener on 127.0.0.1 with a port the system picks.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener() { Close(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool IsOpen() const { return m_hSock != kInvalidSocket; }
    uint16_t Port() const { return m_nPort; }
    std::string PortText() const { return std::to_string(m_nPort); }
    // Blocks for the next connection; call after the client has connected.
    PeerSocket Accept();
    void Close();

private:
    SocketFd m_hSock = kInvalidSocket;
    uint16_t m_nPort = 0;
};

// Bytes 0, 1, 2, ... 255, 0, 1, ... of the given length.
std::string Pattern(std::size_t nLen);

}  // namespace zel::test
