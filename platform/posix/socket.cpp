/*
 * Maps the library's socket calls onto POSIX descriptors. A call turns its handle back into an
 * int, makes the system call and gives its result, or goes through Fail, which copies errno into a
 * per-thread slot for LastSocketError. Success leaves that slot as it was, so it means something
 * only right after a failure. A client goes from SockCreate, perhaps through SockBind, to one of
 * the two connects and then transfers; a server goes from SockCreate through SockBind and
 * SockListen to SockAccept.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/last_error.h"

#if defined(__linux__) && !defined(IP_BIND_ADDRESS_NO_PORT)
#define IP_BIND_ADDRESS_NO_PORT 24  // Linux 4.2; older C libraries lack the name
#endif

namespace zel {

namespace {
// kInvalidSocket has all bits set, so it comes out as -1, which the system calls refuse with
// EBADF.
int Fd(SocketFd s) { return static_cast<int>(static_cast<intptr_t>(s)); }
// Only the header's own constants are translated; another value passes as it is, so a native
// AF_INET6 works.
int Family(int family) { return family == kAfInet ? AF_INET : family == kAfUnspec ? AF_UNSPEC : family; }
int Type(int type) { return type == kSockStream ? SOCK_STREAM : type; }
thread_local int t_socketError = 0;
// Must run before any other call that could change errno. It leaves errno itself alone, so
// SockCreate can still read it afterwards.
int Fail() {
    t_socketError = errno;
    return -1;
}

#if defined(__linux__)
// The wildcard address with port 0: what a client binds before it connects.
bool IsWildcardAnyPort(const void* addr, int len) {
    // Copied out because the caller's buffer need not be aligned for a sockaddr. A null or too
    // short address gives false, and bind is left to judge it.
    sa_family_t family;
    if (!addr || len < static_cast<int>(sizeof(family))) return false;
    memcpy(&family, addr, sizeof(family));
    if (family == AF_INET && len >= static_cast<int>(sizeof(sockaddr_in))) {
        sockaddr_in in;
        memcpy(&in, addr, sizeof(in));
        return in.sin_port == 0 && in.sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (family == AF_INET6 && len >= static_cast<int>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6;
        memcpy(&in6, addr, sizeof(in6));
        return in6.sin6_port == 0 && memcmp(&in6.sin6_addr, &in6addr_any, sizeof(in6addr_any)) == 0;
    }
    return false;
}
#endif
}  // namespace

// Callers size their buffers by the header's constant without seeing the system's type;
// SockWildcardAddress clears that many bytes.
static_assert(sizeof(sockaddr_storage) == kSockAddrStorageSize, "address record size");

SocketFd SockCreate(int family, int type) {
    // Close-on-exec is set in the same call, so a program started by another thread in between
    // can't inherit the descriptor.
    const int fd = socket(Family(family), Type(type) | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Fail();
        SetLastErrorValue(static_cast<uint32_t>(errno));
        return kInvalidSocket;
    }
    return static_cast<SocketFd>(fd);
}

int SockBind(SocketFd s, const void* addr, int len) {
#if defined(__linux__)
    // A port that bind picks is kept from every destination while it sits in
    // TIME_WAIT, a minute after each close; picked at connect, it is shared
    // by connections to different gateways. A listen still takes a port, but
    // a socket that is only bound shows port 0 until it connects.
    if (IsWildcardAnyPort(addr, len)) {
        const int on = 1;
        // ENOPROTOOPT means a kernel without the option: the bind goes ahead, and the port is
        // picked there instead of at connect.
        if (setsockopt(Fd(s), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on)) != 0 && errno != ENOPROTOOPT)
            return Fail();
    }
#endif
    return bind(Fd(s), static_cast<const sockaddr*>(addr), static_cast<socklen_t>(len)) == 0 ? 0 : Fail();
}

namespace {

// Linux takes an AF_UNSPEC connect as "dissolve the association" and
// reports success; Winsock refuses it, and so do we.
bool IsUnspecified(const void* addr) {
    // The address must be non-null and hold at least its family field.
    sa_family_t family;
    memcpy(&family, addr, sizeof(family));
    return family == AF_UNSPEC;
}

// Fails with err after the socket's flags are back as they were.
int FailRestoring(int fd, int flags, int err) {
    (void)fcntl(fd, F_SETFL, flags);
    // The fcntl above may have overwritten errno; err was taken before it, so the real reason
    // reaches Fail.
    errno = err;
    return Fail();
}

}  // namespace

int SockConnect(SocketFd s, const void* addr, int len) {
    if (IsUnspecified(addr)) {
        errno = EAFNOSUPPORT;
        return Fail();
    }
    int rc;
    do {
        rc = connect(Fd(s), static_cast<const sockaddr*>(addr), static_cast<socklen_t>(len));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : Fail();
}

int SockConnectWithin(SocketFd s, const void* addr, int len, uint32_t timeoutMs) {
    if (IsUnspecified(addr)) {
        errno = EAFNOSUPPORT;
        return Fail();
    }
    const int fd = Fd(s);
    // Kept for every way out: O_NONBLOCK is on only while the connect is waited for.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Fail();
    // A connect that a signal cuts goes on by itself, as one in progress.
    if (connect(fd, static_cast<const sockaddr*>(addr), static_cast<socklen_t>(len)) != 0 && errno != EINPROGRESS &&
        errno != EINTR)
        return FailRestoring(fd, flags, errno);
    // A fixed end on a clock that can't be set, so signals don't lengthen the wait: with 500 ms, a
    // signal after 200 ms leaves about 300 for the next poll.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd pfd{fd, POLLOUT, 0};
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        // Once the time is up this still looks once without waiting, so a connect that has just
        // finished counts as done.
        const int ready = poll(&pfd, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) break;
        if (ready == 0) return FailRestoring(fd, flags, ETIMEDOUT);
        if (errno != EINTR) return FailRestoring(fd, flags, errno);
    }
    // Writable only says that the connect has ended, well or badly; SO_ERROR holds the outcome, 0
    // for connected. A connect that succeeded at once passes through here too.
    int err = 0;
    socklen_t errLen = sizeof(err);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) err = errno;
    if (err != 0) return FailRestoring(fd, flags, err);
    return fcntl(fd, F_SETFL, flags) == 0 ? 0 : Fail();
}

namespace {

// recv or send with flags, retried when a signal cut it.
template <class Call>
ssize_t Transfer(int len, Call call) {
    // A negative length would become a huge size_t.
    if (len < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        n = call(static_cast<size_t>(len));
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

// 0 means that the peer closed its side in order, or that len was 0.
int SockRecv(SocketFd s, void* buf, int len) {
    const ssize_t n = Transfer(len, [&](size_t size) { return recv(Fd(s), buf, size, 0); });
    return n < 0 ? Fail() : static_cast<int>(n);
}

int SockRecvNow(SocketFd s, void* buf, int len) {
    // MSG_DONTWAIT holds for this one call, so the socket stays blocking for other reads and
    // writes.
    const ssize_t n = Transfer(len, [&](size_t size) { return recv(Fd(s), buf, size, MSG_DONTWAIT); });
    // Not a failure, so Fail is bypassed and the error slot keeps its old value.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return kSockNothingYet;
    return n < 0 ? Fail() : static_cast<int>(n);
}

// The count may be below len; the caller has to send the rest. A connection closed by the peer
// shows up as EPIPE instead of a signal.
int SockSend(SocketFd s, const void* buf, int len) {
    const ssize_t n = Transfer(len, [&](size_t size) { return send(Fd(s), buf, size, MSG_NOSIGNAL); });
    return n < 0 ? Fail() : static_cast<int>(n);
}

int SockShutdownBoth(SocketFd s) { return shutdown(Fd(s), SHUT_RDWR) == 0 ? 0 : Fail(); }

// Not repeated after EINTR: Linux has freed the descriptor by then, and a second close could hit
// one that another thread just opened.
int SockClose(SocketFd s) { return close(Fd(s)) == 0 ? 0 : Fail(); }

int SockGetPeerName(SocketFd s, void* addr, int* len) {
    // On entry *len is the room at addr, on success the size of the address; a failure leaves it
    // unchanged.
    socklen_t n = static_cast<socklen_t>(*len);
    if (getpeername(Fd(s), static_cast<sockaddr*>(addr), &n) != 0) return Fail();
    *len = static_cast<int>(n);
    return 0;
}

int SockGetHostName(char* name, int len) { return gethostname(name, static_cast<size_t>(len)) == 0 ? 0 : Fail(); }

// Has to come before SockBind, which is where the option is looked at.
int SockSetReuseAddr(SocketFd s) {
    const int on = 1;
    return setsockopt(Fd(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 ? 0 : Fail();
}

int SockListen(SocketFd s, int backlog) { return listen(Fd(s), backlog) == 0 ? 0 : Fail(); }

SocketFd SockAccept(SocketFd s) {
    int fd;
    do {
        // The peer's address is not asked for here; SockGetPeerName gives it for the new socket.
        fd = accept4(Fd(s), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Fail();
        return kInvalidSocket;
    }
    return static_cast<SocketFd>(fd);
}

int SockGetSockName(SocketFd s, void* addr, int* len) {
    socklen_t n = static_cast<socklen_t>(*len);
    if (getsockname(Fd(s), static_cast<sockaddr*>(addr), &n) != 0) return Fail();
    *len = static_cast<int>(n);
    return 0;
}

bool SockHostLookup(const char* name, char* official, std::size_t size) {
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return false;
    bool ok = false;
    // The first entry carries the official name. Strictly less leaves room for the final zero: a
    // name of 9 characters needs a size of 10. A longer one gives false and leaves official
    // untouched.
    if (list->ai_canonname && strlen(list->ai_canonname) < size) {
        strcpy(official, list->ai_canonname);
        ok = true;
    }
    freeaddrinfo(list);
    return ok;
}

bool SockResolveFirst(const char* host, const char* service, int family, void* out, int* outLen) {
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = Family(family);
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0 || !list) {
        // getaddrinfo has error numbers of its own, which would be misread as errno values. Only
        // EAI_SYSTEM leaves the reason in errno; other failures, and an empty list, become
        // EHOSTUNREACH.
        t_socketError = rc == EAI_SYSTEM ? errno : EHOSTUNREACH;
        SetLastErrorValue(static_cast<uint32_t>(t_socketError));
        return false;
    }
    // Never more than out holds, whatever length the resolver reports.
    const std::size_t n = list->ai_addrlen <= kSockAddrStorageSize ? list->ai_addrlen : kSockAddrStorageSize;
    memcpy(out, list->ai_addr, n);
    *outLen = static_cast<int>(n);
    freeaddrinfo(list);
    return true;
}

bool SockWildcardAddress(int family, void* out, int* outLen) {
    const int native = Family(family);
    if (native != AF_INET && native != AF_INET6) {
        t_socketError = EAFNOSUPPORT;
        SetLastErrorValue(EAFNOSUPPORT);
        return false;
    }
    // INADDR_ANY or in6addr_any and port 0: every byte is 0 but the family's.
    memset(out, 0, kSockAddrStorageSize);
    static_cast<sockaddr*>(out)->sa_family = static_cast<sa_family_t>(native);
    *outLen = static_cast<int>(native == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    return true;
}

int SockSetNoDelay(SocketFd s) {
    const int on = 1;
    return setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0 ? 0 : Fail();
}

// The close that follows also throws away data not yet sent.
int SockSetLingerReset(SocketFd s) {
    linger lg;
    lg.l_onoff = 1;
    lg.l_linger = 0;
    return setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) == 0 ? 0 : Fail();
}

// Shutting down the read side wakes recv and accept and stays in force;
// unlike SHUT_WR it sends no FIN.
int SockInterrupt(SocketFd s) { return shutdown(Fd(s), SHUT_RD) == 0 ? 0 : Fail(); }

bool SockCloseWaitsForUsers() { return true; }

uint32_t LastSocketError() { return static_cast<uint32_t>(t_socketError); }

}  // namespace zel
