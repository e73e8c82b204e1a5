// The gateway's end of a test connection is a test::LoopbackClient accepted
// from a test::LoopbackListener; these read its addresses as the transport
// layer's records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/LoopbackClient.h"
#include "transport/SocketAddress.h"

namespace zel::test {

// Port and IPv4 address of an AF_INET record (network byte order in the
// record on every platform).
uint16_t PortOf(const SocketAddress& addr);
std::string Ipv4Of(const SocketAddress& addr);

// The address the other end connected from.
SocketAddress RemoteAddress(const LoopbackClient& peer);

// Bytes 0, 1, 2, ... 255, 0, 1, ... of the given length.
std::string Pattern(std::size_t nLen);

}  // namespace zel::test
