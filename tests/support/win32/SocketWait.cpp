/*
 * Waits with select until a socket is readable: 1 when it is, 0 at the timeout, -1 on an error.
 */
#include <winsock2.h>

#include "support/LoopbackClient.h"

namespace zel::test {

int WaitReadable(SocketFd s, uint32_t timeoutMs) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(s), &readable);
    timeval wait;
    // Splits the milliseconds: 1500 becomes 1 second and 500000 microseconds.
    wait.tv_sec = static_cast<long>(timeoutMs / 1000);
    wait.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    // Winsock ignores the first argument.
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
}

}  // namespace zel::test
