// Linux only: a client's wildcard bind leaves the choice of its port to the
// connect, so that ports in TIME_WAIT after a close stay usable for other
// destinations. Every other bind still takes its port at once.
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "LoopbackPeer.h"
#include "platform/socket.h"
#include "support/TestSupport.h"

namespace zel::test {
namespace {

class Sock {
public:
    Sock() : m_hSock(SockCreate(kAfInet, kSockStream)) {}
    ~Sock() {
        if (m_hSock != kInvalidSocket) SockClose(m_hSock);
    }
    Sock(const Sock&) = delete;
    Sock& operator=(const Sock&) = delete;
    SocketFd Get() const { return m_hSock; }

    int LocalPort() const {
        SocketAddress addr;
        int iLen = static_cast<int>(kSockAddrStorageSize);
        if (SockGetSockName(m_hSock, addr.m_btStorage, &iLen) != 0) return -1;
        return PortOf(addr);
    }

private:
    SocketFd m_hSock;
};

// Before Linux 4.2 the option is unknown and the bind takes the port.
bool KernelDefersPorts() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    const bool ok = setsockopt(fd, IPPROTO_IP, 24 /* IP_BIND_ADDRESS_NO_PORT */, &on, sizeof(on)) == 0 ||
                    errno != ENOPROTOOPT;
    close(fd);
    return ok;
}

TEST(DeferredPortTest, WildcardBindTakesItsPortAtTheConnect) {
    InitSockets();
    LoopbackListener listener;
    Sock client;
    ASSERT_NE(client.Get(), kInvalidSocket);
    SocketAddress any;
    int iLen = 0;
    ASSERT_TRUE(SockWildcardAddress(kAfInet, any.m_btStorage, &iLen));
    ASSERT_EQ(0, SockBind(client.Get(), any.m_btStorage, iLen)) << "error " << LastSocketError();
    if (KernelDefersPorts()) {
        EXPECT_EQ(0, client.LocalPort());
    }

    SocketAddress to;
    ASSERT_TRUE(SockResolveFirst("127.0.0.1", listener.PortText().c_str(), kAfInet, to.m_btStorage, &iLen));
    ASSERT_EQ(0, SockConnect(client.Get(), to.m_btStorage, iLen)) << "error " << LastSocketError();
    LoopbackClient peer = listener.Accept();
    ASSERT_TRUE(peer.IsOpen());
    const int iPort = client.LocalPort();
    EXPECT_NE(0, iPort);
    EXPECT_EQ(iPort, PortOf(RemoteAddress(peer)));
    EXPECT_EQ(Ipv4Of(RemoteAddress(peer)), "127.0.0.1");
    ASSERT_EQ(4, SockSend(client.Get(), "ping", 4));
    EXPECT_EQ("ping", AsText(peer.Read(4)));
}

// A port reserved by a bind alone (a port that refuses) and a listener on
// the wildcard must both have their port as soon as they report it.
TEST(DeferredPortTest, OtherBindsHaveTheirPortAtOnce) {
    InitSockets();
    struct Case {
        const char* name;
        const char* host;  // null: the wildcard
        bool listen;
    };
    const Case cases[] = {
        {"named address, bound only", "127.0.0.1", false},
        {"wildcard, listening", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sock server;
        SocketAddress addr;
        int iLen = 0;
        ASSERT_TRUE(c.host ? SockResolveFirst(c.host, "0", kAfInet, addr.m_btStorage, &iLen)
                           : SockWildcardAddress(kAfInet, addr.m_btStorage, &iLen));
        ASSERT_EQ(0, SockBind(server.Get(), addr.m_btStorage, iLen)) << "error " << LastSocketError();
        if (c.listen) {
            ASSERT_EQ(0, SockListen(server.Get(), 4));
        }
        const int iPort = server.LocalPort();
        EXPECT_NE(0, iPort);
        if (!c.listen) continue;

        Sock client;
        SocketAddress to;
        ASSERT_TRUE(SockResolveFirst("127.0.0.1", std::to_string(iPort).c_str(), kAfInet, to.m_btStorage, &iLen));
        EXPECT_EQ(0, SockConnect(client.Get(), to.m_btStorage, iLen)) << "error " << LastSocketError();
        const LoopbackClient accepted(SockAccept(server.Get()));
        EXPECT_TRUE(accepted.IsOpen());
    }
}

}  // namespace
}  // namespace zel::test
