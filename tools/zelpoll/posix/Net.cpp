/*
 * Blocking TCP over POSIX sockets, with failures reported through return values and, for
 * connecting and listening, an error text. A socket comes from NetConnect, or from
 * NetListenLoopback followed by NetAccept; bytes then pass through NetRecv and NetSendAll until
 * the caller releases it with NetClose. NetWaitReadable lets one thread watch two sockets before
 * reading. Starting and stopping need no work here.
 */
#include "tools/zelpoll/Net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelpoll {

bool NetStart(std::string&) { return true; }
void NetStop() {}

// Tries the resolved addresses in order until one connects. The error text is filled in before the
// first attempt and stays set on success, so only the return value tells the outcome.
Socket NetConnect(const std::string& host, int port, std::string& error) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = gai_strerror(rc);
        return kNoSocket;
    }
    error = "no address";
    int fd = -1;
    for (addrinfo* a = list; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = strerror(errno);
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        error = strerror(errno);
        close(fd);
        // Without this reset, a failed last address would leave a closed descriptor that looks
        // like a connection.
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) return kNoSocket;
    const int one = 1;
    // Turns off Nagle's algorithm, so a small message doesn't wait for earlier data to be
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return static_cast<Socket>(fd);
}

// The port in addr stays 0, so the system picks a free one, and getsockname reads it back for the
// caller.
Socket NetListenLoopback(int& port, std::string& error) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = strerror(errno);
        return kNoSocket;
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = strerror(errno);
        close(fd);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Socket>(fd);
}

Socket NetAccept(Socket listener, int timeoutMs) {
    pollfd p = {static_cast<int>(listener), POLLIN, 0};
    // A timeout, a poll error and an interrupting signal all end in kNoSocket.
    if (poll(&p, 1, timeoutMs) <= 0) return kNoSocket;
    const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return kNoSocket;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return static_cast<Socket>(fd);
}

// Returns 0 when the peer has closed its side, a negative value on error, and otherwise possibly
// fewer bytes than size.
int NetRecv(Socket s, std::uint8_t* buffer, int size) {
    for (;;) {
        const ssize_t n = recv(static_cast<int>(s), buffer, static_cast<size_t>(size), 0);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<int>(n);
    }
}

bool NetSendAll(Socket s, const std::uint8_t* data, int size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of
        // SIGPIPE. A send may take only part of the data, hence the loop.
        const ssize_t n = send(static_cast<int>(s), data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<int>(n);
    }
    return true;
}

bool NetWaitReadable(Socket a, Socket b, int timeoutMs, bool& aReady, bool& bReady) {
    aReady = bReady = false;
    // poll skips negative descriptors, so either socket may be kNoSocket.
    pollfd p[2] = {{a == kNoSocket ? -1 : static_cast<int>(a), POLLIN, 0},
                   {b == kNoSocket ? -1 : static_cast<int>(b), POLLIN, 0}};
    if (poll(p, 2, timeoutMs) <= 0) return false;
    // Hang-ups and errors count as ready, so the caller goes on to read and finds them there.
    const short ready = POLLIN | POLLHUP | POLLERR;
    aReady = (p[0].revents & ready) != 0;
    bReady = (p[1].revents & ready) != 0;
    return aReady || bReady;
}

void NetClose(Socket s) { close(static_cast<int>(s)); }

}  // namespace zelpoll
