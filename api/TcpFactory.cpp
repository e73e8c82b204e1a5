#include "api/TcpFactory.h"

#include <chrono>
#include <cstdio>
#include <cstring>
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
    // A refused allocation (the object, its stores' pages, the profile)
    // throws; the channel table frees the record.
    m_pTcpClient = new TCPClient;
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

Codec* TcpFactory::ProfileCodec(const char* szProfileName) {
    return m_pTcpClient->CodecOf(FamilyOfProfileCall(szProfileName, m_szProfileName));
}

Codec* TcpFactory::ModbusCodec(int iDeviceType) { return m_pTcpClient->CodecOf(FamilyOfDeviceType(iDeviceType)); }

int TcpFactory::SendWhenIdle(const unsigned char* pFrame, int iLen, Codec& codec, int iPoll, int iDeviceAddr) {
    Event* hSemTcp = m_pTcpClient->m_hSemTcp;
    if (!hSemTcp) return -1;
    if (EventWait(hSemTcp, 0) != WaitResult::Signalled) return -1;
    WaitForQuietLine();
    if (iPoll >= 0) {
        codec.Await(iPoll, iDeviceAddr);
    } else {
        codec.AwaitNothing();
    }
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

void TcpFactory::WaitForReply(Codec& codec) {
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
    codec.AwaitNothing();
    m_pTcpClient->m_exchange.End(bAnswered, TickCount());
    if (!bAnswered) EventSet(hSemTcp);
}

void TcpFactory::Poll(Codec& codec, int iDeviceAddr) {
    bool bLog = true;  // a request that cannot be sent is logged once a poll
    for (int i = 0; i < codec.PollCount(); ++i) {
        unsigned char btFrame[kMaxSendFrame];
        const int iLen = codec.BuildPoll(i, iDeviceAddr, btFrame, bLog);
        if (iLen < 0) bLog = false;
        if (iLen <= 0) continue;
        if (SendWhenIdle(btFrame, iLen, codec, i, iDeviceAddr) == 0) WaitForReply(codec);
    }
}

// A set is paced like a poll, with nothing awaited: its acknowledgement or
// echo is consumed, not filed under the request polled last, and it cannot
// end the wait of the poll that comes next.
int TcpFactory::Set(Codec& codec, const SetArgs& args) {
    unsigned char btFrame[kMaxSendFrame];
    const int iLen = codec.BuildSet(args, btFrame);
    if (iLen <= 0) return -1;
    codec.AwaitNothing();
    if (SendWhenIdle(btFrame, iLen, codec, -1, args.iDeviceAddr) == 0) {
        WaitForReply(codec);
    } else {
        SendNow(btFrame, iLen);
    }
    return 0;
}

int TcpFactory::MostDeviceRequestData(const char* szProfileName, int iDeviceAddr) {
    if (Codec* pCodec = ProfileCodec(szProfileName)) Poll(*pCodec, iDeviceAddr);
    return -1;
}

int TcpFactory::MostDeviceResponseData(const char* szAppPath, const char* szProfileName, int iDeviceAddr,
                                       const char* szCmdName, char* pValue) {
    Codec* pCodec = ProfileCodec(szProfileName);
    if (!pCodec) return -1;
    return pCodec->ReadOut(ReadArgs{szAppPath, szProfileName, iDeviceAddr, szCmdName, 0, 0, 0, pValue});
}

int TcpFactory::MostDeviceSet(const char* szAppPath, const char* szProfileName, int iDeviceAddr,
                              const char* szSetSection, int iChannel, const char* szValue) {
    Codec* pCodec = ProfileCodec(szProfileName);
    if (!pCodec) return 0;
    return Set(*pCodec, SetArgs{szAppPath, szProfileName, iDeviceAddr, szSetSection, iChannel, 0, 0, 0, szValue});
}

int TcpFactory::ModbusDeviceRequestData(int iDeviceType, int iDeviceAddr) {
    Codec* pCodec = ModbusCodec(iDeviceType);
    if (!pCodec) return -1;
    Poll(*pCodec, iDeviceAddr);
    return 0;
}

int TcpFactory::ModbusDeviceResponseData(int iDeviceType, int iDeviceAddr, int iRegAddr, int iRegCount,
                                         int iFuncCode, void* pData) {
    Codec* pCodec = ModbusCodec(iDeviceType);
    if (!pCodec) return -1;
    return pCodec->ReadOut(ReadArgs{"", "", iDeviceAddr, "", iRegAddr, iRegCount, iFuncCode, pData});
}

int TcpFactory::ModbusDeviceSet(int iDeviceType, int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                                const char* szValue) {
    Codec* pCodec = ModbusCodec(iDeviceType);
    if (!pCodec) return 0;
    return Set(*pCodec, SetArgs{"", "", iDeviceAddr, "", 0, iRegAddr, iRegCount, iFuncCode, szValue});
}

}  // namespace zel
