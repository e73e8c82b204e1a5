/*
 * Starts Winsock 2.2 once per process, at the first InitSockets() call.
 */
#include <winsock2.h>

#include "support/TestSupport.h"

namespace zel::test {

void InitSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

}  // namespace zel::test
