/*
 * Drives SocketHandle and SocketAddress against a loopback listener in the same process, covering
 * opens, sends, receives, closes, address queries and name lookups. The fixture owns the listener,
 * and its Connect helper pairs an opened handle with the accepted other end, so a test can act on
 * one side and observe the other. Many tests put a marker in the last-error value just before a
 * call and read it right after, which tells a call that reported an error from one that left the
 * value alone. No other call may come between those steps.
 */
#include "transport/SocketHandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "platform/last_error.h"
#include "support/ResolverGuard.h"
#include "support/TestSupport.h"

namespace zel::test {
namespace {

// Written to last error before a call under test. Reading it back unchanged means the call set
// nothing; a different value means the call stored its own code.
constexpr uint32_t kSentinel = 0x5EED;

// An IPv6 address for an IPv4 socket: parsed and refused for its family,
// with no lookup that could leave the machine.
constexpr const char* kUnresolvable = "::1";

// The machine's own name, answered here: what a network's resolver says of
// it is no business of these tests.
StubbedName OwnNameStub() {
    // Zeroed first, so the array is a terminated string whatever the call writes into it short of
    // its full size.
    char szOwn[256] = {};
    SockGetHostName(szOwn, static_cast<int>(sizeof(szOwn)));
    // Both callers keep the returned object in a local until their test ends, so the stub covers
    // their later lookups too.
    return StubbedName(szOwn, "127.0.0.1");
}

// GoogleTest builds a new fixture for each test, so each test has its own listener and port, and
// no connection is left over from the test before.
class SocketHandleTest : public ::testing::Test {
protected:
    void SetUp() override { InitSockets(); }

    // Opens handle to the listener and accepts the other end.
    LoopbackClient Connect(SocketHandle& handle, const char* szLocalHost = nullptr) {
        EXPECT_TRUE(handle.OpenConnected(szLocalHost, "127.0.0.1", m_listener.PortText().c_str(), kAfInet,
                                         kSockStream))
            << "last error " << GetLastErrorValue();
        // The failed EXPECT above does not leave the function, as a helper that returns a value
        // cannot use ASSERT. Callers therefore check peer.IsOpen() themselves before going on.
        if (!handle.IsValid()) return LoopbackClient();
        // Connecting first and accepting second works on one thread, because the system completes
        // the TCP handshake for a listening socket before accept is called.
        return m_listener.Accept();
    }

    LoopbackListener m_listener;
};

TEST_F(SocketHandleTest, ClosedHandleRefusesEveryOperationAndLeavesLastError) {
    SocketHandle handle;
    ASSERT_FALSE(handle.IsValid());
    char buffer[16];
    SocketAddress addr;
    // Refusal looks different from call to call: -1, false, or a handle that simply stays invalid.
    // Each lambda turns its own form into true, so one loop can check them all.
    const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
        {"Receive", [&] { return handle.Receive(buffer, sizeof(buffer)) == -1; }},
        {"Send", [&] { return handle.Send("x", 1) == -1; }},
        {"QueryPeerAddress", [&] { return !handle.QueryPeerAddress(addr); }},
        {"CloseSocket", [&] {
             handle.CloseSocket();
             return !handle.IsValid();
         }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        // Set again for each row, so a code left by one call cannot be blamed on the next.
        SetLastErrorValue(kSentinel);
        EXPECT_TRUE(call());
        EXPECT_EQ(GetLastErrorValue(), kSentinel);
    }
}

TEST_F(SocketHandleTest, DataFlowsBothWays) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle);
    ASSERT_TRUE(peer.IsOpen());

    EXPECT_EQ(handle.Send("request", 7), 7);
    EXPECT_EQ(AsText(peer.Read(7)), "request");

    ASSERT_TRUE(peer.Send("reply"));
    char buffer[64] = {};
    std::string got;
    // TCP keeps no message boundaries, so the five bytes may come in several pieces. The ASSERT on
    // n ends the test on an error instead of looping forever.
    while (got.size() < 5) {
        const int n = handle.Receive(buffer, sizeof(buffer));
        ASSERT_GT(n, 0);
        got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "reply");
    handle.CloseSocket();
    EXPECT_FALSE(handle.IsValid());
    EXPECT_TRUE(peer.WaitClosed());
    // The seven request bytes were read above, so closing the handle must not have put anything
    // more on the wire.
    EXPECT_EQ(AsText(peer.TakeAll()), "");
}

// A read that looks for bytes before it sleeps gets what is there, what
// comes during the look and what comes after it alike, and sees the peer's
// close as a reset.
TEST_F(SocketHandleTest, ReadThatLooksFirstMissesNothing) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle);
    ASSERT_TRUE(peer.IsOpen());
    char buffer[64] = {};
    // Collects until size bytes are there or a read fails. A failure shows as a text that is too
    // short in the caller's comparison, not as an endless loop.
    auto readAll = [&](uint32_t spinUs, std::size_t size) {
        std::string got;
        while (got.size() < size) {
            const int n = handle.Receive(buffer, sizeof(buffer), spinUs);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    };
    ASSERT_TRUE(peer.Send("there"));
    EXPECT_EQ("there", readAll(1000000, 5));
    // The rows place the bytes on either side of the look: 200 us is over long before 20 ms,
    // 1000000 us (one second) outlasts 5 ms, and 0 asks for no look at all.
    const struct {
        uint32_t spinUs;
        int sendAfterMs;
    } cases[] = {{200, 20}, {1000000, 5}, {0, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "look " << c.spinUs << " us, bytes after " << c.sendAfterMs << " ms");
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.sendAfterMs));
            peer.Send("later");
        });
        // Must stay an EXPECT: an ASSERT would return before the join, and destroying a thread
        // that is still joinable ends the process.
        EXPECT_EQ("later", readAll(c.spinUs, 5));
        sender.join();
    }
    peer.Close();
    SetLastErrorValue(kSentinel);
    // An orderly close makes the system's recv return 0. The handle has to turn that into -1 with
    // a reset code, also on the path that looks first.
    EXPECT_EQ(-1, handle.Receive(buffer, sizeof(buffer), 200));
    EXPECT_EQ(ErrorCode(ErrorCondition::ConnectionReset), GetLastErrorValue());
}

TEST_F(SocketHandleTest, EmptyLocalHostLetsTheSystemPickAddressAndPort) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle, "");
    ASSERT_TRUE(peer.IsOpen());
    // Bound to the wildcard, the source is the route's own 127.0.0.1 rather
    // than whatever the machine's name resolves to.
    const SocketAddress from = RemoteAddress(peer);
    EXPECT_EQ(Ipv4Of(from), "127.0.0.1");
    EXPECT_NE(PortOf(from), 0);
}

TEST_F(SocketHandleTest, ExplicitLocalHostIsBound) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle, "127.0.0.1");
    ASSERT_TRUE(peer.IsOpen());
    EXPECT_EQ(Ipv4Of(RemoteAddress(peer)), "127.0.0.1");
}

TEST_F(SocketHandleTest, OpenOnOpenHandleIsDeniedAndKeepsTheConnection) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle);
    ASSERT_TRUE(peer.IsOpen());

    SetLastErrorValue(kSentinel);
    EXPECT_FALSE(handle.OpenConnected(nullptr, "127.0.0.1", m_listener.PortText().c_str(), kAfInet, kSockStream));
    EXPECT_EQ(GetLastErrorValue(), ErrorCode(ErrorCondition::AccessDenied));
    ASSERT_TRUE(handle.IsValid());

    // Arriving at the peer accepted for the first open shows that the refused call did not replace
    // the socket.
    EXPECT_EQ(handle.Send("still", 5), 5);
    EXPECT_EQ(AsText(peer.Read(5)), "still");
}

TEST_F(SocketHandleTest, FailedOpensLeaveTheHandleClosedWithTheSocketError) {
    // Kept alive for the whole test, so the port goes on refusing while the cases run.
    const RefusingPort refusing;
    const std::string closedPort = refusing.PortText();
    struct Case {
        const char* name;
        const char* local;
        const char* remote;
        std::string service;
    };
    const Case cases[] = {
        {"nobody listens", nullptr, "127.0.0.1", closedPort},
        {"remote host unresolvable", nullptr, kUnresolvable, m_listener.PortText()},
        {"local host unresolvable", kUnresolvable, "127.0.0.1", m_listener.PortText()},
    };
    // One handle serves all the cases, so each failed open must leave it closed and ready for the
    // next one.
    SocketHandle handle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastErrorValue(kSentinel);
        EXPECT_FALSE(handle.OpenConnected(c.local, c.remote, c.service.c_str(), kAfInet, kSockStream));
        EXPECT_FALSE(handle.IsValid());
        // The code differs by cause and platform, so the test asks only that one was stored and
        // that it is not zero.
        EXPECT_NE(GetLastErrorValue(), kSentinel);
        EXPECT_NE(GetLastErrorValue(), 0u);
    }
    // Each open starts from a fresh socket, so a failure leaves nothing behind.
    LoopbackClient peer = Connect(handle);
    EXPECT_TRUE(peer.IsOpen());
}

TEST_F(SocketHandleTest, ArgumentChecksLeaveLastErrorUnchanged) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle);
    ASSERT_TRUE(peer.IsOpen());
    char buffer[8];
    // The handle is open here, so a refusal can come only from the arguments. Size 0 matters most:
    // a zero-length recv returns 0, just as a closed connection does, and must not be taken for a
    // reset.
    const std::vector<std::pair<const char*, std::function<int()>>> cases = {
        {"Receive size 0", [&] { return handle.Receive(buffer, 0); }},
        {"Receive null buffer", [&] { return handle.Receive(nullptr, 8); }},
        {"Send null data", [&] { return handle.Send(nullptr, 4); }},
    };
    for (const auto& [name, call] : cases) {
        SCOPED_TRACE(name);
        SetLastErrorValue(kSentinel);
        EXPECT_EQ(call(), -1);
        EXPECT_EQ(GetLastErrorValue(), kSentinel);
        EXPECT_TRUE(handle.IsValid());
    }
}

TEST_F(SocketHandleTest, PeerCloseIsReportedAsResetAndLeavesTheHandleOpen) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle);
    ASSERT_TRUE(peer.IsOpen());
    peer.Close();

    char buffer[16];
    // The second pass shows that the report repeats: the first one neither uses up the peer's
    // close nor closes the handle.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        SetLastErrorValue(kSentinel);
        EXPECT_EQ(handle.Receive(buffer, sizeof(buffer)), -1);
        EXPECT_EQ(GetLastErrorValue(), ErrorCode(ErrorCondition::ConnectionReset));
        EXPECT_TRUE(handle.IsValid());
    }
}

TEST_F(SocketHandleTest, ResetByPeerIsADropAndCloseAfterItSetsNoError) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle);
    ASSERT_TRUE(peer.IsOpen());
    // Closing with unread bytes makes the peer reset the connection.
    ASSERT_EQ(handle.Send("ab", 2), 2);
    // Taking one of the two bytes leaves "b" unread at the peer and also proves that the data
    // arrived before the close.
    ASSERT_EQ(AsText(peer.Read(1)), "a");
    peer.Close();

    char buffer[16];
    EXPECT_EQ(handle.Receive(buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(IsDropError(GetLastErrorValue())) << GetLastErrorValue();
    EXPECT_TRUE(handle.IsValid());

    // The shutdown of a reset socket fails; that must not show.
    SetLastErrorValue(kSentinel);
    handle.CloseSocket();
    EXPECT_FALSE(handle.IsValid());
    EXPECT_EQ(GetLastErrorValue(), kSentinel);
}

TEST_F(SocketHandleTest, SendToVanishedPeerFailsWithoutSignal) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle);
    ASSERT_TRUE(peer.IsOpen());
    peer.Close();

    // The first writes may still be accepted; once the peer's reset is back
    // the write fails. A SIGPIPE would end the test process here.
    const std::string block(1024, 'x');
    int n = 0;
    // Bounded at 3000 tries with 5 ms between them, about 15 seconds, so a reset that never shows
    // fails the test instead of hanging it.
    for (int i = 0; i < 3000 && n >= 0; ++i) {
        n = handle.Send(block.data(), static_cast<int>(block.size()));
        if (n >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(n, -1);
    EXPECT_TRUE(IsDropError(GetLastErrorValue())) << GetLastErrorValue();
    EXPECT_TRUE(handle.IsValid());
}

// Closing one descriptor twice could hit another socket that got the same number in between, so
// racing closers must agree on a single close. Twenty rounds of four threads give the race many
// chances.
TEST_F(SocketHandleTest, ConcurrentClosesCloseOnceAndSetNoError) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        SocketHandle handle;
        LoopbackClient peer = Connect(handle);
        ASSERT_TRUE(peer.IsOpen());
        std::atomic<bool> go{false};
        // The closers only count; the main thread asserts after the joins, since GoogleTest's
        // assertions are thread-safe only where pthreads are available.
        std::atomic<int> changedErrors{0};
        std::vector<std::thread> closers;
        for (int i = 0; i < 4; ++i) {
            closers.emplace_back([&] {
                SetLastErrorValue(kSentinel);
                while (!go.load()) std::this_thread::yield();
                handle.CloseSocket();
                if (GetLastErrorValue() != kSentinel) ++changedErrors;
            });
        }
        // Releases the closers together, so that their calls overlap rather than follow the order
        // in which the threads were started.
        go = true;
        for (auto& t : closers) t.join();
        EXPECT_FALSE(handle.IsValid());
        EXPECT_EQ(changedErrors.load(), 0);
        EXPECT_TRUE(peer.WaitClosed());
        EXPECT_EQ(AsText(peer.TakeAll()), "");
    }
}

TEST_F(SocketHandleTest, PeerAddressFillsAZeroedRecord) {
    SocketHandle handle;
    LoopbackClient peer = Connect(handle);
    ASSERT_TRUE(peer.IsOpen());
    SocketAddress addr;
    ASSERT_TRUE(addr.IsZero());
    ASSERT_TRUE(handle.QueryPeerAddress(addr));
    EXPECT_EQ(addr.Family(), kAfInet);
    EXPECT_EQ(Ipv4Of(addr), "127.0.0.1");
    EXPECT_EQ(PortOf(addr), m_listener.Port());
    // An IPv4 sockaddr_in takes 16 bytes, however large the record's storage is.
    EXPECT_EQ(addr.Length(), 16);
}

TEST_F(SocketHandleTest, ResolveFillsTheFirstAddress) {
    struct Case {
        const char* host;
        const char* service;
        const char* ip;
        uint16_t port;
    };
    // An empty and a null service both mean port 0. The hosts are numeric, so nothing is looked
    // up, and nothing is connected to either.
    const Case cases[] = {
        {"127.0.0.1", "502", "127.0.0.1", 502},
        {"127.0.0.1", "", "127.0.0.1", 0},
        {"127.0.0.1", nullptr, "127.0.0.1", 0},
        {"10.1.2.3", "4001", "10.1.2.3", 4001},
    };
    for (const Case& c : cases) {
        // Appending a null char pointer to a std::string is undefined, hence the substitute text.
        SCOPED_TRACE(std::string(c.host) + ":" + (c.service ? c.service : "(null)"));
        SocketAddress addr;
        ASSERT_TRUE(addr.Resolve(c.host, c.service, kAfInet));
        EXPECT_FALSE(addr.IsZero());
        EXPECT_EQ(addr.Family(), kAfInet);
        EXPECT_EQ(Ipv4Of(addr), c.ip);
        EXPECT_EQ(PortOf(addr), c.port);
    }
}

TEST_F(SocketHandleTest, EmptyHostResolvesTheMachinesOwnName) {
    const StubbedName stub = OwnNameStub();
    char szName[260];
    ASSERT_TRUE(SocketHandle::QueryHostName(szName, sizeof(szName)));
    SocketAddress own;
    ASSERT_TRUE(own.Resolve(szName, "80", kAfInet));
    // The cast gives both list elements the type const char*; a bare nullptr beside a string would
    // leave the loop without a common type.
    for (const char* host : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(host ? "empty" : "null");
        SocketAddress addr;
        ASSERT_TRUE(addr.Resolve(host, "80", kAfInet));
        // Compares the whole storage, so the bytes behind the address have to match as well.
        EXPECT_EQ(std::memcmp(addr.m_btStorage, own.m_btStorage, sizeof(addr.m_btStorage)), 0);
    }
}

TEST_F(SocketHandleTest, UnresolvableHostGivesAnErrorAndAZeroRecord) {
    SocketAddress addr;
    // Filled with a good address first, so the zero record below proves that the failed lookup
    // wiped the old contents.
    ASSERT_TRUE(addr.Resolve("127.0.0.1", "1", kAfInet));
    SetLastErrorValue(kSentinel);
    EXPECT_FALSE(addr.Resolve(kUnresolvable, "502", kAfInet));
    EXPECT_TRUE(addr.IsZero());
    EXPECT_NE(GetLastErrorValue(), kSentinel);

    SocketAddress direct;
    SetLastErrorValue(kSentinel);
    EXPECT_FALSE(SocketHandle::ResolveAddress(kUnresolvable, "502", kAfInet, direct));
    EXPECT_NE(GetLastErrorValue(), kSentinel);
}

TEST_F(SocketHandleTest, QueryHostNameChecksTheBuffer) {
    const StubbedName stub = OwnNameStub();
    char szFull[260];
    ASSERT_TRUE(SocketHandle::QueryHostName(szFull, sizeof(szFull)));
    const std::string name = szFull;
    // With at least two characters, the "one short" case has a size above 0 and cannot fall under
    // the size 0 error.
    ASSERT_GT(name.size(), 1u);
    const std::size_t len = name.size();

    struct Case {
        const char* what;
        bool nullBuffer;
        std::size_t size;
        bool ok;
        uint32_t error;     // when !ok
        std::string text;   // when ok
    };
    // For a name "node" of length 4, size 3 is refused, size 4 yields "nod" and size 5 yields
    // "node".
    const Case cases[] = {
        {"null buffer", true, 16, false, ErrorCode(ErrorCondition::InvalidParameter), ""},
        {"size 0", false, 0, false, ErrorCode(ErrorCondition::InvalidParameter), ""},
        {"one short", false, len - 1, false, ErrorCode(ErrorCondition::InsufficientBuffer), ""},
        // As long as the buffer: copied, cut by its last character.
        {"exact length", false, len, true, 0, name.substr(0, len - 1)},
        {"room for the zero", false, len + 1, true, 0, name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The spare byte keeps data() a real pointer at size 0, so that case differs from the null
        // buffer. The call is still told c.size.
        std::vector<char> buffer(c.size + 1, '#');
        SetLastErrorValue(kSentinel);
        const bool ok = SocketHandle::QueryHostName(c.nullBuffer ? nullptr : buffer.data(), c.size);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(buffer.data()), c.text);
        } else {
            EXPECT_EQ(GetLastErrorValue(), c.error);
        }
    }
}

}  // namespace
}  // namespace zel::test
