/*
 * Wraps Winsock TCP sockets in a few functions that trade in Socket and kNoSocket, so callers need
 * not handle SOCKET or Winsock error codes. NetStart has to succeed before the rest is used, and
 * NetStop pairs with it. Connections come from NetConnect, or from NetListenLoopback followed by
 * NetAccept; either way they block and have Nagle's algorithm turned off. The caller owns each
 * returned socket and gives it back through NetClose.
 */
#include "tools/zelpoll/Net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

namespace zelpoll {

namespace {
std::string ErrorText(int code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast of &text; LocalFree must release it. If no message is
    // found, text stays null and the bare number is used.
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = text ? text : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

void NoDelay(SOCKET s) {
    const BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof(one));
}
}  // namespace

bool NetStart(std::string& error) {
    WSADATA data;
    const int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
        error = "WSAStartup: " + ErrorText(rc);
        return false;
    }
    return true;
}

void NetStop() { WSACleanup(); }

Socket NetConnect(const std::string& host, int port, std::string& error) {
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        error = ErrorText(rc);
        return kNoSocket;
    }
    error = "no address";
    SOCKET s = INVALID_SOCKET;
    for (addrinfo* a = list; a; a = a->ai_next) {
        s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = ErrorText(WSAGetLastError());
            continue;
        }
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) break;
        // Taken before closesocket, which may overwrite the thread's last error. Each failure
        // replaces the one before, so error describes the last address that failed; after a
        // success it still holds text, and only the returned socket counts.
        error = ErrorText(WSAGetLastError());
        closesocket(s);
        s = INVALID_SOCKET;
    }
    freeaddrinfo(list);
    if (s == INVALID_SOCKET) return kNoSocket;
    NoDelay(s);
    return static_cast<Socket>(s);
}

Socket NetListenLoopback(int& port, std::string& error) {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        error = ErrorText(WSAGetLastError());
        return kNoSocket;
    }
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof(addr);
    // The zeroed addr leaves sin_port at 0, so bind picks a free port and getsockname reads back
    // which one; port is output only.
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        error = ErrorText(WSAGetLastError());
        closesocket(s);
        return kNoSocket;
    }
    port = ntohs(addr.sin_port);
    return static_cast<Socket>(s);
}

Socket NetAccept(Socket listener, int timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(listener), &readable);
    // 1500 ms becomes 1 s and 500000 us, since tv_usec holds only the part below a second.
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &tv) <= 0) return kNoSocket;
    const SOCKET s = accept(static_cast<SOCKET>(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return kNoSocket;
    NoDelay(s);
    return static_cast<Socket>(s);
}

int NetRecv(Socket s, std::uint8_t* buffer, int size) {
    return recv(static_cast<SOCKET>(s), reinterpret_cast<char*>(buffer), size, 0);
}

bool NetSendAll(Socket s, const std::uint8_t* data, int size) {
    while (size > 0) {
        const int n = send(static_cast<SOCKET>(s), reinterpret_cast<const char*>(data), size, 0);
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

bool NetWaitReadable(Socket a, Socket b, int timeoutMs, bool& aReady, bool& bReady) {
    aReady = bReady = false;
    fd_set readable;
    FD_ZERO(&readable);
    if (a != kNoSocket) FD_SET(static_cast<SOCKET>(a), &readable);
    if (b != kNoSocket) FD_SET(static_cast<SOCKET>(b), &readable);
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Winsock ignores the first argument and fails at once on an empty set, so with both sockets
    // absent this returns false without waiting. A peer's orderly close also counts as readable;
    // NetRecv then returns 0.
    if (select(0, &readable, nullptr, nullptr, &tv) <= 0) return false;
    aReady = a != kNoSocket && FD_ISSET(static_cast<SOCKET>(a), &readable);
    bReady = b != kNoSocket && FD_ISSET(static_cast<SOCKET>(b), &readable);
    return aReady || bReady;
}

void NetClose(Socket s) { closesocket(static_cast<SOCKET>(s)); }

}  // namespace zelpoll
