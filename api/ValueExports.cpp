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

// A checked export on the channel of a profile-device key: szMissing, when
// not null, says which pointer argument is missing; operation gets the
// record and a buffer for the reason of a failure.
template <typename F>
int OnCommandChannel(const char* szExport, int iDeviceType, const char* szAppPath, const char* szProfileName,
                     const char* szIP, int iTcpPort, const char* szMissing, F&& operation) {
    return Guarded(szExport, static_cast<int>(kErrArgument), [&]() -> int {
        int iResult = kOk;
        TcpFactory* pRecord = CommandChannel(iDeviceType, szAppPath, szProfileName, szIP, iTcpPort, iResult);
        if (!pRecord) return iResult;
        if (szMissing) return Fail(kErrArgument, "%s", szMissing);
        char szWhy[256] = "";
        iResult = operation(*pRecord, szWhy, sizeof(szWhy));
        return iResult < 0 ? Fail(iResult, "%s", szWhy) : iResult;
    });
}

}  // namespace

int ZEL_CALL DLL_ZelReadValue(const char* szAppPath, int iDeviceType, const char* szProfileName, const char* szIP,
                              int iTcpPort, int iDeviceAddr, const char* szCmdName, char* szValue, int iValueSize,
                              unsigned int* pdwAgeMs) {
    return OnCommandChannel("DLL_ZelReadValue", iDeviceType, szAppPath, szProfileName, szIP, iTcpPort,
                            szCmdName && szValue ? nullptr : "no command name or no value buffer",
                            [&](TcpFactory& record, char* szWhy, size_t nWhy) {
                                return record.ReadValue(szAppPath, szProfileName, iDeviceAddr, szCmdName, szValue,
                                                        iValueSize, pdwAgeMs, szWhy, nWhy);
                            });
}

int ZEL_CALL DLL_ZelSetValue(int iDeviceType, const char* szAppPath, const char* szProfileName, const char* szIP,
                             int iTcpPort, int iDeviceAddr, const char* szSetSection, int iChannel,
                             const char* szValue, int* piReturnCode) {
    return OnCommandChannel("DLL_ZelSetValue", iDeviceType, szAppPath, szProfileName, szIP, iTcpPort,
                            szSetSection && szValue ? nullptr : "no set section or no value",
                            [&](TcpFactory& record, char* szWhy, size_t nWhy) {
                                return record.SetValue(szAppPath, szProfileName, iDeviceAddr, szSetSection, iChannel,
                                                       szValue, piReturnCode, szWhy, nWhy);
                            });
}
