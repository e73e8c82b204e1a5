// Modbus ASCII: ':' hex pairs, LRC, CR LF.
#pragma once
#include <atomic>
#include <cstdint>

#include "codecs/Clock.h"
#include "codecs/ModbusFrame.h"
#include "codecs/ProfileSections.h"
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
    // Counts the replies that answered what was awaited (filed, or an
    // acknowledgement, echo or exception consumed); the connection object ends
    // the reply wait when it moves.
    std::atomic<uint32_t> m_dwAnswers{0};
    // The reply filed last, held copies, and the frames that answered nothing.
    LastFiling& Filings() { return m_store.m_last; }
    int m_nRequestCount = 0;

private:
    friend class ModbusAscParseTestAccess;
    void NoteUnfiled(const unsigned char* pFrame, int iLen);
    int StoreFrame(const unsigned char* pFrame, int iLen);
    int FindRequestIndex(int iFuncCode, int iRegAddr) const;

    const Clock* m_pClock = &SystemClock();
    ModbusStore m_store;  // requests (returnregnum kept too), slots and stamps, under m_store.m_csStore
};

}  // namespace zel
