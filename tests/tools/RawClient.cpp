#include "RawClient.h"

#include <cstdio>
#include <string>

#include "platform/tick.h"

namespace zelsim::test {

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Spaces are dropped first, then digits are taken in pairs: '01 03' becomes 0103 and gives 01 and
// 03. A single digit left at the end is ignored, and a pair that does not start with a hex digit
// makes std::stoi throw.
Bytes HexBytes(const std::string& pairs) {
    Bytes out;
    std::string digits;
    for (char c : pairs)
        if (c != ' ') digits += c;
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Printable(const Bytes& bytes) {
    std::string out;
    char buf[8];
    for (uint8_t b : bytes) {
        if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else {
            std::snprintf(buf, sizeof(buf), "<%02X>", b);
            out += buf;
        }
    }
    return out;
}

zel::SocketFd ConnectBlocking(int port) {
    unsigned char addr[zel::kSockAddrStorageSize];
    int len = 0;
    if (!zel::SockResolveFirst("127.0.0.1", std::to_string(port).c_str(), zel::kAfInet, addr, &len))
        return zel::kInvalidSocket;
    const zel::SocketFd s = zel::SockCreate(zel::kAfInet, zel::kSockStream);
    if (s == zel::kInvalidSocket) return s;
    if (zel::SockConnect(s, addr, len) != 0) {
        zel::SockClose(s);
        return zel::kInvalidSocket;
    }
    return s;
}

Bytes ReadBlocking(zel::SocketFd s, std::size_t n) {
    Bytes out(n);
    std::size_t got = 0;
    // One recv may bring only part of the bytes, so it is repeated until n have come or the
    // connection ends. There is no time-out here.
    while (got < n) {
        const int r = zel::SockRecv(s, out.data() + got, static_cast<int>(n - got));
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
}

RawClient::~RawClient() { Close(); }

bool RawClient::Connect(int port) {
    Close();
    m_socket = ConnectBlocking(port);
    if (m_socket == zel::kInvalidSocket) return false;
    m_changed = zel::EventCreate(false);
    // What the last connection left is reset before the reader starts, while no other thread can
    // touch it, so no lock is needed.
    m_data.clear();
    m_reads = 0;
    m_closed = false;
    m_closeError = 0;
    m_reader = zel::ThreadStart(&RawClient::ReaderMain, this);
    return m_reader != nullptr;
}

unsigned RawClient::ReaderMain(void* arg) {
    RawClient* self = static_cast<RawClient*>(arg);
    uint8_t buf[4096];
    for (;;) {
        // recv runs outside the lock; holding it here would block Read and TakeAll for as long as
        // the peer is quiet.
        const int n = zel::SockRecv(self->m_socket, buf, sizeof(buf));
        zel::LockGuard guard(self->m_lock);
        if (n <= 0) {
            self->m_closed = true;
            self->m_closeError = n < 0 ? zel::LastSocketError() : 0;
            zel::EventSet(self->m_changed);
            return 0;
        }
        self->m_data.insert(self->m_data.end(), buf, buf + n);
        ++self->m_reads;
        zel::EventSet(self->m_changed);
    }
}

bool RawClient::Send(const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int n = zel::SockSend(m_socket, bytes.data() + at, static_cast<int>(bytes.size() - at));
        if (n <= 0) return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

template <typename Pred>
bool RawClient::WaitFor(Pred pred, uint32_t timeoutMs) {
    const uint32_t start = zel::TickCount();
    for (;;) {
        // The event is cleared before the test, so a signal that comes between the test and the
        // wait still ends the wait. The other order could wipe it out.
        zel::EventReset(m_changed);
        {
            zel::LockGuard guard(m_lock);
            if (pred()) return true;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms.
        const uint32_t elapsed = zel::TickCount() - start;
        if (elapsed >= timeoutMs) return false;
        zel::EventWait(m_changed, timeoutMs - elapsed < 50 ? timeoutMs - elapsed : 50);
    }
}

Bytes RawClient::Read(std::size_t n, uint32_t timeoutMs) {
    WaitFor([&] { return m_data.size() >= n || m_closed; }, timeoutMs);
    zel::LockGuard guard(m_lock);
    const std::size_t take = m_data.size() < n ? m_data.size() : n;
    Bytes out(m_data.begin(), m_data.begin() + static_cast<long>(take));
    m_data.erase(m_data.begin(), m_data.begin() + static_cast<long>(take));
    return out;
}

Bytes RawClient::TakeAll() {
    zel::LockGuard guard(m_lock);
    Bytes out;
    out.swap(m_data);
    return out;
}

bool RawClient::WaitClosed(uint32_t timeoutMs) {
    return WaitFor([&] { return m_closed; }, timeoutMs);
}

uint32_t RawClient::CloseError() const {
    zel::LockGuard guard(m_lock);
    return m_closeError;
}

std::size_t RawClient::Reads() const {
    zel::LockGuard guard(m_lock);
    return m_reads;
}

void RawClient::Close() {
    if (m_reader) {
        // The reader may be blocked in recv: wake it, retrying where a wake
        // can be lost, then close.
        while (!WaitFor([&] { return m_closed; }, 20)) zel::SockInterrupt(m_socket);
        // The join comes before SockClose and EventClose because the reader uses both until it
        // returns.
        zel::ThreadJoin(m_reader);
        m_reader = nullptr;
    }
    if (m_socket != zel::kInvalidSocket) {
        zel::SockClose(m_socket);
        m_socket = zel::kInvalidSocket;
    }
    if (m_changed) {
        zel::EventClose(m_changed);
        m_changed = nullptr;
    }
}

}  // namespace zelsim::test
