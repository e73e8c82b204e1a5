#include <winsock2.h>

#include "net.h"

/* Before the first DLL_ZelInit, as every Windows host of Zelvane must. */
int NetStartup(void) {
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
}

void NetCleanup(void) { WSACleanup(); }
