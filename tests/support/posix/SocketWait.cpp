/*
 * Waits with poll until a socket is readable: 1 when it is, 0 at the timeout, -1 on an error.
 */
#include <poll.h>

#include <cerrno>

#include "support/LoopbackClient.h"

namespace zel::test {

int WaitReadable(SocketFd s, uint32_t timeoutMs) {
    pollfd fds{static_cast<int>(s), POLLIN, 0};
    for (;;) {
        const int ready = poll(&fds, 1, static_cast<int>(timeoutMs));
        // A signal can interrupt poll; the wait then starts again with the full timeout.
        if (ready < 0 && errno == EINTR) continue;
        return ready < 0 ? -1 : (ready > 0 ? 1 : 0);
    }
}

}  // namespace zel::test
