// What zelpoll needs of the socket layer: starting it where the host must
// (Windows), and plain blocking TCP for the --trace relay.
#pragma once
#include <cstdint>
#include <string>

namespace zelpoll {

using Socket = std::uintptr_t;
constexpr Socket kNoSocket = ~static_cast<Socket>(0);

// Before the first call into the library; false with the reason.
bool NetStart(std::string& error);
void NetStop();

// Resolves host and connects to its first address that answers; kNoSocket
// with the reason ("Connection refused") in error.
Socket NetConnect(const std::string& host, int port, std::string& error);
// Listens on 127.0.0.1 on a free port, written to port.
Socket NetListenLoopback(int& port, std::string& error);
// A client of listener within timeoutMs, else kNoSocket.
Socket NetAccept(Socket listener, int timeoutMs);
// > 0 bytes read, 0 the peer closed, < 0 an error.
int NetRecv(Socket s, std::uint8_t* buffer, int size);
bool NetSendAll(Socket s, const std::uint8_t* data, int size);
// Waits up to timeoutMs until a or b (kNoSocket: none) has data or an end
// to read; sets the flags of those that do. False on time-out.
bool NetWaitReadable(Socket a, Socket b, int timeoutMs, bool& aReady, bool& bReady);
void NetClose(Socket s);

}  // namespace zelpoll
