// The receive thread on a serial port: a socat pseudo-terminal pair, the
// client on one end and the test on the other.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <errno.h>
#include <memory>
#include <mutex>
#include <string>

#include "platform/last_error.h"
#include "platform/serial.h"
#include "support/PtyPair.h"
#include "transport/SocketClient.h"

namespace zel::test {
namespace {

constexpr auto kWait = std::chrono::seconds(30);

// What the receive thread reported, in order.
class LineHandler final : public ISocketClientHandler {
public:
    void OnDataReceived(SocketHandle&, const unsigned char* pData, uint32_t dwLen, const SocketAddress&) override {
        Add(std::string(reinterpret_cast<const char*>(pData), dwLen));
    }
    void OnConnectionDropped(SocketHandle& sockHandle) override {
        Add("");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bHandleValidAtDrop = sockHandle.IsValid();
        ++m_nDrops;
    }
    void OnThreadExit(SocketHandle&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bExited = true;
        m_changed.notify_all();
    }
    bool WaitBytes(const std::string& want) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_bytes.find(want) != std::string::npos; });
    }
    bool WaitExit() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kWait, [&] { return m_bExited; });
    }
    int Drops() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nDrops;
    }
    bool HandleValidAtDrop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bHandleValidAtDrop;
    }

private:
    void Add(const std::string& bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes += bytes;
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_bytes;
    int m_nDrops = 0;
    bool m_bExited = false;
    bool m_bHandleValidAtDrop = false;
};

class SerialClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!PtyPair::Available(&reason)) GTEST_SKIP() << reason;
        m_line = std::make_unique<PtyPair>();
        m_client.SetHandler(&m_handler);
    }
    void TearDown() override {
        Stop();
        if (m_hOther != kInvalidSerial) SerialClose(m_hOther);
    }
    bool Start() { return m_client.StartSerial(m_line->EndA().c_str(), SerialSettings()); }
    SerialFd Other() {
        if (m_hOther == kInvalidSerial) m_hOther = SerialOpen(m_line->EndB().c_str(), SerialSettings());
        return m_hOther;
    }
    // As a connection object ends the thread.
    void Stop() {
        m_client.m_sockHandle.CloseSocket();
        if (m_client.m_hThread) {
            ThreadJoin(m_client.m_hThread);
            m_client.m_hThread = nullptr;
        }
    }

    std::unique_ptr<PtyPair> m_line;
    LineHandler m_handler;
    SocketClient m_client;
    SerialFd m_hOther = kInvalidSerial;
};

TEST_F(SerialClientTest, BytesBothWaysThroughTheHandle) {
    ASSERT_TRUE(Start()) << GetLastErrorValue();
    EXPECT_TRUE(m_client.m_sockHandle.IsValid());
    EXPECT_TRUE(m_client.m_sockHandle.IsSerial());
    ASSERT_NE(Other(), kInvalidSerial);

    ASSERT_EQ(SerialWrite(Other(), "\x01\x03\r\n\x11", 5), 5);
    EXPECT_TRUE(m_handler.WaitBytes(std::string("\x01\x03\r\n\x11", 5)));

    ASSERT_EQ(m_client.m_sockHandle.Send("ping\0\xff", 6), 6);
    std::string got;
    char buffer[16];
    for (int i = 0; got.size() < 6 && i < 100; ++i) {
        const int n = SerialRead(Other(), buffer, sizeof(buffer), 100);
        ASSERT_GE(n, 0);
        got.append(buffer, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, std::string("ping\0\xff", 6));
}

// The owner's close ends a read that waits on a quiet line, and the thread
// with it; the port is free for the next open.
TEST_F(SerialClientTest, CloseEndsTheWaitingThread) {
    ASSERT_TRUE(Start());
    m_client.m_sockHandle.CloseSocket();
    EXPECT_TRUE(m_handler.WaitExit());
    EXPECT_FALSE(m_client.m_sockHandle.IsValid());
    Stop();
    ASSERT_TRUE(Start()) << GetLastErrorValue();
    ASSERT_EQ(SerialWrite(Other(), "again", 5), 5);
    EXPECT_TRUE(m_handler.WaitBytes("again"));
}

// The other side gone is a drop: reported once, the thread ends, and the
// handle stays open until its owner closes it, as a dropped socket does.
TEST_F(SerialClientTest, LineGoneIsADrop) {
    ASSERT_TRUE(Start());
    m_line->Stop();
    EXPECT_TRUE(m_handler.WaitExit());
    EXPECT_EQ(m_handler.Drops(), 1);
    EXPECT_TRUE(m_handler.HandleValidAtDrop());
    EXPECT_TRUE(m_client.m_sockHandle.IsValid());
    EXPECT_EQ(m_client.m_sockHandle.Send("x", 1), -1);
    EXPECT_EQ(GetLastErrorValue(), ErrorCode(ErrorCondition::ConnectionReset));
}

TEST_F(SerialClientTest, FailedOpensStartNoThread) {
    SocketClient missing;
    missing.SetHandler(&m_handler);
    EXPECT_FALSE(missing.StartSerial((m_line->EndA() + "x").c_str(), SerialSettings()));
    EXPECT_EQ(GetLastErrorValue(), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(missing.m_hThread, nullptr);
    EXPECT_FALSE(missing.m_sockHandle.IsValid());

    // A handle that holds a port takes no second one.
    ASSERT_TRUE(Start());
    EXPECT_FALSE(m_client.m_sockHandle.OpenSerial(m_line->EndB().c_str(), SerialSettings()));
    EXPECT_EQ(GetLastErrorValue(), ErrorCode(ErrorCondition::AccessDenied));
    EXPECT_FALSE(m_client.StartSerial(m_line->EndB().c_str(), SerialSettings()));
}

}  // namespace
}  // namespace zel::test
