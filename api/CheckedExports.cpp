// The checked interface: results that say what went wrong, sizes for every
// buffer, and values that are never stale.
#include <cstring>

#include "api/ChannelTable.h"
#include "api/ErrorText.h"
#include "api/Guarded.h"
#include "api/ModbusChannel.h"
#include "api/Options.h"
#include "codecs/Result.h"
#include "zelvane.h"

using namespace zel;

// The codes are defined twice, in the public header and in the library, and the exports return the
// library's values unconverted. The build stops if the two sets drift apart.
static_assert(ZEL_OK == kOk && ZEL_E_ARGUMENT == kErrArgument && ZEL_E_NO_CHANNEL == kErrNoChannel &&
                  ZEL_E_NOT_POLLED == kErrNotPolled && ZEL_E_NO_ANSWER == kErrNoAnswer && ZEL_E_STALE == kErrStale &&
                  ZEL_E_EXCEPTION == kErrException && ZEL_E_CHECKSUM == kErrChecksum &&
                  ZEL_E_BUFFER == kErrBuffer && ZEL_E_REFUSED == kErrRefused && ZEL_E_LINK == kErrLink &&
                  ZEL_E_TIMEOUT == kErrTimeout,
              "the header's codes are the library's");
// SetOption compares the host's number with the enum value, so the two must agree.
static_assert(ZEL_OPT_REPLY_WAIT_MS == static_cast<int>(Option::kReplyWaitMs) &&
                  ZEL_OPT_CONNECT_TIMEOUT_MS == static_cast<int>(Option::kConnectTimeoutMs) &&
                  ZEL_OPT_MAX_AGE_MS == static_cast<int>(Option::kMaxAgeMs),
              "the header's options are the library's");

namespace zel {

// Checks the type, then the address and port, then looks the channel up. iResult is written only
// on failure, so a caller's initial kOk survives success.
TcpFactory* ModbusChannel(int iDeviceType, const char* szIP, int iTcpPort, int& iResult) {
    if (!IsModbusDeviceType(iDeviceType)) {
        iResult = Fail(kErrArgument, "device type %d reads no registers", iDeviceType);
        return nullptr;
    }
    // The empty profile name fits every time, so KeyFits tests only the address here.
    if (!szIP || !KeyFits("", szIP) || iTcpPort < 1 || iTcpPort > 65535) {
        iResult = Fail(kErrArgument, "invalid gateway address or port");
        return nullptr;
    }
    // Modbus keys are indexed with an empty profile name, so the channel is found whatever profile
    // it was opened with.
    TcpFactory* pRecord = FindChannel(iDeviceType, "", szIP, iTcpPort);
    if (!pRecord)
        iResult = Fail(kErrNoChannel, "no channel of device type %d open on %s:%d", iDeviceType, szIP, iTcpPort);
    return pRecord;
}

}  // namespace zel

int ZEL_CALL DLL_ZelGetVersion(void) {
    // Packs the version into one number that can be compared: 1.2.3 gives 10203. The order holds
    // while minor and patch stay below 100.
    return ZELVANE_VERSION_MAJOR * 10000 + ZELVANE_VERSION_MINOR * 100 + ZELVANE_VERSION_PATCH;
}

const char* ZEL_CALL DLL_ZelErrorText(int iCode) { return ResultText(iCode); }

int ZEL_CALL DLL_ZelSetOption(int iOption, int iValue) {
    // The cast gives the failure value the same type as the body's result, as Guarded takes a
    // single result type.
    return Guarded("DLL_ZelSetOption", static_cast<int>(kErrArgument), [&]() -> int {
        if (SetOption(iOption, iValue)) return kOk;
        return Fail(kErrArgument, "option %d: value %d refused", iOption, iValue);
    });
}

int ZEL_CALL DLL_ZelModbusReadRegisters(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                        int iFuncCode, int iFirstRegister, int iCount, unsigned short* pValues,
                                        unsigned int* pdwAgeMs) {
    return Guarded("DLL_ZelModbusReadRegisters", static_cast<int>(kErrArgument), [&]() -> int {
        int iResult = kOk;
        TcpFactory* pRecord = ModbusChannel(iDeviceType, szIP, iTcpPort, iResult);
        if (!pRecord) return iResult;
        // Starts empty so that there is a terminated text to format even if the read leaves no
        // reason.
        char szWhy[256] = "";
        iResult = pRecord->ModbusReadRegisters(iDeviceType, iDeviceAddr, iFuncCode, iFirstRegister, iCount,
                                                         pValues, pdwAgeMs, szWhy, sizeof(szWhy));
        // The reason goes through "%s", so a percent sign in it is not taken as a format. Results
        // of zero and above pass through unchanged.
        return iResult < 0 ? Fail(iResult, "%s", szWhy) : iResult;
    });
}

int ZEL_CALL DLL_ZelGetLastErrorText(char* szText, int iSize) {
    const char* szLast = ErrorText();
    const size_t nLen = std::strlen(szLast);
    // Returns the code without calling Fail, which would overwrite the very text being asked for;
    // the host can retry with a larger buffer. "invalid argument" needs a size of 17 and returns
    // 16.
    if (!szText || iSize < 1 || nLen + 1 > static_cast<size_t>(iSize)) return kErrBuffer;
    std::memcpy(szText, szLast, nLen + 1);
    return static_cast<int>(nLen);
}
