/*
 * Unpacks socket addresses and makes predictable payloads for the transport tests.
 */
#include "LoopbackPeer.h"

namespace zel::test {

uint16_t PortOf(const SocketAddress& addr) { return static_cast<uint16_t>(PortOfRecord(addr.m_btStorage)); }

// Bytes 0 to 3 hold family and port, so the address starts at byte 4.
std::string Ipv4Of(const SocketAddress& addr) {
    return std::to_string(addr.m_btStorage[4]) + "." + std::to_string(addr.m_btStorage[5]) + "." +
           std::to_string(addr.m_btStorage[6]) + "." + std::to_string(addr.m_btStorage[7]);
}

SocketAddress RemoteAddress(const LoopbackClient& peer) {
    SocketAddress addr;
    // In: the room in the record; out: the length used.
    int iLen = static_cast<int>(kSockAddrStorageSize);
    SockGetPeerName(peer.Socket(), addr.m_btStorage, &iLen);
    return addr;
}

std::string Pattern(std::size_t nLen) {
    std::string out(nLen, '\0');
    for (std::size_t i = 0; i < nLen; ++i) out[i] = static_cast<char>(i & 0xFF);
    return out;
}

}  // namespace zel::test
