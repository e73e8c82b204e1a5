#include "api/TcpFactory.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "platform/event.h"
#include "platform/tick.h"

namespace zel {

namespace {

void CopyText(char* szOut, std::size_t nSize, const char* szIn) {
    std::snprintf(szOut, nSize, "%s", szIn ? szIn : "");
}

}  // namespace

TcpFactory::~TcpFactory() { ReleaseDeviceCommunication(); }

int TcpFactory::CreateDeviceCommunication(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                          const char* szIP, int iTcpPort) {
    if (m_pTcpClient) return 1;
    // The stores' pages may be refused as well as the object itself.
    try {
        m_pTcpClient = new TCPClient;
    } catch (const std::bad_alloc&) {
        m_pTcpClient = nullptr;
    }
    if (!m_pTcpClient) return 0;
    m_pTcpClient->m_iDeviceType = iDeviceType;
    CopyText(m_pTcpClient->m_szProfileName, sizeof(m_pTcpClient->m_szProfileName), szProfileName);
    CopyText(m_pTcpClient->m_szIP, sizeof(m_pTcpClient->m_szIP), szIP);
    CopyText(m_pTcpClient->m_szAppPath, sizeof(m_pTcpClient->m_szAppPath), szAppPath);
    m_pTcpClient->m_iTcpPort = iTcpPort;
    char szPort[16];
    std::snprintf(szPort, sizeof(szPort), "%d", iTcpPort);
    return m_pTcpClient->Connect(szIP, szPort);
}

void TcpFactory::ReleaseDeviceCommunication() {
    if (!m_pTcpClient) return;
    m_pTcpClient->Disconnect();
    delete m_pTcpClient;
    m_pTcpClient = nullptr;
}

TcpFactory::Family TcpFactory::ChooseProfileFamily(const char* szProfileName) const {
    if (EqualsNoCase(szProfileName, "paradigmups.ini")) return Family::None;
    if (EqualsNoCase(szProfileName, "icpdas.ini")) return Family::Dio;
    if (EqualsNoCase(szProfileName, "dme3000.ini")) return Family::Dz;
    if (EqualsNoCase(szProfileName, "BatteryAdu.ini")) return Family::Dz;
    // A type 1 or 2 lookup ignores the name, so these two go by the channel's own.
    if (EqualsNoCase(m_szProfileName, "M84c5z.ini")) return Family::Dz;
    if (EqualsNoCase(m_szProfileName, "UpsUH11.ini")) return Family::Dz;
    return Family::None;
}

int TcpFactory::SendWhenIdle(const unsigned char* pFrame, int iLen, std::atomic<int>& nCurrent, int iValue) {
    Event* hSemTcp = m_pTcpClient->m_hSemTcp;
    if (!hSemTcp) return -1;
    if (EventWait(hSemTcp, 0) != WaitResult::Signalled) return -1;
    WaitForQuietLine();
    nCurrent = iValue;
    // Reset first: a reply that comes back at once must find it reset.
    EventReset(hSemTcp);
    m_pTcpClient->m_exchange.Begin();
    SendNow(pFrame, iLen);
    return 0;
}

void TcpFactory::SendNow(const unsigned char* pFrame, int iLen) {
    // A dead link is seen in the connected flag, not here.
    (void)m_pTcpClient->m_sockHandle.Send(pFrame, iLen);
}

// Bytes still coming would be taken for the next request's answer. Nothing
// comes over a dead link, so its polls keep their 2000 ms per request.
void TcpFactory::WaitForQuietLine() {
    const Exchange& exchange = m_pTcpClient->m_exchange;
    const uint32_t dwStart = TickCount();
    while (m_pTcpClient->m_bConnected.load() && TickCount() - dwStart < static_cast<uint32_t>(kReplyWaitMs)) {
        const uint32_t dwLeft = exchange.QuietLeftMs(TickCount());
        if (dwLeft == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(dwLeft < 10 ? dwLeft : 10));
    }
}

void TcpFactory::WaitForReply(std::atomic<int>& nCurrent, int iNone) {
    Event* hSemTcp = m_pTcpClient->m_hSemTcp;
    const bool bAnswered = EventWaitSpinning(hSemTcp, kReplySpinUs, kReplyWaitMs) == WaitResult::Signalled;
    if (bAnswered && m_pTcpClient->HasHeldCopy()) {
        // The answer repeats the reply before it: that reply again, or this
        // request's own. A reply that follows while the line falls quiet
        // settles it; if none does, the copy is the answer.
        const Exchange& exchange = m_pTcpClient->m_exchange;
        const uint32_t dwStart = TickCount();
        while (m_pTcpClient->HasHeldCopy() && exchange.QuietForMs(TickCount()) < kOutOfStepQuietMs &&
               TickCount() - dwStart < static_cast<uint32_t>(kReplyWaitMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_pTcpClient->FileHeldCopy();
    } else if (!bAnswered) {
        // A copy that came as the wait ran out was never settled.
        m_pTcpClient->DropHeldCopy();
    }
    // One answer per request: whatever comes now is filed nowhere.
    nCurrent = iNone;
    m_pTcpClient->m_exchange.End(bAnswered, TickCount());
    if (!bAnswered) EventSet(hSemTcp);
}

void TcpFactory::SendSet(const unsigned char* pFrame, int iLen, std::atomic<int>& nCurrent, int iNone) {
    // A set is paced like a poll, with nothing current: its acknowledgement
    // or echo is consumed, not filed under the request polled last, and it
    // cannot end the wait of the poll that comes next.
    nCurrent = iNone;
    if (SendWhenIdle(pFrame, iLen, nCurrent, iNone) == 0) {
        WaitForReply(nCurrent, iNone);
    } else {
        SendNow(pFrame, iLen);
    }
}

int TcpFactory::MostDeviceRequestData(const char* szProfileName, int iDeviceAddr) {
    switch (ChooseProfileFamily(szProfileName)) {
    case Family::Dio: {
        HGDioParse& dio = m_pTcpClient->m_HGDioParse;
        unsigned char btFrame[4];
        if (dio.BuildRequest(btFrame, iDeviceAddr) == 0) break;
        if (SendWhenIdle(btFrame, sizeof(btFrame), dio.m_nCurAddr, iDeviceAddr) == 0) WaitForReply(dio.m_nCurAddr, 0);
        break;
    }
    case Family::Dz: {
        DZParse& dz = m_pTcpClient->m_DZParse;
        for (int i = 0; i < dz.m_nRequestCount; ++i) {
            const int iLen = dz.RequestFrameLength(i);
            if (iLen <= 0) continue;
            unsigned char btFrame[20];
            dz.m_nCurAddr = iDeviceAddr;
            if (dz.BuildRequest(i, btFrame, iDeviceAddr) == 0) continue;
            if (SendWhenIdle(btFrame, iLen, dz.m_nCurRequest, i) == 0) WaitForReply(dz.m_nCurRequest, -1);
        }
        break;
    }
    case Family::None:
        break;
    }
    return -1;
}

int TcpFactory::MostDeviceResponseData(const char* szAppPath, const char* szProfileName, int iDeviceAddr,
                                       const char* szCmdName, char* pValue) {
    switch (ChooseProfileFamily(szProfileName)) {
    case Family::Dio:
        return m_pTcpClient->m_HGDioParse.GetResponse(iDeviceAddr, szCmdName, pValue);
    case Family::Dz:
        return m_pTcpClient->m_DZParse.GetResponse(szAppPath, szProfileName, iDeviceAddr, szCmdName, pValue);
    case Family::None:
        break;
    }
    return -1;
}

int TcpFactory::MostDeviceSet(const char* szAppPath, const char* szProfileName, int iDeviceAddr,
                              const char* szSetSection, int iChannel, const char* szValue) {
    switch (ChooseProfileFamily(szProfileName)) {
    case Family::Dio: {
        unsigned char btFrame[8];
        if (m_pTcpClient->m_HGDioParse.BuildSetCommand(szAppPath, szProfileName, btFrame, iDeviceAddr, szSetSection,
                                                       iChannel, szValue) == 0)
            return -1;
        SendSet(btFrame, sizeof(btFrame), m_pTcpClient->m_HGDioParse.m_nCurAddr, 0);
        break;
    }
    case Family::Dz: {
        unsigned char btFrame[20];
        if (m_pTcpClient->m_DZParse.BuildSetCommand(szAppPath, szProfileName, btFrame, iDeviceAddr, szSetSection,
                                                    szValue) == 0)
            return -1;
        SendSet(btFrame, sizeof(btFrame), m_pTcpClient->m_DZParse.m_nCurRequest, -1);
        break;
    }
    case Family::None:
        break;
    }
    return 0;
}

int TcpFactory::ModbusDeviceRequestData(int iDeviceType, int iDeviceAddr) {
    if (iDeviceType == 1) {
        ModbusRtuParse& rtu = m_pTcpClient->m_ModbusRtuParse;
        for (int i = 0; i < rtu.m_nRequestCount; ++i) {
            unsigned char btFrame[8];
            if (rtu.BuildRequest(i, btFrame, iDeviceAddr) == 0) continue;
            if (SendWhenIdle(btFrame, sizeof(btFrame), rtu.m_nCurRequest, i) == 0) WaitForReply(rtu.m_nCurRequest, -1);
        }
        return 0;
    }
    if (iDeviceType == 2) {
        ModbusAscParse& asc = m_pTcpClient->m_ModbusAscParse;
        for (int i = 0; i < asc.m_nRequestCount; ++i) {
            unsigned char btFrame[17];
            if (asc.BuildRequest(i, btFrame, iDeviceAddr) == 0) continue;
            if (SendWhenIdle(btFrame, sizeof(btFrame), asc.m_nCurRequest, i) == 0) WaitForReply(asc.m_nCurRequest, -1);
        }
        return 0;
    }
    return -1;
}

int TcpFactory::ModbusDeviceResponseData(int iDeviceType, int iDeviceAddr, int iRegAddr, int iRegCount,
                                         int iFuncCode, void* pData) {
    if (iDeviceType == 1)
        return m_pTcpClient->m_ModbusRtuParse.GetResponse(iDeviceAddr, iRegAddr, iRegCount, iFuncCode,
                                                          static_cast<unsigned char*>(pData));
    if (iDeviceType == 2)
        return m_pTcpClient->m_ModbusAscParse.GetResponse(iDeviceAddr, iRegAddr, iRegCount, iFuncCode,
                                                          static_cast<char*>(pData));
    return -1;
}

int TcpFactory::ModbusDeviceSet(int iDeviceType, int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                                const char* szValue) {
    if (iDeviceType == 1) {
        unsigned char btFrame[8];
        if (m_pTcpClient->m_ModbusRtuParse.BuildSetCommand(btFrame, iDeviceAddr, iRegAddr, iRegCount, iFuncCode,
                                                           szValue) == 0)
            return -1;
        SendSet(btFrame, sizeof(btFrame), m_pTcpClient->m_ModbusRtuParse.m_nCurRequest, -1);
    } else if (iDeviceType == 2) {
        unsigned char btFrame[17];
        if (m_pTcpClient->m_ModbusAscParse.BuildSetCommand(btFrame, iDeviceAddr, iRegAddr, iRegCount, iFuncCode,
                                                           szValue) == 0)
            return -1;
        SendSet(btFrame, sizeof(btFrame), m_pTcpClient->m_ModbusAscParse.m_nCurRequest, -1);
    }
    return 0;
}

}  // namespace zel
