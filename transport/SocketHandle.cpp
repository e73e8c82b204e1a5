#include "transport/SocketHandle.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/last_error.h"
#include "platform/tick.h"

namespace zel {

namespace {

constexpr std::size_t kHostNameSize = 260;

// After the shutdown every blocked call returns at once; this only bounds
// the wait for one that a stack fails to wake.
constexpr uint32_t kCloseGraceMs = 5000;

// A serial read waits this long at a time, and then looks whether the port
// was closed: a port has no shutdown that wakes a blocked read.
constexpr uint32_t kSerialSliceMs = 20;

class InFlight {
public:
    explicit InFlight(std::atomic<int>& nCount) : m_nCount(nCount) { m_nCount.fetch_add(1); }
    ~InFlight() { m_nCount.fetch_sub(1); }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    std::atomic<int>& m_nCount;
};

bool IsEmpty(const char* sz) { return !sz || !*sz; }

// Takes the error of the failed call before closing, which may overwrite it.
bool FailOpen(SocketFd hSock) {
    const uint32_t dwError = LastSocketError();
    SockClose(hSock);
    SetLastErrorValue(dwError);
    return false;
}

}  // namespace

bool SocketAddress::IsZero() const {
    for (unsigned char bt : m_btStorage) {
        if (bt != 0) return false;
    }
    return true;
}

bool SocketAddress::Resolve(const char* szHost, const char* szService, int iFamily) {
    std::memset(m_btStorage, 0, sizeof(m_btStorage));
    SocketHandle::ResolveAddress(szHost, szService, iFamily, *this);
    return !IsZero();
}

bool SocketHandle::QueryPeerAddress(SocketAddress& addr) const {
    const InFlight use(m_nInFlight);
    const SocketFd hSock = m_hSock.load();
    if (hSock == kInvalidSocket) return false;  // a port has no peer address
    int iLen = addr.Length();
    if (SockGetPeerName(hSock, addr.m_btStorage, &iLen) != 0) {
        SetLastErrorValue(LastSocketError());
        return false;
    }
    return true;
}

int SocketHandle::Receive(void* pBuffer, int iSize, uint32_t dwSpinUs) {
    const InFlight use(m_nInFlight);
    const SerialFd hSerial = m_hSerial.load();
    if (hSerial != kInvalidSerial && pBuffer && iSize > 0) return ReceiveSerial(hSerial, pBuffer, iSize);
    const SocketFd hSock = m_hSock.load();
    if (hSock == kInvalidSocket || !pBuffer || iSize == 0) return -1;
    int n = kSockNothingYet;
    if (dwSpinUs != 0) {
        const uint64_t qwEnd = MicroTicks() + dwSpinUs;
        do {
            n = SockRecvNow(hSock, pBuffer, iSize);
            // Gives way to a thread that waits for this CPU, the device's
            // or the host's, as a sleeping read would.
            if (n == kSockNothingYet) std::this_thread::yield();
        } while (n == kSockNothingYet && MicroTicks() < qwEnd);
    }
    if (n == kSockNothingYet) n = SockRecv(hSock, pBuffer, iSize);
    if (n == 0) {
        // The peer's orderly close counts as a reset.
        SetLastErrorValue(ErrorCode(ErrorCondition::ConnectionReset));
        return -1;
    }
    if (n < 0) {
        SetLastErrorValue(LastSocketError());
        return -1;
    }
    return n;
}

// No spin: the reply wait spins only for round trips far shorter than any
// serial line's, and a read returns at the first byte anyway.
int SocketHandle::ReceiveSerial(SerialFd hSerial, void* pBuffer, int iSize) {
    int n = 0;
    while (n == 0 && m_hSerial.load() == hSerial) n = SerialRead(hSerial, pBuffer, iSize, kSerialSliceMs);
    // Closed by the owner while nothing came: the port is gone as a closed
    // socket is.
    if (n == 0) SetLastErrorValue(ErrorCode(ErrorCondition::NotSocket));
    return n == 0 ? -1 : n;
}

int SocketHandle::Send(const void* pData, int iLen) {
    const InFlight use(m_nInFlight);
    const SerialFd hSerial = m_hSerial.load();
    if (hSerial != kInvalidSerial && pData) return SerialWrite(hSerial, pData, iLen);
    const SocketFd hSock = m_hSock.load();
    if (hSock == kInvalidSocket || !pData) return -1;
    // A short write is the caller's to handle.
    const int n = SockSend(hSock, pData, iLen);
    if (n < 0) {
        SetLastErrorValue(LastSocketError());
        return -1;
    }
    return n;
}

bool SocketHandle::OpenSerial(const char* szPort, const SerialSettings& settings) {
    if (IsValid()) {
        SetLastErrorValue(ErrorCode(ErrorCondition::AccessDenied));
        return false;
    }
    const SerialFd hSerial = SerialOpen(szPort, settings);
    if (hSerial == kInvalidSerial) return false;
    m_hSerial.store(hSerial);
    return true;
}

bool SocketHandle::OpenConnected(const char* szLocalHost, const char* szRemoteHost, const char* szRemoteService,
                                 int iFamily, int iType, uint32_t dwConnectTimeoutMs) {
    if (IsValid()) {
        SetLastErrorValue(ErrorCode(ErrorCondition::AccessDenied));
        return false;
    }
    const SocketFd hSock = SockCreate(iFamily, iType);
    if (hSock == kInvalidSocket) return false;

    // Without a local host the system picks the interface and port: the
    // first address of the machine's own name is often 127.0.1.1 or the
    // wrong network, and then no gateway can be reached.
    SocketAddress addr;
    int iLocalLen = 0;
    const bool bLocal = IsEmpty(szLocalHost) ? SockWildcardAddress(iFamily, addr.m_btStorage, &iLocalLen)
                                             : addr.Resolve(szLocalHost, "0", iFamily);
    if (!bLocal) return FailOpen(hSock);
    if (SockBind(hSock, addr.m_btStorage, addr.Length()) != 0) return FailOpen(hSock);

    // A failed resolution leaves the record zero, and the connect fails.
    addr.Resolve(szRemoteHost, szRemoteService, iFamily);
    const int iConnected = dwConnectTimeoutMs == 0
                               ? SockConnect(hSock, addr.m_btStorage, addr.Length())
                               : SockConnectWithin(hSock, addr.m_btStorage, addr.Length(), dwConnectTimeoutMs);
    if (iConnected != 0) return FailOpen(hSock);

    m_hSock.store(hSock);
    return true;
}

// A read or write that took the handle just before its exchange may not
// have reached the system yet; closing under it could hand it the next
// descriptor with the same number.
void SocketHandle::WaitForUsers() const {
    const uint32_t dwStart = TickCount();
    for (int i = 0; m_nInFlight.load() != 0 && TickCount() - dwStart < kCloseGraceMs; ++i) {
        if (i < 100) {
            std::this_thread::yield();  // a woken call usually leaves at once
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void SocketHandle::CloseSerial() {
    const SerialFd hSerial = m_hSerial.exchange(kInvalidSerial);
    if (hSerial == kInvalidSerial) return;  // not open, or another thread won the exchange
    const uint32_t dwError = GetLastErrorValue();
    // A read under way sees the close at the end of its slice.
    WaitForUsers();
    SerialClose(hSerial);
    SetLastErrorValue(dwError);
}

void SocketHandle::CloseSocket() {
    CloseSerial();
    if (m_hSock.load() == kInvalidSocket) return;
    const SocketFd hSock = m_hSock.exchange(kInvalidSocket);
    if (hSock == kInvalidSocket) return;  // another thread won the exchange
    // Failures are of no interest and must not show in the last error.
    const uint32_t dwError = GetLastErrorValue();
    SockShutdownBoth(hSock);
    if (SockCloseWaitsForUsers()) WaitForUsers();
    SockClose(hSock);
    SetLastErrorValue(dwError);
}

bool SocketHandle::ResolveAddress(const char* szHost, const char* szService, int iFamily, SocketAddress& addr) {
    char szLocalName[kHostNameSize] = {};
    const char* szName = szHost ? szHost : "";
    if (!*szName && QueryHostName(szLocalName, sizeof(szLocalName))) szName = szLocalName;
    const char* szPort = IsEmpty(szService) ? "0" : szService;

    int iLen = 0;
    if (!SockResolveFirst(szName, szPort, iFamily, addr.m_btStorage, &iLen)) {
        SetLastErrorValue(LastSocketError());
        return false;
    }
    return true;
}

bool SocketHandle::QueryHostName(char* szName, std::size_t nSize) {
    if (!szName || nSize == 0) {
        SetLastErrorValue(ErrorCode(ErrorCondition::InvalidParameter));
        return false;
    }
    char szHost[kHostNameSize] = {};
    if (SockGetHostName(szHost, static_cast<int>(sizeof(szHost))) != 0) {
        SetLastErrorValue(LastSocketError());
        return false;
    }
    szHost[sizeof(szHost) - 1] = '\0';

    // The official name replaces the short one when the lookup knows it; a
    // failed lookup is no failure here.
    const uint32_t dwError = GetLastErrorValue();
    char szOfficial[kHostNameSize];
    if (SockHostLookup(szHost, szOfficial, sizeof(szOfficial))) std::strcpy(szHost, szOfficial);
    SetLastErrorValue(dwError);

    const std::size_t nLen = std::strlen(szHost);
    if (nLen > nSize) {
        SetLastErrorValue(ErrorCode(ErrorCondition::InsufficientBuffer));
        return false;
    }
    // A name exactly as long as the buffer loses its last character.
    const std::size_t nCopy = nLen < nSize ? nLen : nSize - 1;
    std::memcpy(szName, szHost, nCopy);
    szName[nCopy] = '\0';
    return true;
}

}  // namespace zel
