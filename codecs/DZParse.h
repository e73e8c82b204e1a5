// YD/T 1363.3 ASCII frames: '~' ... CHKSUM CR.
#pragma once
#include <atomic>
#include <cstdint>

#include "codecs/Clock.h"
#include "codecs/LastFiling.h"
#include "codecs/ProfileSections.h"
#include "codecs/ZeroedArray.h"
#include "platform/lock.h"
#include "transport/SocketHandle.h"

namespace zel {

constexpr int kDzMaxAddr = 100;
constexpr int kDzFrameCapacity = 500;
constexpr int kDzCmdNameSize = 10;

class DZParse {
public:
    DZParse() = default;
    DZParse(const DZParse&) = delete;
    DZParse& operator=(const DZParse&) = delete;

    void SetClock(const Clock* pClock) { m_pClock = pClock ? pClock : &SystemClock(); }

    void LoadProfile(const char* szAppPath, const char* szProfileName);
    // Bytes the poll of a request sends: 18, 20, or 0 when it sends nothing.
    int RequestFrameLength(int iRequestIndex) const;
    // 1 with the frame in pFrame (RequestFrameLength bytes); 0 when nothing is to be sent.
    int BuildRequest(int iRequestIndex, unsigned char* pFrame, int iDeviceAddr);
    // 1 with 20 bytes in pFrame; 0 when the value is refused.
    int BuildSetCommand(const char* szAppPath, const char* szProfileName, unsigned char* pFrame, int iDeviceAddr,
                        const char* szSetSection, const char* szValue);
    // Receive thread: files every complete frame of held bytes + block.
    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen);
    // 0 with the value in pValue, or -1.
    int GetResponse(const char* szAppPath, const char* szProfileName, int iDeviceAddr, const char* szCmdName,
                    char* pValue);

    // Written by the poll before it sends, read when a reply is filed.
    std::atomic<int> m_nCurAddr{0};
    std::atomic<int> m_nCurRequest{0};
    // Counts the replies that answered what was awaited (filed, or an
    // acknowledgement, echo or exception consumed); the connection object ends
    // the reply wait when it moves.
    std::atomic<uint32_t> m_dwAnswers{0};
    // The reply filed last, held copies, and the frames that answered nothing.
    LastFiling& Filings() { return m_last; }
    int m_nRequestCount = 0;
    int m_nIsDataFlag[kMaxRequests] = {};

private:
    friend class DZParseTestAccess;
    int StoreFrame(const unsigned char* pData, uint32_t dwLen);
    int FindRequestIndex(const char* szCmdName) const;

    // Frame text helpers; nTotal counts '~' to CR.
    static void MakeChecksum(const unsigned char* pFrame, int nTotal, unsigned char* pSum);
    static bool CheckChecksum(const unsigned char* pFrame, int nTotal);
    static bool CheckLength(const unsigned char* pLength);
    static int GetLenId(const unsigned char* pLength);
    static int GetReturnCode(const unsigned char* pRtn);

    const Clock* m_pClock = &SystemClock();
    RecursiveLock m_csStore;  // guards the store and stamps
    uint32_t m_dwRecvTick[kDzMaxAddr] = {};
    ZeroedArray<char[kMaxRequests][kMaxCommands][kDzCmdNameSize]> m_szCmdName;
    int m_nCmdCount[kMaxRequests] = {};  // entries filled; the rest are empty
    unsigned char m_btRequest[kMaxRequests][30] = {};
    ZeroedArray<unsigned char[kMaxRequests][kDzMaxAddr][kDzFrameCapacity]> m_btResponse;
    LastFiling m_last{m_csStore};
};

}  // namespace zel
