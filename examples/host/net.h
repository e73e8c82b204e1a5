/* The host's own socket-layer start-up: Zelvane never starts it itself. */
#ifndef ZELVANE_HOST_NET_H
#define ZELVANE_HOST_NET_H

/* 1 when the socket layer is ready. */
int NetStartup(void);
void NetCleanup(void);

#endif
