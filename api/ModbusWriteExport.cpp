// The checked Modbus write: sent when the exchange is free, and a success
// only when the device confirmed it.
#include "api/ErrorText.h"
#include "api/Guarded.h"
#include "api/ModbusChannel.h"
#include "codecs/ModbusFrame.h"
#include "codecs/Result.h"
#include "zelvane.h"

using namespace zel;

int ZEL_CALL DLL_ZelModbusWrite(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr, int iFuncCode,
                                int iFirstRegister, int iCount, const unsigned short* pValues, int* piException) {
    return Guarded("DLL_ZelModbusWrite", static_cast<int>(kErrArgument), [&]() -> int {
        // Cleared before any check, so that an early return does not leave the host with the
        // exception of a previous call.
        if (piException) *piException = 0;
        // ModbusChannel makes the same test, but its message speaks of reading registers.
        if (!IsModbusDeviceType(iDeviceType))
            return Fail(kErrArgument, "device type %d writes no registers", iDeviceType);
        int iResult = kOk;
        TcpFactory* pRecord = ModbusChannel(iDeviceType, szIP, iTcpPort, iResult);
        if (!pRecord) return iResult;
        const ModbusWriteArgs write{iDeviceAddr, iFuncCode, iFirstRegister, iCount, pValues};
        // A local, because the host may pass null for piException. It is copied out below whatever
        // the result, so a failed write can still hand over the device's exception.
        int iException = 0;
        char szWhy[256] = "";
        iResult = pRecord->ModbusWrite(iDeviceType, write, iException, szWhy, sizeof(szWhy));
        if (piException) *piException = iException;
        return iResult < 0 ? Fail(iResult, "%s", szWhy) : iResult;
    });
}
