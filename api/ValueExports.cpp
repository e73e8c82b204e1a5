// The checked read-out and set of a profile device's commands: a value only
// from a valid, fresh answer to the latest poll, a sized buffer, and a set
// that reports what the device said.
#include "api/ChannelTable.h"
#include "api/ErrorText.h"
#include "api/Guarded.h"
#include "codecs/Dialects.h"
#include "codecs/Result.h"
#include "zelvane.h"

using namespace zel;

namespace {

// The channel of a profile-device key, or null with the reason set and its
// code in iResult. Modbus channels name no commands.
TcpFactory* CommandChannel(int iDeviceType, const char* szAppPath, const char* szProfileName, const char* szIP,
                           int iTcpPort, int& iResult) {
    if (iDeviceType != kProfileDeviceType) {
        iResult = Fail(kErrArgument, "device type %d has no named commands: only type %d has", iDeviceType,
                       kProfileDeviceType);
        return nullptr;
    }
    if (!TextFits(szAppPath, kMaxPath) || !szProfileName || !szIP || !KeyFits(szProfileName, szIP) ||
        iTcpPort < 1 || iTcpPort > 65535) {
        iResult = Fail(kErrArgument, "invalid application path, profile name, gateway address or port");
        return nullptr;
    }
    TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
    if (!pRecord)
        iResult = Fail(kErrNoChannel, "no channel of device type %d with %s open on %s:%d", iDeviceType,
                       szProfileName, szIP, iTcpPort);
    return pRecord;
}

}  // namespace

int ZEL_CALL DLL_ZelReadValue(const char* szAppPath, int iDeviceType, const char* szProfileName, const char* szIP,
                              int iTcpPort, int iDeviceAddr, const char* szCmdName, char* szValue, int iValueSize,
                              unsigned int* pdwAgeMs) {
    return Guarded("DLL_ZelReadValue", static_cast<int>(kErrArgument), [&]() -> int {
        int iResult = kOk;
        TcpFactory* pRecord = CommandChannel(iDeviceType, szAppPath, szProfileName, szIP, iTcpPort, iResult);
        if (!pRecord) return iResult;
        if (!szCmdName || !szValue) return Fail(kErrArgument, "no command name or no value buffer");
        char szWhy[256] = "";
        iResult = pRecord->ReadValue(szAppPath, szProfileName, iDeviceAddr, szCmdName, szValue, iValueSize, pdwAgeMs,
                                     szWhy, sizeof(szWhy));
        return iResult < 0 ? Fail(iResult, "%s", szWhy) : iResult;
    });
}

int ZEL_CALL DLL_ZelSetValue(int iDeviceType, const char* szAppPath, const char* szProfileName, const char* szIP,
                             int iTcpPort, int iDeviceAddr, const char* szSetSection, int iChannel,
                             const char* szValue, int* piReturnCode) {
    return Guarded("DLL_ZelSetValue", static_cast<int>(kErrArgument), [&]() -> int {
        int iResult = kOk;
        TcpFactory* pRecord = CommandChannel(iDeviceType, szAppPath, szProfileName, szIP, iTcpPort, iResult);
        if (!pRecord) return iResult;
        if (!szSetSection || !szValue) return Fail(kErrArgument, "no set section or no value");
        char szWhy[256] = "";
        iResult = pRecord->SetValue(szAppPath, szProfileName, iDeviceAddr, szSetSection, iChannel, szValue,
                                    piReturnCode, szWhy, sizeof(szWhy));
        return iResult < 0 ? Fail(iResult, "%s", szWhy) : iResult;
    });
}
