#include "LoopbackPeer.h"

#include <stdexcept>

#include "support/TestSupport.h"

namespace zel::test {

uint16_t PortOf(const SocketAddress& addr) {
    return static_cast<uint16_t>((addr.m_btStorage[2] << 8) | addr.m_btStorage[3]);
}

std::string Ipv4Of(const SocketAddress& addr) {
    return std::to_string(addr.m_btStorage[4]) + "." + std::to_string(addr.m_btStorage[5]) + "." +
           std::to_string(addr.m_btStorage[6]) + "." + std::to_string(addr.m_btStorage[7]);
}

PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_hSock = other.m_hSock;
        other.m_hSock = kInvalidSocket;
    }
    return *this;
}

bool PeerSocket::SendAll(const void* pData, std::size_t nLen) {
    const char* p = static_cast<const char*>(pData);
    while (nLen > 0) {
        const int n = SockSend(m_hSock, p, static_cast<int>(nLen));
        if (n <= 0) return false;
        p += n;
        nLen -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string PeerSocket::ReceiveExactly(std::size_t nLen) {
    std::string out;
    char buffer[4096];
    while (out.size() < nLen) {
        const std::size_t nWant = nLen - out.size() < sizeof(buffer) ? nLen - out.size() : sizeof(buffer);
        const int n = SockRecv(m_hSock, buffer, static_cast<int>(nWant));
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string PeerSocket::ReceiveUntilEnd() {
    std::string out;
    char buffer[4096];
    for (;;) {
        const int n = SockRecv(m_hSock, buffer, static_cast<int>(sizeof(buffer)));
        if (n <= 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

SocketAddress PeerSocket::RemoteAddress() const {
    SocketAddress addr;
    int iLen = static_cast<int>(kSockAddrStorageSize);
    SockGetPeerName(m_hSock, addr.m_btStorage, &iLen);
    return addr;
}

void PeerSocket::Close() {
    if (m_hSock == kInvalidSocket) return;
    SockClose(m_hSock);
    m_hSock = kInvalidSocket;
}

LoopbackListener::LoopbackListener() {
    InitSockets();  // fixtures build their listener before SetUp
    SocketAddress addr;
    int iLen = 0;
    m_hSock = SockCreate(kAfInet, kSockStream);
    if (m_hSock == kInvalidSocket) throw std::runtime_error("listener: socket");
    if (!SockResolveFirst("127.0.0.1", "0", kAfInet, addr.m_btStorage, &iLen) ||
        SockBind(m_hSock, addr.m_btStorage, iLen) != 0 || SockListen(m_hSock, 16) != 0) {
        Close();
        throw std::runtime_error("listener: bind/listen");
    }
    SocketAddress bound;
    iLen = static_cast<int>(kSockAddrStorageSize);
    SockGetSockName(m_hSock, bound.m_btStorage, &iLen);
    m_nPort = PortOf(bound);
}

PeerSocket LoopbackListener::Accept() { return PeerSocket(SockAccept(m_hSock)); }

void LoopbackListener::Close() {
    if (m_hSock == kInvalidSocket) return;
    SockClose(m_hSock);
    m_hSock = kInvalidSocket;
}

std::string Pattern(std::size_t nLen) {
    std::string out(nLen, '\0');
    for (std::size_t i = 0; i < nLen; ++i) out[i] = static_cast<char>(i & 0xFF);
    return out;
}

}  // namespace zel::test
