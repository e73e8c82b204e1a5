// The guard that keeps tests off the system's resolver: numeric hosts are
// parsed as the system parses them, names fail the test that asks, in the
// test program's own code and in the shared library alike.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/ResolverGuard.h"
#include "support/TestSupport.h"
#include "transport/SocketAddress.h"
#include "zelvane.h"

namespace zel::test {
namespace {

// A piece of the message that Refuse() writes; EXPECT_NONFATAL_FAILURE looks for it as a
// substring, so the two wordings must stay in step.
constexpr const char* kRefused = "asked the system's resolver";

// Passes hints with no flags instead of null, whose defaults include AI_ADDRCONFIG; so the IPv6
// rows do not depend on the machine having an IPv6 address configured. The canonical name is
// requested only when the caller wants it.
int Lookup(const char* host, int family = AF_UNSPEC, std::string* canonical = nullptr) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_flags = canonical ? AI_CANONNAME : 0;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(host, "502", &hints, &list);
    if (rc == 0 && canonical) *canonical = list->ai_canonname ? list->ai_canonname : "";
    if (list) freeaddrinfo(list);
    return rc;
}

TEST(ResolverGuard, NumericHostsAreParsedAsTheSystemWould) {
    ASSERT_TRUE(ResolverGuarded());
    const struct {
        const char* host;
        int family;
        int rc;
    } cases[] = {
        {"127.0.0.1", AF_INET, 0},
        {"127.1", AF_INET, 0},
        {"0X7F000001", AF_INET, 0},
        {"::1", AF_INET6, 0},
        {"::1", AF_INET, EAI_ADDRFAMILY},  // parsed, and of the other family
        {nullptr, AF_INET, 0},             // the wildcard
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(null)");
        EXPECT_EQ(c.rc, Lookup(c.host, c.family));
    }
}

TEST(ResolverGuard, NamesFailTheTestAndResolveToNothing) {
    for (const char* name : {"gateway.invalid", "localhost", "", "999.1.2.3"}) {
        SCOPED_TRACE(name);
        // Starts as success, so the EAI_NONAME expected below can come only from the call.
        int rc = 0;
        EXPECT_NONFATAL_FAILURE(rc = Lookup(name), kRefused);
        EXPECT_EQ(EAI_NONAME, rc);
    }
    hostent unset{};
    // Starts as a pointer that is not null, so the null checked below must come from the call.
    hostent* host = &unset;
    EXPECT_NONFATAL_FAILURE(host = gethostbyname("gateway.invalid"), kRefused);
    EXPECT_EQ(nullptr, host);

    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto* addr = reinterpret_cast<const sockaddr*>(&loopback);
    char text[128] = {};
    // With flags 0 the call asks for a host name and is refused; the same call with NI_NUMERICHOST
    // only formats the address and goes through.
    EXPECT_NONFATAL_FAILURE(getnameinfo(addr, sizeof(loopback), text, sizeof(text), nullptr, 0, 0), kRefused);
    ASSERT_EQ(0, getnameinfo(addr, sizeof(loopback), text, sizeof(text), nullptr, 0, NI_NUMERICHOST));
    EXPECT_STREQ("127.0.0.1", text);
}

TEST(ResolverGuard, AStubbedNameAnswersWithItselfAsTheOfficialName) {
    std::string canonical;
    {
        // The inner block ends the stub's life before the last check of this test.
        const StubbedName stub("gateway.invalid", "127.0.0.1");
        ASSERT_EQ(0, Lookup("gateway.invalid", AF_INET, &canonical));
        EXPECT_EQ("gateway.invalid", canonical);
        SocketAddress addr;
        ASSERT_TRUE(addr.Resolve("gateway.invalid", "502", kAfInet));
        // In an IPv4 socket address the family and the port take two bytes each, so bytes 4 to 7
        // hold the address in network order.
        EXPECT_EQ(std::vector<unsigned char>({127, 0, 0, 1}),
                  std::vector<unsigned char>(addr.m_btStorage + 4, addr.m_btStorage + 8));
    }
    // The destructor has erased the stub, so the same name is refused again.
    EXPECT_NONFATAL_FAILURE(Lookup("gateway.invalid"), kRefused);
}

TEST(ResolverGuard, TakesTheLookupsOfTheLinkedLibraryAndOfTheSharedOne) {
    SocketAddress addr;
    // The macro expects exactly one failure. If Resolve succeeded, the inner EXPECT_FALSE would
    // add a second one and the test would fail.
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(addr.Resolve("gateway.invalid", "502", kAfInet)), kRefused);

    InitSockets();
    const TempAppDir app;
    const RefusingPort port;
    int opened = -1;
    // A lookup by the shared library that went past the guard would record no failure here, and
    // the macro would then fail the test. opened starts at -1, so the 0 checked below comes from
    // the call.
    EXPECT_NONFATAL_FAILURE(opened = DLL_ZelInit(app.Path(), 1, "", "gateway.invalid", port.Port()), kRefused);
    EXPECT_EQ(0, opened);
}

}  // namespace
}  // namespace zel::test
