// Modbus ASCII: ':' hex pairs, LRC, CR LF.
#pragma once
#include <atomic>
#include <cstdint>

#include "codecs/Clock.h"
#include "codecs/ModbusRtuParse.h"
#include "codecs/Profile.h"
#include "platform/lock.h"
#include "transport/SocketHandle.h"

namespace zel {

class ModbusAscParse {
public:
    ModbusAscParse() = default;
    ModbusAscParse(const ModbusAscParse&) = delete;
    ModbusAscParse& operator=(const ModbusAscParse&) = delete;

    void SetClock(const Clock* pClock) { m_pClock = pClock ? pClock : &SystemClock(); }

    void LoadProfile(const char* szAppPath, const char* szProfileName);
    // 1 with 17 bytes in pFrame.
    int BuildRequest(int iRequestIndex, unsigned char* pFrame, int iDeviceAddr);
    // 1 with 17 bytes (write single) in pFrame; 0 when the value is refused (nothing to send).
    int BuildSetCommand(unsigned char* pFrame, int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                        const char* szValue);
    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen);
    // 0 with the data as hex text in pData, or -1.
    int GetResponse(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, char* pData);

    std::atomic<int> m_nCurRequest{0};
    int m_nRequestCount = 0;

private:
    friend class ModbusAscParseTestAccess;
    int StoreFrame(const unsigned char* pFrame, int iLen);
    int FindRequestIndex(int iFuncCode, int iRegAddr) const;

    const Clock* m_pClock = &SystemClock();
    RecursiveLock m_csStore;  // guards the store and stamps
    uint32_t m_dwRecvTick[kModbusMaxAddr] = {};
    int m_nRegNum[kMaxRequests] = {};
    int m_nStartAddr[kMaxRequests] = {};
    int m_nFuncCode[kMaxRequests] = {};
    int m_nReturnRegNum[kMaxRequests] = {};
    char m_szRequest[kMaxRequests][10] = {};
    unsigned char m_btResponse[kMaxRequests][kModbusMaxAddr][kModbusSlotSize] = {};
};

}  // namespace zel
