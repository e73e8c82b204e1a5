/*
 * Runs the traffic of one channel. A call picks its codec by profile name or device type, the
 * codec builds the frame, and the connection's pacer decides whether the line is free before the
 * frame goes to the socket. Polls, sets and checked writes then wait on the pacer, while read-outs
 * only ask the codec and send nothing. CreateDeviceCommunication has to run first, because the
 * other calls use m_pTcpClient without testing it. Connect leaves its reason as the last error;
 * the checked register calls write theirs to szWhy.
 */
#include "api/TcpFactory.h"

#include <cstdio>
#include <cstring>

#include "api/ErrorText.h"
#include "api/LegacyReasons.h"
#include "api/Options.h"
#include "api/SerialReasons.h"
#include "codecs/ModbusFrame.h"
#include "codecs/Result.h"
#include "platform/last_error.h"
#include "transport/SerialText.h"

namespace zel {

namespace {

// A null text becomes an empty one, and a text of nSize characters or more is cut to nSize - 1 and
// still terminated.
void CopyText(char* szOut, std::size_t nSize, const char* szIn) {
    std::snprintf(szOut, nSize, "%s", szIn ? szIn : "");
}

}  // namespace

TcpFactory::~TcpFactory() { ReleaseDeviceCommunication(); }

int TcpFactory::CreateDeviceCommunication(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                          const char* szIP, int iTcpPort) {
    // An existing object gives 1 whatever the state of its link, and the new arguments are
    // ignored.
    if (m_pTcpClient) return 1;
    // A refused allocation (the object, its stores' pages, the profile)
    // throws; the channel table frees the record.
    m_pTcpClient = new TCPClient;
    // These are the connection's own copies. The record's fields of the same names are not filled
    // in here.
    m_pTcpClient->m_iDeviceType = iDeviceType;
    CopyText(m_pTcpClient->m_szProfileName, sizeof(m_pTcpClient->m_szProfileName), szProfileName);
    CopyText(m_pTcpClient->m_szIP, sizeof(m_pTcpClient->m_szIP), szIP);
    CopyText(m_pTcpClient->m_szAppPath, sizeof(m_pTcpClient->m_szAppPath), szAppPath);
    m_pTcpClient->m_iTcpPort = iTcpPort;
    // A failed connect keeps the object, so the record can be connected again until
    // ReleaseDeviceCommunication deletes it.
    return Connect(szIP, iTcpPort);
}

int TcpFactory::Connect(const char* szIP, int iTcpPort) {
    char szPort[16];
    std::snprintf(szPort, sizeof(szPort), "%d", iTcpPort);
    // Noted before the attempt, because Connect may change the handle and the choice of reason
    // below depends on how it stood.
    const bool bHeld = m_pTcpClient->m_sockHandle.IsValid();
    const uint32_t dwTimeoutMs = OptionValue(Option::kConnectTimeoutMs);
    const int iResult = m_pTcpClient->Connect(szIP, szPort, dwTimeoutMs);
    if (iResult == 1) return 1;
    if (bHeld) {
        Fail(kErrLink, "connect %s:%d: the channel still holds its socket; disconnect it first", szIP, iTcpPort);
    } else if (IsSerialText(szIP)) {
        SerialOpenFailed(szIP, GetLastErrorValue());
    } else {
        ConnectFailed(szIP, iTcpPort, dwTimeoutMs, GetLastErrorValue());
    }
    return iResult;
}

// Clearing the pointer makes a second call harmless: the destructor calls this again after an
// explicit release and returns at the first test.
void TcpFactory::ReleaseDeviceCommunication() {
    if (!m_pTcpClient) return;
    m_pTcpClient->Disconnect();
    delete m_pTcpClient;
    m_pTcpClient = nullptr;
}

// The address profiles are tested first, so for such a name the family is not worked out from the
// name at all.
Codec* TcpFactory::ProfileCodec(const char* szProfileName) {
    if (IsAddressProfile(szProfileName)) return m_pTcpClient->Receiver();
    return m_pTcpClient->CodecOf(FamilyOfProfileCall(szProfileName, m_szProfileName, m_pTcpClient->m_protocol));
}

Codec* TcpFactory::ModbusCodec(int iDeviceType) { return m_pTcpClient->CodecOf(FamilyOfDeviceType(iDeviceType)); }

int TcpFactory::SendWhenIdle(unsigned char* pFrame, int iLen, Codec& codec, int iPoll, int iDeviceAddr,
                             const SetArgs* pSet) {
    // Set before each exchange, so a reply wait changed by the host holds from the next frame on.
    m_pTcpClient->m_pacer.SetReplyWaitMs(OptionValue(Option::kReplyWaitMs));
    if (!m_pTcpClient->m_pacer.Begin(codec, iPoll, iDeviceAddr, pSet)) return -1;
    // Numbering follows Begin, so a frame the pacer refuses is left as it was built, for the
    // caller to drop or send.
    codec.Number(pFrame, iLen);
    SendNow(pFrame, iLen);
    return 0;
}

void TcpFactory::SendNow(const unsigned char* pFrame, int iLen) {
    // A dead link is seen in the connected flag, not here.
    (void)m_pTcpClient->m_sockHandle.Send(pFrame, iLen);
}

// Sends the requests one at a time, each waiting for its answer or the time-out before the next is
// built. A request the pacer refuses is passed over, neither repeated nor settled.
void TcpFactory::Poll(Codec& codec, int iDeviceAddr) {
    bool bLog = true;  // a request that cannot be sent is logged once a poll
    m_pTcpClient->m_pacer.PollBegins(iDeviceAddr);
    for (int i = 0; i < codec.PollCount(iDeviceAddr); ++i) {
        unsigned char btFrame[kMaxSendFrame];
        const int iLen = codec.BuildPoll(i, iDeviceAddr, btFrame, bLog);
        // A negative length turns off logging for the rest of the poll, a zero length just skips.
        // With lengths 8, -1 and -1 the first request is sent, the second may be logged and the
        // third is not.
        if (iLen < 0) bLog = false;
        if (iLen <= 0) continue;
        if (SendWhenIdle(btFrame, iLen, codec, i, iDeviceAddr) == 0)
            codec.Settle(i, iDeviceAddr, m_pTcpClient->m_pacer.Await(codec));
    }
}

// A set is paced like a poll, with nothing awaited: its acknowledgement or
// echo is consumed, not filed under the request polled last, and it cannot
// end the wait of the poll that comes next.
int TcpFactory::Set(Codec& codec, const SetArgs& args, bool* pbAnswered) {
    unsigned char btFrame[kMaxSendFrame];
    const int iLen = codec.BuildSet(args, btFrame);
    if (iLen <= 0) return -1;
    codec.AwaitNothing();
    bool bAnswered = false;
    // The poll index -1 marks an exchange that belongs to no poll; the set itself goes along in
    // args.
    if (SendWhenIdle(btFrame, iLen, codec, -1, args.iDeviceAddr, &args) == 0) {
        bAnswered = m_pTcpClient->m_pacer.Await(codec);
    } else {
        // A set goes out even while another reply is awaited. This way passes by Number and Await,
        // so the result is 0 with bAnswered false.
        SendNow(btFrame, iLen);
    }
    if (pbAnswered) *pbAnswered = bAnswered;
    return 0;
}

int TcpFactory::MostDeviceRequestData(const char* szProfileName, int iDeviceAddr) {
    if (Codec* pCodec = ProfileCodec(szProfileName)) Poll(*pCodec, iDeviceAddr);
    // The result is -1 whether or not a poll ran, unlike ModbusDeviceRequestData, which gives 0
    // after polling.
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
    // As in MostDeviceSet, a missing codec gives 0 just like a sent set; a caller tells them apart
    // by asking for the codec itself.
    if (!pCodec) return 0;
    return Set(*pCodec, SetArgs{"", "", iDeviceAddr, "", 0, iRegAddr, iRegCount, iFuncCode, szValue});
}

int TcpFactory::ModbusReadRegisters(int iDeviceType, int iDeviceAddr, int iFuncCode, int iFirst, int iCount,
                                    uint16_t* pValues, uint32_t* pdwAgeMs, char* szWhy, size_t nWhy) {
    // The zel:: is needed because the member function ModbusCodec hides the class of that name.
    // The cast relies on FamilyOfDeviceType leading to Modbus codecs only; a null stays null.
    auto* pCodec = static_cast<zel::ModbusCodec*>(ModbusCodec(iDeviceType));
    if (!pCodec) {
        std::snprintf(szWhy, nWhy, "device type %d reads no registers", iDeviceType);
        return kErrArgument;
    }
    return pCodec->ReadRegisters(iDeviceAddr, iFuncCode, iFirst, iCount, pValues, pdwAgeMs,
                                 OptionValue(Option::kMaxAgeMs), szWhy, nWhy);
}

// Unlike a set, the write is sent only when the exchange is free, and its
// answer is the device's word on it: an echo that names another register or
// value is taken for some other write's (a late one), not for this one's.
int TcpFactory::ModbusWrite(int iDeviceType, const ModbusWriteArgs& write, int& iException, char* szWhy,
                            size_t nWhy) {
    iException = 0;
    auto* pCodec = static_cast<zel::ModbusCodec*>(ModbusCodec(iDeviceType));
    if (!pCodec) {
        std::snprintf(szWhy, nWhy, "device type %d writes no registers", iDeviceType);
        return kErrArgument;
    }
    unsigned char btFrame[kMaxSendFrame];
    const int iLen = pCodec->BuildWrite(write, btFrame, szWhy, nWhy);
    // A negative length is already a Result, with szWhy filled in by BuildWrite, and is passed on
    // unchanged.
    if (iLen < 0) return iLen;
    const auto linkDown = [&]() {
        std::snprintf(szWhy, nWhy, "link to %s:%d is down", m_szIP, m_iTcpPort);
        return kErrLink;
    };
    if (!m_pTcpClient->m_bConnected.load()) return linkDown();
    const SetArgs args{"", "", write.iDeviceAddr, "", 0, write.iFirst, write.iCount, write.iFuncCode, ""};
    // The old expectation is cleared before the new echo is set, and both happen before the send,
    // so that even a quick reply finds the codec ready for it.
    pCodec->AwaitNothing();
    pCodec->ExpectEcho(write);
    if (SendWhenIdle(btFrame, iLen, *pCodec, -1, write.iDeviceAddr, &args) != 0) {
        // Nothing was sent, so the echo expected above is withdrawn; otherwise a later reply could
        // be matched against a write that never left.
        pCodec->AwaitNothing();
        std::snprintf(szWhy, nWhy, "device %d: another request of the channel awaits its answer, nothing sent",
                      write.iDeviceAddr);
        return kErrNoAnswer;
    }
    const bool bAnswered = m_pTcpClient->m_pacer.Await(*pCodec);
    const int iCode = pCodec->Exception();
    // An exception also ends the wait as answered, so it is tested before the plain success. Code
    // 2 gives iException 2 and kErrException; a negative code means no exception, and the write is
    // kOk.
    if (bAnswered && iCode >= 0) {
        iException = iCode;
        std::snprintf(szWhy, nWhy, "device %d answered the write of register %d (fc %d) with exception %d",
                      write.iDeviceAddr, write.iFirst, write.iFuncCode, iCode);
        return kErrException;
    }
    if (bAnswered) return kOk;
    // Tested again because the link may have dropped during the wait, which is reported as
    // kErrLink rather than as a silent device.
    if (!m_pTcpClient->m_bConnected.load()) return linkDown();
    int iField1 = -1, iField2 = -1;
    // A wrong echo changes only the wording; both branches end in kErrNoAnswer.
    if (pCodec->WrongEcho(iField1, iField2)) {
        std::snprintf(szWhy, nWhy, "device %d: a reply naming register %d and %d does not confirm the write of "
                      "register %d (fc %d)", write.iDeviceAddr, iField1, iField2, write.iFirst, write.iFuncCode);
    } else {
        std::snprintf(szWhy, nWhy, "device %d: no valid answer to the write of register %d (fc %d)",
                      write.iDeviceAddr, write.iFirst, write.iFuncCode);
    }
    return kErrNoAnswer;
}

}  // namespace zel
