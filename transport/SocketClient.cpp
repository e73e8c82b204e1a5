#include "transport/SocketClient.h"

#include <memory>
#include <new>

#include "platform/last_error.h"

namespace zel {

bool SocketClient::Start(const char* szLocalHost, const char* szRemoteHost, const char* szRemoteService,
                         int iFamily, int iType, uint32_t dwConnectTimeoutMs) {
    if (m_sockHandle.IsValid()) return false;
    if (!m_sockHandle.OpenConnected(szLocalHost, szRemoteHost, szRemoteService, iFamily, iType, dwConnectTimeoutMs))
        return false;
    return StartThread();
}

bool SocketClient::StartSerial(const char* szPort, const SerialSettings& settings) {
    if (m_sockHandle.IsValid()) return false;
    if (!m_sockHandle.OpenSerial(szPort, settings)) return false;
    return StartThread();
}

bool SocketClient::StartThread() {
    m_hThread = ThreadStart(&SocketClient::ThreadEntry, this);
    if (!m_hThread) {
        const uint32_t dwError = GetLastErrorValue();
        m_sockHandle.CloseSocket();
        SetLastErrorValue(dwError);
        return false;
    }
    return true;
}

unsigned SocketClient::ThreadEntry(void* pArg) {
    if (pArg) static_cast<SocketClient*>(pArg)->ReceiveLoop();
    return 0;
}

void SocketClient::ReceiveLoop() {
    SocketAddress addrPeer;
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[kReceiveBufferSize]());

    // The handler is read afresh for each read; it is set before any start.
    if (ISocketClientHandler* pHandler = m_pHandler.load()) pHandler->OnThreadBegin(m_sockHandle);

    m_sockHandle.QueryPeerAddress(addrPeer);

    // Every open check asks the handle anew, so a close by another thread is
    // seen at the next one.
    while (pBuffer && m_sockHandle.IsValid()) {
        ISocketClientHandler* pReader = m_pHandler.load();
        const int n = m_sockHandle.Receive(pBuffer.get(), kReceiveBufferSize, pReader ? pReader->ReadSpinUs() : 0);
        if (n > 0) {
            if (pReader) pReader->OnDataReceived(m_sockHandle, pBuffer.get(), static_cast<uint32_t>(n), addrPeer);
            continue;
        }
        // Once the owner has closed the socket the read had nothing left to
        // read from, whatever the platform made of it (a stale value when
        // Receive found the handle closed; WSAEINVAL from Wine when the
        // close cut a blocked read): it ends as a socket that is gone.
        if (!m_sockHandle.IsValid()) SetLastErrorValue(ErrorCode(ErrorCondition::NotSocket));
        const uint32_t dwError = GetLastErrorValue();
        if (IsDropError(dwError)) {
            if (ISocketClientHandler* pHandler = m_pHandler.load()) pHandler->OnConnectionDropped(m_sockHandle);
            break;
        }
        if (ISocketClientHandler* pHandler = m_pHandler.load()) pHandler->OnConnectionError(m_sockHandle, dwError);
    }

    pBuffer.reset();
    if (ISocketClientHandler* pHandler = m_pHandler.load()) pHandler->OnThreadExit(m_sockHandle);
}

}  // namespace zel
