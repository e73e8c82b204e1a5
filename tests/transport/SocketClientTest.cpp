/*
 * Runs a socket client against a real loopback listener and checks what its receive thread
 * reports. A recording handler stores each callback with its thread and data under a lock, and the
 * tests wait on that record instead of guessing at times. The fixture starts the client, accepts
 * the peer's end, and stops the client by closing the socket first and joining the thread second.
 * After a run the record is checked as a whole: begin first, exit last, and a drop, if there is
 * one, right before the exit.
 */
#include "transport/SocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeer.h"
#include "platform/last_error.h"
#include "support/TestSupport.h"

namespace zel::test {
namespace {

// Planted as the last error before a call, to show whether the call left it alone or set its own.
constexpr uint32_t kSentinel = 0x5EED;
// Generous, since a wait ends as soon as its condition holds; only a failing test takes this long.
constexpr auto kWait = std::chrono::seconds(60);

enum class Kind { Begin, Exit, Data, Dropped, Error };

// One callback as it was seen. The data and peer fields are filled for Data alone, the error for
// Error alone.
struct Call {
    Kind kind;
    uint32_t thread;
    // Kept to compare its identity with the client's own handle; it is not used to reach the
    // socket.
    const SocketHandle* handle;
    std::string data;
    std::vector<unsigned char> peer;
    uint32_t error;
};

class RecordingHandler final : public ISocketClientHandler {
public:
    // The zero for the thread is filled in by Record, here and in the callbacks below.
    void OnThreadBegin(SocketHandle& sockHandle) override { Record({Kind::Begin, 0, &sockHandle, {}, {}, 0}); }
    void OnThreadExit(SocketHandle& sockHandle) override { Record({Kind::Exit, 0, &sockHandle, {}, {}, 0}); }
    void OnDataReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen,
                        const SocketAddress& addrPeer) override {
        // The bytes and the peer record are copied, so the stored call does not depend on the
        // receive buffer afterwards.
        Record({Kind::Data, 0, &sockHandle, std::string(reinterpret_cast<const char*>(pData), dwLen),
                std::vector<unsigned char>(addrPeer.m_btStorage, addrPeer.m_btStorage + sizeof(addrPeer.m_btStorage)),
                0});
        // Runs after the call is stored and with m_mutex free, so a hook that blocks does not keep
        // the test from reading the record.
        if (m_onData) m_onData();
    }
    void OnConnectionDropped(SocketHandle& sockHandle) override { Record({Kind::Dropped, 0, &sockHandle, {}, {}, 0}); }
    void OnConnectionError(SocketHandle& sockHandle, uint32_t dwError) override {
        Record({Kind::Error, 0, &sockHandle, {}, {}, dwError});
    }

    // Runs inside OnDataReceived, on the receive thread.
    void SetOnData(std::function<void()> fn) { m_onData = std::move(fn); }

    // The condition runs with m_mutex held, so it must look at the vector it is given and not call
    // Calls or Clear, which would lock again. Returns false when kWait passes first.
    bool WaitFor(const std::function<bool(const std::vector<Call>&)>& done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return done(m_calls); });
    }
    bool WaitBegun() {
        return WaitFor([](const std::vector<Call>& calls) { return Count(calls, Kind::Begin) > 0; });
    }
    bool WaitExited() {
        return WaitFor([](const std::vector<Call>& calls) { return Count(calls, Kind::Exit) > 0; });
    }
    // Counts the bytes of all data calls since the last Clear, as TCP may deliver one send in
    // several blocks.
    bool WaitReceived(std::size_t nBytes) {
        return WaitFor([nBytes](const std::vector<Call>& calls) { return Received(calls).size() >= nBytes; });
    }

    // Hands out a copy, so the caller can go through it without the lock.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

    static std::size_t Count(const std::vector<Call>& calls, Kind kind) {
        std::size_t n = 0;
        for (const Call& c : calls) n += c.kind == kind;
        return n;
    }
    // Joins the blocks in order of arrival, so tests compare the stream and not where it was cut.
    static std::string Received(const std::vector<Call>& calls) {
        std::string out;
        for (const Call& c : calls) {
            if (c.kind == Kind::Data) out += c.data;
        }
        return out;
    }

private:
    void Record(Call call) {
        // Taken here because the callbacks call this directly, so it is the thread that the client
        // reports on.
        call.thread = CurrentThreadId();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
    // Not guarded by m_mutex; set it before the client starts.
    std::function<void()> m_onData;
};

class SocketClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitSockets();
        // The handler has to be in place before Start, since the receive thread reports its
        // beginning at once.
        m_client.SetHandler(&m_handler);
    }

    // Also runs after a failed ASSERT, so the receive thread is joined before the handler it calls
    // is destroyed.
    void TearDown() override { Stop(); }

    // Starts the client against the listener and accepts the gateway's end.
    LoopbackClient StartConnected() {
        EXPECT_TRUE(m_client.Start(nullptr, "127.0.0.1", m_listener.PortText().c_str(), kAfInet, kSockStream))
            << "last error " << GetLastErrorValue();
        // No thread means no connection to accept. The empty client returned here fails the
        // caller's IsOpen check.
        if (!m_client.m_hThread) return LoopbackClient();
        return m_listener.Accept();
    }

    // What the connection object does to end the thread.
    void Stop() {
        // The close comes first because it ends a blocked read; joining first could wait without
        // end.
        m_client.m_sockHandle.CloseSocket();
        if (m_client.m_hThread) {
            ThreadJoin(m_client.m_hThread);
            // Cleared so that a second Stop, such as the one in TearDown, does not join again, and
            // so that the client can be started anew.
            m_client.m_hThread = nullptr;
        }
    }

    // One Begin first, one Exit last, all on one thread that is not ours, a
    // drop only right before Exit, and every block 1 to 2048 bytes with the
    // same peer record.
    void ExpectWellFormed(const std::vector<Call>& calls) {
        // Guards front and back below against an empty record. A failure here leaves this helper,
        // not the calling test.
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.front().kind, Kind::Begin);
        EXPECT_EQ(calls.back().kind, Kind::Exit);
        EXPECT_EQ(RecordingHandler::Count(calls, Kind::Begin), 1u);
        EXPECT_EQ(RecordingHandler::Count(calls, Kind::Exit), 1u);
        EXPECT_LE(RecordingHandler::Count(calls, Kind::Dropped), 1u);
        const std::vector<unsigned char>* firstPeer = nullptr;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const Call& c = calls[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(c.thread, calls.front().thread);
            // This check runs on the test's thread, so callbacks made from inside Start would fail
            // it.
            EXPECT_NE(c.thread, CurrentThreadId());
            EXPECT_EQ(c.handle, &m_client.m_sockHandle);
            if (c.kind == Kind::Dropped) {
                // With 4 calls the drop has to be at index 2, followed by the exit at index 3.
                EXPECT_EQ(i + 2, calls.size()) << "drop not last before exit";
            }
            if (c.kind == Kind::Data) {
                EXPECT_GE(c.data.size(), 1u);
                EXPECT_LE(c.data.size(), static_cast<std::size_t>(kReceiveBufferSize));
                if (!firstPeer) firstPeer = &c.peer;
                EXPECT_EQ(c.peer, *firstPeer);
            }
        }
    }

    LoopbackListener m_listener;
    RecordingHandler m_handler;
    SocketClient m_client;
};

// The parameter is true for a reset and false for an orderly end.
class PeerEndTest : public SocketClientTest, public ::testing::WithParamInterface<bool> {};

// The peer ends the connection (orderly, or with a reset): one drop, then
// the exit; the socket stays open and Start refuses until the owner closes.
TEST_P(PeerEndTest, DataThenOneDropThenExit) {
    const bool reset = GetParam();
    LoopbackClient peer = StartConnected();
    ASSERT_TRUE(peer.IsOpen());

    // 5005 bytes, more than two full blocks of 2048, so the data arrives in at least three calls.
    const std::string sent = "hello" + Pattern(5000);
    ASSERT_TRUE(peer.Send(sent.substr(0, 5)));
    ASSERT_TRUE(m_handler.WaitReceived(5));
    ASSERT_TRUE(peer.Send(sent.substr(5)));
    ASSERT_TRUE(m_handler.WaitReceived(sent.size()));
    if (reset) {
        // Unread bytes at close make the peer send a reset.
        ASSERT_EQ(m_client.m_sockHandle.Send("ab", 2), 2);
        // Reading one byte shows that the data has arrived, and leaves the b unread for the close.
        ASSERT_EQ(AsText(peer.Read(1)), "a");
    }
    peer.Close();
    ASSERT_TRUE(m_handler.WaitExited());

    const std::vector<Call> calls = m_handler.Calls();
    ExpectWellFormed(calls);
    EXPECT_EQ(RecordingHandler::Count(calls, Kind::Dropped), 1u);
    // A reset by the peer is reported as a drop, just like an orderly end, and not as an error.
    EXPECT_EQ(RecordingHandler::Count(calls, Kind::Error), 0u);
    EXPECT_EQ(RecordingHandler::Received(calls), sent);

    SocketAddress peerAddr;
    // Index 1 is the first data call: the begin stands at 0, and data was received before the
    // drop.
    std::memcpy(peerAddr.m_btStorage, calls[1].peer.data(), sizeof(peerAddr.m_btStorage));
    EXPECT_EQ(Ipv4Of(peerAddr), "127.0.0.1");
    EXPECT_EQ(PortOf(peerAddr), m_listener.Port());

    // Ended: the thread is gone but the socket is still open.
    EXPECT_TRUE(m_client.m_sockHandle.IsValid());
    // The handle outlives the thread until the owner joins it.
    EXPECT_NE(m_client.m_hThread, nullptr);
    SetLastErrorValue(kSentinel);
    EXPECT_FALSE(m_client.Start(nullptr, "127.0.0.1", m_listener.PortText().c_str(), kAfInet, kSockStream));
    // A refused Start leaves the last error as it was.
    EXPECT_EQ(GetLastErrorValue(), kSentinel);

    // After the owner's stop the client starts afresh.
    Stop();
    // Safe to empty now that the thread is joined; the next run must begin with its own Begin.
    m_handler.Clear();
    LoopbackClient again = StartConnected();
    ASSERT_TRUE(again.IsOpen());
    ASSERT_TRUE(again.Send("x"));
    ASSERT_TRUE(m_handler.WaitReceived(1));
    Stop();
    ExpectWellFormed(m_handler.Calls());
}

INSTANTIATE_TEST_SUITE_P(OrderlyOrReset, PeerEndTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Reset" : "Orderly"; });

TEST_F(SocketClientTest, BurstArrivesInBlocksOfAtMost2048) {
    LoopbackClient peer = StartConnected();
    ASSERT_TRUE(peer.IsOpen());
    const std::string sent = Pattern(20000);
    ASSERT_TRUE(peer.Send(sent));
    ASSERT_TRUE(m_handler.WaitReceived(sent.size()));
    Stop();

    const std::vector<Call> calls = m_handler.Calls();
    ExpectWellFormed(calls);
    // The pattern repeats after 256 bytes, so most lost or swapped pieces would show up as a
    // difference.
    EXPECT_EQ(RecordingHandler::Received(calls), sent);
    // Rounds up: (20000 + 2047) / 2048 is 10, the fewest blocks that can hold 20000 bytes. There
    // may be more, as a read can return less than a full block.
    EXPECT_GE(RecordingHandler::Count(calls, Kind::Data), (sent.size() + 2047) / 2048);
}

TEST_F(SocketClientTest, CloseFromAnotherThreadEndsABlockedReceive) {
    // Even rounds close at once, odd rounds after 50 ms, to meet the thread both before and inside
    // its read.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        m_handler.Clear();
        LoopbackClient peer = StartConnected();
        ASSERT_TRUE(peer.IsOpen());
        ASSERT_TRUE(m_handler.WaitBegun());
        // Give the thread time to block in its read; the outcome must be the
        // same if it has not got there yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 ? 50 : 0));

        m_client.m_sockHandle.CloseSocket();
        EXPECT_FALSE(m_client.m_sockHandle.IsValid());
        // The bounded wait comes before the join, so a thread that hangs fails the test with a
        // message instead of blocking it.
        ASSERT_TRUE(m_handler.WaitExited()) << "receive thread did not end after the close";
        ThreadJoin(m_client.m_hThread);
        // Without this the next round's Start would find the old thread and refuse.
        m_client.m_hThread = nullptr;

        // At most a drop: whatever the read reports once the socket is
        // gone, it is no read error to log.
        const std::vector<Call> calls = m_handler.Calls();
        ExpectWellFormed(calls);
        EXPECT_EQ(RecordingHandler::Count(calls, Kind::Error), 0u);
        EXPECT_EQ(RecordingHandler::Count(calls, Kind::Data), 0u);
    }
}

TEST_F(SocketClientTest, CloseWhileDataFlowsEndsCleanly) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        m_handler.Clear();
        LoopbackClient peer = StartConnected();
        ASSERT_TRUE(peer.IsOpen());
        std::atomic<bool> stop{false};
        // Paced, so that it never fills the buffers and blocks once the
        // client has stopped reading.
        std::thread talker([&] {
            const std::string chunk = Pattern(300);
            while (!stop.load() && peer.Send(chunk)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The results are kept and asserted after the talker is joined: an ASSERT that returned
        // earlier would destroy a joinable std::thread, which ends the whole program.
        const bool flowing = m_handler.WaitReceived(3000);
        m_client.m_sockHandle.CloseSocket();
        const bool exited = m_handler.WaitExited();
        // The talker may also have ended by itself when its send failed after the close.
        stop = true;
        talker.join();
        ASSERT_TRUE(flowing);
        ASSERT_TRUE(exited);
        ThreadJoin(m_client.m_hThread);
        m_client.m_hThread = nullptr;

        const std::vector<Call> calls = m_handler.Calls();
        ExpectWellFormed(calls);
        EXPECT_EQ(RecordingHandler::Count(calls, Kind::Error), 0u);
    }
}

TEST_F(SocketClientTest, CloseInsideDataCallbackEndsWithoutReport) {
    std::mutex gate;
    std::condition_variable cv;
    bool inside = false;
    bool release = false;
    // Holds the receive thread inside its data callback until the test lets go, so that the close
    // falls at a known point.
    m_handler.SetOnData([&] {
        std::unique_lock<std::mutex> lock(gate);
        inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    });

    LoopbackClient peer = StartConnected();
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(peer.Send("x"));
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return inside; }));
    }
    // Closed while the callback is still held; if the release came first, the thread could be back
    // in its read by now.
    m_client.m_sockHandle.CloseSocket();
    {
        std::lock_guard<std::mutex> lock(gate);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(m_handler.WaitExited());

    const std::vector<Call> calls = m_handler.Calls();
    ExpectWellFormed(calls);
    // Begin, data and exit: the thread finds the socket closed after the callback and leaves with
    // neither a drop nor an error.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].kind, Kind::Data);
    EXPECT_EQ(calls[1].data, "x");
}

TEST_F(SocketClientTest, StartWhileRunningIsRefusedAndChangesNothing) {
    LoopbackClient peer = StartConnected();
    ASSERT_TRUE(peer.IsOpen());
    Thread* const running = m_client.m_hThread;

    SetLastErrorValue(kSentinel);
    EXPECT_FALSE(m_client.Start(nullptr, "127.0.0.1", m_listener.PortText().c_str(), kAfInet, kSockStream));
    EXPECT_EQ(GetLastErrorValue(), kSentinel);
    // Still the same thread, so the refused Start did not replace it.
    EXPECT_EQ(m_client.m_hThread, running);

    ASSERT_TRUE(peer.Send("after"));
    ASSERT_TRUE(m_handler.WaitReceived(5));
    // Traffic in both directions shows that the first connection survived the refused Start.
    EXPECT_EQ(m_client.m_sockHandle.Send("ok", 2), 2);
    EXPECT_EQ(AsText(peer.Read(2)), "ok");
    Stop();
    ExpectWellFormed(m_handler.Calls());
}

TEST_F(SocketClientTest, FailedOpenStartsNoThread) {
    const RefusingPort refusing;
    SetLastErrorValue(kSentinel);
    EXPECT_FALSE(m_client.Start(nullptr, "127.0.0.1", refusing.PortText().c_str(), kAfInet, kSockStream));
    // Unlike a refused Start, a failed open does leave its own error for the caller.
    EXPECT_NE(GetLastErrorValue(), kSentinel);
    EXPECT_NE(GetLastErrorValue(), 0u);
    EXPECT_EQ(m_client.m_hThread, nullptr);
    EXPECT_FALSE(m_client.m_sockHandle.IsValid());
    // No thread was started, so the handler hears nothing, not even a begin and an exit.
    EXPECT_TRUE(m_handler.Calls().empty());

    // The failed attempt leaves the client ready for another Start without a Stop in between.
    LoopbackClient peer = StartConnected();
    EXPECT_TRUE(peer.IsOpen());
}

}  // namespace
}  // namespace zel::test
