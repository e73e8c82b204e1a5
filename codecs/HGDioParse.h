// DCON digital I/O modules: "@AA" CR polls, "#AA1cDD" CR sets, ">" replies.
#pragma once
#include <atomic>
#include <cstdint>

#include "codecs/Clock.h"
#include "codecs/LastFiling.h"
#include "platform/lock.h"
#include "transport/SocketHandle.h"

namespace zel {

constexpr int kDioMaxAddr = 100;

class HGDioParse {
public:
    HGDioParse() = default;
    HGDioParse(const HGDioParse&) = delete;
    HGDioParse& operator=(const HGDioParse&) = delete;

    void SetClock(const Clock* pClock) { m_pClock = pClock ? pClock : &SystemClock(); }

    void LoadProfile(const char* szAppPath, const char* szProfileName);
    // 1 with 4 bytes in pFrame; 0 for an address outside 0 to 99 (not polled).
    int BuildRequest(unsigned char* pFrame, int iDeviceAddr);
    // 1 with 8 bytes in pFrame; 0 when address, channel or value is refused.
    int BuildSetCommand(const char* szAppPath, const char* szProfileName, unsigned char* pFrame, int iDeviceAddr,
                        const char* szSetSection, int iChannel, const char* szValue);
    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen);
    // 0 with the four status characters in pValue, or -1.
    int GetResponse(int iDeviceAddr, const char* szCmdName, char* pValue);

    std::atomic<int> m_nCurAddr{0};
    // Counts the replies that answered what was awaited (filed, or an
    // acknowledgement, echo or exception consumed); the connection object ends
    // the reply wait when it moves.
    std::atomic<uint32_t> m_dwAnswers{0};
    // The reply filed last, held copies, and the frames that answered nothing.
    LastFiling& Filings() { return m_last; }

private:
    bool FileFrame(const unsigned char* pFrame);

    const Clock* m_pClock = &SystemClock();
    RecursiveLock m_csStore;  // guards the store and stamps
    uint32_t m_dwRecvTick[kDioMaxAddr] = {};
    unsigned char m_btResponse[kDioMaxAddr][20] = {};
    LastFiling m_last{m_csStore};
};

}  // namespace zel
