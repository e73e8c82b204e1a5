// One channel's socket, with the bytes that codecs hold between two reads.
// The handle may hold a serial port instead (OpenSerial); Receive, Send and
// CloseSocket then act on the port, and the rest is the same.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/lock.h"
#include "platform/serial.h"
#include "platform/socket.h"
#include "transport/SocketAddress.h"

namespace zel {

constexpr int kPendingCapacity = 10240;

class SocketHandle {
public:
    SocketHandle() = default;
    ~SocketHandle() { CloseSocket(); }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;

    bool IsValid() const { return m_hSock.load() != kInvalidSocket || m_hSerial.load() != kInvalidSerial; }
    bool IsSerial() const { return m_hSerial.load() != kInvalidSerial; }

    bool QueryPeerAddress(SocketAddress& addr) const;
    // Blocks until bytes come; looks for them for spinUs first, so that
    // bytes that come sooner than a sleeping thread wakes are read at once.
    int Receive(void* pBuffer, int iSize, uint32_t dwSpinUs = 0);
    int Send(const void* pData, int iLen);
    // A connect time-out of 0 waits as long as the system does.
    bool OpenConnected(const char* szLocalHost, const char* szRemoteHost, const char* szRemoteService,
                       int iFamily, int iType, uint32_t dwConnectTimeoutMs = 0);
    // Opens a serial port in place of a socket; false with the last error
    // set when the port does not open or the handle holds one already.
    bool OpenSerial(const char* szPort, const SerialSettings& settings);
    // Closes the socket or the port.
    void CloseSocket();

    static bool ResolveAddress(const char* szHost, const char* szService, int iFamily, SocketAddress& addr);
    static bool QueryHostName(char* szName, std::size_t nSize);

    // Held start of an incomplete frame. Codecs touch these only under
    // m_csPending; the connection object clears them before a receive thread
    // starts.
    unsigned char m_btPending[kPendingCapacity] = {};
    int m_nPendingSize = 0;
    RecursiveLock m_csPending;

private:
    int ReceiveSerial(SerialFd hSerial, void* pBuffer, int iSize);
    void CloseSerial();
    // Until no call holds the handle's value, at most kCloseGraceMs.
    void WaitForUsers() const;

    std::atomic<SocketFd> m_hSock{kInvalidSocket};
    std::atomic<SerialFd> m_hSerial{kInvalidSerial};
    // Calls that may hold m_hSock's value; the close waits for them before
    // the number can pass to a new descriptor.
    mutable std::atomic<int> m_nInFlight{0};
};

}  // namespace zel
