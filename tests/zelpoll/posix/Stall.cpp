/*
 * Makes a loopback port on which further connection attempts hang instead of being accepted or
 * refused. The listener never calls accept, and a filler connection takes its one queue place, so
 * both sockets stay open until the destructor.
 */
#include "Stall.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelpoll::test {

StalledListener::StalledListener() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return;
    // The port stays 0, so bind picks a free one; getsockname then writes it into addr, which the
    // filler connects to.
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    // Backlog 0 queues one connection; Linux drops the SYN of the next.
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 0) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        close(listener);
        return;
    }
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (filler < 0 || connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        if (filler >= 0) close(filler);
        close(listener);
        return;
    }
    // Stored only once every step has succeeded.
    m_listener = listener;
    m_filler = filler;
    m_port = ntohs(addr.sin_port);
}

StalledListener::~StalledListener() {
    if (m_filler >= 0) close(static_cast<int>(m_filler));
    if (m_listener >= 0) close(static_cast<int>(m_listener));
}

}  // namespace zelpoll::test
