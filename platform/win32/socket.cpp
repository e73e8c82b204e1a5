/*
 * Wraps blocking Winsock sockets in functions that take a SocketFd and mostly return 0 or a byte
 * count, or -1 on failure. Most failures go through Fail, which puts the Winsock error into the
 * thread's last error, so no other call may come between the failing one and Fail. Winsock must
 * have been started before these functions run. SockConnectWithin alone makes a socket
 * non-blocking, and tries to make it blocking again on each way out.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string.h>

namespace zel {

namespace {
SOCKET Native(SocketFd s) { return static_cast<SOCKET>(s); }
// Returns -1 so that a wrapper can end in "? 0 : Fail()". SockCreate and SockAccept ignore that
// value and return the invalid socket instead.
int Fail() {
    SetLastError(static_cast<DWORD>(WSAGetLastError()));
    return -1;
}
}  // namespace

static_assert(sizeof(SOCKADDR_STORAGE) == kSockAddrStorageSize, "address record size");
// SockCreate and SockAccept cast INVALID_SOCKET straight to SocketFd, so the two values must match
// for callers to notice a failure.
static_assert(static_cast<SocketFd>(INVALID_SOCKET) == kInvalidSocket, "invalid socket value");
static_assert(AF_INET == kAfInet && SOCK_STREAM == kSockStream && AF_UNSPEC == kAfUnspec, "constants");

SocketFd SockCreate(int family, int type) {
    const SOCKET s = socket(family, type, 0);
    if (s == INVALID_SOCKET) Fail();
    return static_cast<SocketFd>(s);
}

int SockBind(SocketFd s, const void* addr, int len) {
    return bind(Native(s), static_cast<const sockaddr*>(addr), len) == 0 ? 0 : Fail();
}

namespace {

// Windows refuses an AF_UNSPEC connect; Wine passes it to the host, where it
// means "dissolve the association" and succeeds.
bool IsUnspecified(const void* addr) {
    // The family is the first member of every address record. Copying it out avoids an alignment
    // demand on addr, which must hold at least these two bytes.
    ADDRESS_FAMILY family;
    memcpy(&family, addr, sizeof(family));
    return family == AF_UNSPEC;
}

int SetBlocking(SOCKET s, bool bBlocking) {
    // FIONBIO takes the opposite sense: nonzero makes the socket non-blocking.
    u_long nonBlocking = bBlocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &nonBlocking);
}

// Fails with the error after the socket blocks again.
int FailBlocking(SOCKET s, int error) {
    (void)SetBlocking(s, true);
    // The ioctlsocket call above may change the last error, so the one that matters is set again
    // before Fail reads it.
    WSASetLastError(error);
    return Fail();
}

}  // namespace

int SockConnect(SocketFd s, const void* addr, int len) {
    if (IsUnspecified(addr)) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return Fail();
    }
    return connect(Native(s), static_cast<const sockaddr*>(addr), len) == 0 ? 0 : Fail();
}

// Starts a non-blocking connect, waits for its outcome with select, then asks SO_ERROR how it
// ended. On failure the socket stays open, and closing it is left to the caller.
int SockConnectWithin(SocketFd s, const void* addr, int len, uint32_t timeoutMs) {
    if (IsUnspecified(addr)) {
        WSASetLastError(WSAEAFNOSUPPORT);
        return Fail();
    }
    const SOCKET sock = Native(s);
    if (SetBlocking(sock, false) != 0) return Fail();
    if (connect(sock, static_cast<const sockaddr*>(addr), len) != 0) {
        const int error = WSAGetLastError();
        // WSAEWOULDBLOCK only means that the connect is under way; another error is final.
        if (error != WSAEWOULDBLOCK) return FailBlocking(sock, error);
        // Writable once connected; a refused connect shows in the exception set.
        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(sock, &writable);
        FD_SET(sock, &failed);
        // Split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us. A timeout of 0
        // checks once without waiting.
        timeval wait = {static_cast<long>(timeoutMs / 1000), static_cast<long>(timeoutMs % 1000) * 1000};
        const int ready = select(0, nullptr, &writable, &failed, &wait);
        if (ready == SOCKET_ERROR) return FailBlocking(sock, WSAGetLastError());
        if (ready == 0) return FailBlocking(sock, WSAETIMEDOUT);
        int soError = 0;
        int soLen = sizeof(soError);
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &soLen) != 0)
            soError = WSAGetLastError();
        // The exception set alone proves failure. Without this fallback, a socket in it whose
        // SO_ERROR reads 0 would be reported as connected.
        if (soError == 0 && FD_ISSET(sock, &failed)) soError = WSAECONNREFUSED;
        if (soError != 0) return FailBlocking(sock, soError);
    }
    // Later recv and send calls count on a blocking socket, so a connection that cannot be
    // switched back is reported as failed.
    return SetBlocking(sock, true) == 0 ? 0 : Fail();
}

// 0 is passed on as it is: for a nonzero len it means that the peer closed its side in order,
// which is no error.
int SockRecv(SocketFd s, void* buf, int len) {
    const int n = recv(Native(s), static_cast<char*>(buf), len, 0);
    return n == SOCKET_ERROR ? Fail() : n;
}

// An orderly close also makes the socket readable, so it comes back as 0 from SockRecv, while an
// idle socket gives kSockNothingYet.
int SockRecvNow(SocketFd s, void* buf, int len) {
    // Only this thread reads the socket: readable now means recv returns now.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Native(s), &readable);
    timeval now = {0, 0};
    const int rc = select(0, &readable, nullptr, nullptr, &now);
    if (rc == SOCKET_ERROR) return Fail();
    if (rc == 0) return kSockNothingYet;
    return SockRecv(s, buf, len);
}

// Returns the count that send accepted; nothing here loops to send a remainder.
int SockSend(SocketFd s, const void* buf, int len) {
    const int n = send(Native(s), static_cast<const char*>(buf), len, 0);
    return n == SOCKET_ERROR ? Fail() : n;
}

int SockShutdownBoth(SocketFd s) { return shutdown(Native(s), SD_BOTH) == 0 ? 0 : Fail(); }

int SockClose(SocketFd s) { return closesocket(Native(s)) == 0 ? 0 : Fail(); }

// On entry *len is the room at addr, on success the size of the address written.
int SockGetPeerName(SocketFd s, void* addr, int* len) {
    return getpeername(Native(s), static_cast<sockaddr*>(addr), len) == 0 ? 0 : Fail();
}

int SockGetHostName(char* name, int len) { return gethostname(name, len) == 0 ? 0 : Fail(); }

// Has to come before SockBind to have an effect on it.
int SockSetReuseAddr(SocketFd s) {
    const BOOL on = TRUE;
    return setsockopt(Native(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof(on)) == 0
               ? 0
               : Fail();
}

int SockListen(SocketFd s, int backlog) { return listen(Native(s), backlog) == 0 ? 0 : Fail(); }

SocketFd SockAccept(SocketFd s) {
    const SOCKET c = accept(Native(s), nullptr, nullptr);
    if (c == INVALID_SOCKET) Fail();
    return static_cast<SocketFd>(c);
}

int SockGetSockName(SocketFd s, void* addr, int* len) {
    return getsockname(Native(s), static_cast<sockaddr*>(addr), len) == 0 ? 0 : Fail();
}

bool SockHostLookup(const char* name, char* official, std::size_t size) {
    const hostent* host = gethostbyname(name);
    // The terminator needs room too: a name of 15 characters needs a size of 16.
    if (!host || !host->h_name || strlen(host->h_name) >= size) return false;
    // The hostent belongs to Winsock and a later lookup on this thread may overwrite it, hence the
    // copy.
    strcpy(official, host->h_name);
    return true;
}

// Only the first address found is used. On failure out and outLen stay untouched.
bool SockResolveFirst(const char* host, const char* service, int family, void* out, int* outLen) {
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = family;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0 || !list) {
        // getaddrinfo returns its error; not every stack also leaves it in
        // WSAGetLastError.
        WSASetLastError(rc != 0 ? rc : WSAHOST_NOT_FOUND);
        Fail();
        return false;
    }
    const size_t n = list->ai_addrlen <= kSockAddrStorageSize ? list->ai_addrlen : kSockAddrStorageSize;
    // Must precede freeaddrinfo, which releases the address along with the list.
    memcpy(out, list->ai_addr, n);
    *outLen = static_cast<int>(n);
    freeaddrinfo(list);
    return true;
}

// The buffer at out must have kSockAddrStorageSize bytes even for IPv4, since all of them are
// cleared; outLen then gives the shorter length that bind expects.
bool SockWildcardAddress(int family, void* out, int* outLen) {
    const int native = family;
    if (native != AF_INET && native != AF_INET6) {
        WSASetLastError(WSAEAFNOSUPPORT);
        SetLastError(WSAEAFNOSUPPORT);
        return false;
    }
    // INADDR_ANY or in6addr_any and port 0: every byte is 0 but the family's.
    memset(out, 0, kSockAddrStorageSize);
    static_cast<sockaddr*>(out)->sa_family = static_cast<ADDRESS_FAMILY>(native);
    *outLen = static_cast<int>(native == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    return true;
}

int SockSetNoDelay(SocketFd s) {
    const BOOL on = TRUE;
    return setsockopt(Native(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on)) == 0
               ? 0
               : Fail();
}

// Lingering for zero seconds makes closesocket drop unsent data and reset the connection, so this
// must be set before SockClose.
int SockSetLingerReset(SocketFd s) {
    linger lg;
    lg.l_onoff = 1;
    lg.l_linger = 0;
    return setsockopt(Native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&lg), sizeof(lg)) == 0 ? 0
                                                                                                               : Fail();
}

// shutdown() does not wake a blocked recv or accept here; cancelling the
// socket's pending I/O does. It does not stick, hence the caller's retry.
int SockInterrupt(SocketFd s) {
    // A null OVERLAPPED cancels the socket's I/O from whichever thread of the process issued it.
    if (CancelIoEx(reinterpret_cast<HANDLE>(Native(s)), nullptr)) return 0;
    const DWORD error = GetLastError();
    // ERROR_NOT_FOUND means nothing was pending, which counts as success.
    return error == ERROR_NOT_FOUND ? 0 : -1;
}

bool SockCloseWaitsForUsers() { return false; }

// The error is kept per thread, so ask on the thread whose call failed.
uint32_t LastSocketError() { return static_cast<uint32_t>(WSAGetLastError()); }

}  // namespace zel
