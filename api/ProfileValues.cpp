// The checked read-out and set of a profile device's commands on one channel.
#include <cstdio>

#include "api/Options.h"
#include "api/TcpFactory.h"
#include "codecs/Result.h"

namespace zel {

namespace {

// The codec of a profile-device call, or null with szWhy set.
Codec* CommandCodec(Codec* pCodec, const char* szProfileName, char* szWhy, size_t nWhy) {
    if (!pCodec) std::snprintf(szWhy, nWhy, "%s selects no protocol of named commands", szProfileName);
    return pCodec;
}

}  // namespace

int TcpFactory::ReadValue(const char* szAppPath, const char* szProfileName, int iDeviceAddr, const char* szCmdName,
                          char* szValue, int iValueSize, uint32_t* pdwAgeMs, char* szWhy, size_t nWhy) {
    Codec* pCodec = CommandCodec(ProfileCodec(szProfileName), szProfileName, szWhy, nWhy);
    if (!pCodec) return kErrArgument;
    return pCodec->ReadValue(ReadArgs{szAppPath, szProfileName, iDeviceAddr, szCmdName, 0, 0, 0, szValue},
                             iValueSize, pdwAgeMs, OptionValue(Option::kMaxAgeMs), szWhy, nWhy);
}

int TcpFactory::SetValue(const char* szAppPath, const char* szProfileName, int iDeviceAddr,
                         const char* szSetSection, int iChannel, const char* szValue, int* piReturnCode,
                         char* szWhy, size_t nWhy) {
    Codec* pCodec = CommandCodec(ProfileCodec(szProfileName), szProfileName, szWhy, nWhy);
    if (!pCodec) return kErrArgument;
    // SendNow drops the result of the send, so without this test a set on a dead link would come
    // back as kErrNoAnswer after a pointless wait.
    if (!m_pTcpClient->m_bConnected.load()) {
        std::snprintf(szWhy, nWhy, "the link to %s:%d is down", m_szIP, m_iTcpPort);
        return kErrLink;
    }
    const SetArgs args{szAppPath, szProfileName, iDeviceAddr, szSetSection, iChannel, 0, 0, 0, szValue};
    bool bAnswered = false;
    // Set gives nonzero only when the codec builds no frame, which is why the reason can say that
    // nothing was sent.
    if (Set(*pCodec, args, &bAnswered) != 0) {
        std::snprintf(szWhy, nWhy, "device %d: set %s, channel %d, value \"%s\" refused: no frame sent", iDeviceAddr,
                      szSetSection, iChannel, szValue);
        return kErrRefused;
    }
    // The frame did go to the socket here, so the device may have carried out the set although
    // kErrNoAnswer is returned. Set also leaves bAnswered false when it sent the frame while
    // another reply was awaited.
    if (!bAnswered) {
        std::snprintf(szWhy, nWhy, "device %d: no valid answer to the set within the reply wait", iDeviceAddr);
        return kErrNoAnswer;
    }
    int iCode = 0;
    const int iResult = pCodec->SetAnswer(args, iCode, szWhy, nWhy);
    // The caller's code is written only for kOk and kErrException; after any other result it keeps
    // its earlier value. SetAnswer reads the same args that built the frame.
    if (piReturnCode && (iResult == kOk || iResult == kErrException)) *piReturnCode = iCode;
    return iResult;
}

}  // namespace zel
