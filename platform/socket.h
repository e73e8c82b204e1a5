// BSD/Winsock sockets, blocking. The library never initialises the socket
// subsystem; on Windows the host calls WSAStartup.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zel {

using SocketFd = std::uintptr_t;
constexpr SocketFd kInvalidSocket = ~static_cast<SocketFd>(0);

constexpr int kAfInet = 2;
constexpr int kAfUnspec = 0;
constexpr int kSockStream = 1;

constexpr std::size_t kSockAddrStorageSize = 128;

// Results mirror the platform calls: 0 success, -1 failure (then
// LastSocketError() tells why).
SocketFd SockCreate(int family, int type);
int SockBind(SocketFd s, const void* addr, int len);
int SockConnect(SocketFd s, const void* addr, int len);
// As SockConnect, but gives up after timeoutMs (1 or more) with the error
// ErrorCondition::TimedOut. The socket is blocking again afterwards, for the
// reads that follow; one that timed out is only fit to be closed.
int SockConnectWithin(SocketFd s, const void* addr, int len, uint32_t timeoutMs);
int SockRecv(SocketFd s, void* buf, int len);
// As SockRecv, but returns kSockNothingYet at once when no byte is there.
constexpr int kSockNothingYet = -2;
int SockRecvNow(SocketFd s, void* buf, int len);
int SockSend(SocketFd s, const void* buf, int len);  // never raises SIGPIPE
int SockShutdownBoth(SocketFd s);
int SockClose(SocketFd s);
int SockGetPeerName(SocketFd s, void* addr, int* len);
int SockGetHostName(char* name, int len);

// Server side, for the simulator and tests.
int SockSetReuseAddr(SocketFd s);
int SockListen(SocketFd s, int backlog);
SocketFd SockAccept(SocketFd s);  // kInvalidSocket on failure
int SockGetSockName(SocketFd s, void* addr, int* len);
// Each small write leaves at once (TCP_NODELAY), so that pieces stay pieces.
int SockSetNoDelay(SocketFd s);
// The next SockClose resets the connection (SO_LINGER 0) instead of closing
// it in order.
int SockSetLingerReset(SocketFd s);
// Makes a SockRecv or SockAccept that another thread is blocked in on s
// return, sending nothing to the peer; s stays open for its owner to close.
// A call made just before the other thread blocks may be lost on some
// platforms: repeat it until that thread has left.
int SockInterrupt(SocketFd s);

// Official name of a host (gethostbyname); false when the lookup fails.
bool SockHostLookup(const char* name, char* official, std::size_t size);

// First address of getaddrinfo(host, service) with the given family, copied
// into out (kSockAddrStorageSize bytes). False with the socket error set in
// the last error value when there is no result.
bool SockResolveFirst(const char* host, const char* service, int family, void* out, int* outLen);

// The family's wildcard address with port 0 (INADDR_ANY), kSockAddrStorageSize
// bytes. False with the socket error set when the family has none.
bool SockWildcardAddress(int family, void* out, int* outLen);

// Whether a close should first wait for calls under way on the socket in
// other threads. POSIX gives a closed descriptor's number to the next one at
// once, and its shutdown wakes every blocked call; Winsock's closesocket
// ends blocked calls itself.
bool SockCloseWaitsForUsers();

uint32_t LastSocketError();

}  // namespace zel
