#include "net.h"

/* POSIX sockets need no start-up. */
int NetStartup(void) { return 1; }

void NetCleanup(void) {}
