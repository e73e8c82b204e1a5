// A channel's socket and the receive thread that reads it.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/thread.h"
#include "transport/SocketAddress.h"
#include "transport/SocketHandle.h"

namespace zel {

constexpr int kReceiveBufferSize = 2048;

// Callbacks of the receive thread, all on that thread. Begin comes first and
// Exit last; a drop, if any, is the last call before Exit.
class ISocketClientHandler {
public:
    virtual void OnThreadBegin(SocketHandle& /*sockHandle*/) {}
    virtual void OnThreadExit(SocketHandle& /*sockHandle*/) {}
    // pData holds dwLen bytes (1 to 2048), valid only during the call.
    virtual void OnDataReceived(SocketHandle& /*sockHandle*/, const unsigned char* /*pData*/, uint32_t /*dwLen*/,
                                const SocketAddress& /*addrPeer*/) {}
    // The connection is lost; the thread ends after this call.
    virtual void OnConnectionDropped(SocketHandle& /*sockHandle*/) {}
    // Any other read failure; the thread reads again while the socket is open.
    virtual void OnConnectionError(SocketHandle& /*sockHandle*/, uint32_t /*dwError*/) {}
    // How long the next read looks for bytes before it sleeps.
    virtual uint32_t ReadSpinUs() { return 0; }

protected:
    // Never destroyed through the interface.
    ~ISocketClientHandler() = default;
};

class SocketClient {
public:
    SocketClient() = default;
    // Closes the socket but does not wait: the owner ends the thread first.
    ~SocketClient() = default;
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // Set once, before the first Start.
    void SetHandler(ISocketClientHandler* pHandler) { m_pHandler.exchange(pHandler); }

    // Opens the socket (SocketHandle::OpenConnected) and starts the receive
    // thread. False when the socket is already open, the open fails or the
    // thread cannot be created; the last error tells why. A connect time-out
    // of 0 waits as long as the system does.
    bool Start(const char* szLocalHost, const char* szRemoteHost, const char* szRemoteService, int iFamily,
               int iType, uint32_t dwConnectTimeoutMs = 0);

    // The same with a serial port (SocketHandle::OpenSerial) in place of
    // the socket.
    bool StartSerial(const char* szPort, const SerialSettings& settings);

    static unsigned ThreadEntry(void* pArg);
    void ReceiveLoop();
    // The receive thread on the handle just opened; closes it on failure.
    bool StartThread();

    // The owner ends the thread: m_sockHandle.CloseSocket(), then
    // ThreadJoin(m_hThread) and m_hThread = nullptr.
    std::atomic<ISocketClientHandler*> m_pHandler{nullptr};
    Thread* m_hThread = nullptr;
    SocketHandle m_sockHandle;
};

}  // namespace zel
