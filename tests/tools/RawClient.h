// A plain TCP client on 127.0.0.1 for driving the simulator byte by byte.
// A reader thread collects what arrives, so that waits can time out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/lock.h"
#include "platform/socket.h"
#include "platform/thread.h"

namespace zelsim::test {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text);
Bytes HexBytes(const std::string& pairs);  // "01 03 00"
std::string Printable(const Bytes& bytes);

class RawClient {
public:
    RawClient() = default;
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connect(int port);
    bool Send(const Bytes& bytes);
    // Waits until n bytes have come, then takes them; fewer on time-out or close.
    Bytes Read(std::size_t n, uint32_t timeoutMs = 5000);
    // Everything that has come so far.
    Bytes TakeAll();
    // Waits until the peer has ended the connection.
    bool WaitClosed(uint32_t timeoutMs = 5000);
    // After WaitClosed: 0 for an orderly close, else the socket error.
    uint32_t CloseError() const;
    // Number of reads that returned data.
    std::size_t Reads() const;
    void Close();

private:
    static unsigned ReaderMain(void* arg);
    template <typename Pred>
    bool WaitFor(Pred pred, uint32_t timeoutMs);

    zel::SocketFd m_socket = zel::kInvalidSocket;
    zel::Thread* m_reader = nullptr;
    zel::Event* m_changed = nullptr;
    mutable zel::RecursiveLock m_lock;
    Bytes m_data;
    std::size_t m_reads = 0;
    bool m_closed = false;
    uint32_t m_closeError = 0;
};

// Connects with no reader thread; kInvalidSocket when refused.
zel::SocketFd ConnectBlocking(int port);
// Blocking read of exactly n bytes; fewer when the peer ends first.
Bytes ReadBlocking(zel::SocketFd s, std::size_t n);

}  // namespace zelsim::test
