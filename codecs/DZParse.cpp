/*
 * Speaks the YD/T 1363.3 hex-text framing: turns profile sections into poll and set frames, and
 * files replies so that a command's value can be decoded later. LoadProfile or UseProfile fills a
 * request table, and BuildPoll makes a frame from it for one device. ParseReceived cuts complete
 * frames from the stream and files them by request and device, or keeps a set's return code.
 * Settle then judges the filed reply; ReadValue relies on that verdict, while GetResponse checks
 * the entry itself. Tables, replies and outcomes are shared between threads under m_csStore; what
 * is awaited is held in atomics.
 */
#include "codecs/DZParse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "codecs/DZValue.h"
#include "codecs/PendingStream.h"
#include "codecs/Text.h"
#include "diag/Log.h"

#define ZEL_LOG_MODULE ".\\DZParse.cpp"

namespace zel {

namespace {

constexpr int kMinFrame = 18;        // '~' + 12 header characters + CHKSUM + CR
constexpr int kPollFrameMax = InfoOf(Family::Ydt).iPollFrameMax;  // with a DATAFLAG
static_assert(kPollFrameMax == kMinFrame + 2, "a poll carries two DATAFLAG characters at most");
constexpr int kLenIdEnd = 13;        // LENID occupies offsets 10-12
constexpr int kMaxFrame = 18 + 4095;  // three LENID digits
constexpr unsigned char kSoi = '~';
constexpr unsigned char kEoi = '\r';

static_assert(kMaxFrame - 1 <= kPendingCapacity, "the longest incomplete frame must fit the pending buffer");

// Incomplete ends the scan and holds the bytes for the next block, NotFrame moves the scan on by
// one byte, Complete consumes the whole frame.
enum class Candidate { NotFrame, Incomplete, Complete };

// Looks at the '~' at iStart. A frame's characters between SOI and EOI are
// hex text, so another '~' or a CR inside one means this '~' began no frame
// (or began one the device cut short): give it up at once rather than hold
// it and swallow the next good reply.
// A '~' or CR in [iFrom, iTo).
bool HasDelimiter(const PendingStream& s, size_t iFrom, size_t iTo) {
    return iFrom < iTo && (s.Find(kSoi, iFrom, iTo) != iTo || s.Find(kEoi, iFrom, iTo) != iTo);
}

// Judges by what has arrived so far, so a false start is dropped before its full length comes in.
// nTotal is set once the 13 characters up to LENID are there; use it after Complete.
Candidate Examine(const PendingStream& s, size_t iStart, int& nTotal) {
    const size_t nAvail = s.Size() - iStart;
    const size_t nHeader = nAvail < kLenIdEnd ? nAvail : kLenIdEnd;
    if (HasDelimiter(s, iStart + 1, iStart + nHeader)) return Candidate::NotFrame;
    for (size_t k = 10; k < nHeader; ++k) {
        if (!IsHexDigit(s[iStart + k])) return Candidate::NotFrame;  // LENGTH
    }
    if (nAvail < kLenIdEnd) return Candidate::Incomplete;

    // LENID counts the INFO characters: LENGTH E002 gives 0 * 256 + 2 = 2, so the frame has 18 + 2
    // = 20 characters.
    const int nLenId = HexPairToByte('0', static_cast<char>(s[iStart + 10])) * 256 +
                       HexPairToByte(static_cast<char>(s[iStart + 11]), static_cast<char>(s[iStart + 12]));
    nTotal = kMinFrame + nLenId;
    // The last character is left out of the search, as it has to be the CR.
    const size_t nBody = nAvail < static_cast<size_t>(nTotal - 1) ? nAvail : static_cast<size_t>(nTotal - 1);
    if (HasDelimiter(s, iStart + kLenIdEnd, iStart + nBody)) return Candidate::NotFrame;
    if (nAvail < static_cast<size_t>(nTotal)) return Candidate::Incomplete;
    return s[iStart + nTotal - 1] == kEoi ? Candidate::Complete : Candidate::NotFrame;
}

}  // namespace

// Sums the characters between SOI and CHKSUM and writes the two's complement as four hex digits: a
// sum of 0x0300 gives FD00. pSum may point into pFrame at nTotal - 5, since the sum stops before
// that offset.
void DZParse::MakeChecksum(const unsigned char* pFrame, int nTotal, unsigned char* pSum) {
    unsigned nSum = 0;
    for (int i = 1; i <= nTotal - 6; ++i) nSum += pFrame[i];
    const unsigned nCheck = (0x10000u - (nSum & 0xFFFFu)) & 0xFFFFu;
    pSum[0] = static_cast<unsigned char>(HexDigitChar(static_cast<int>(nCheck >> 12)));
    pSum[1] = static_cast<unsigned char>(HexDigitChar(static_cast<int>(nCheck >> 8)));
    pSum[2] = static_cast<unsigned char>(HexDigitChar(static_cast<int>(nCheck >> 4)));
    pSum[3] = static_cast<unsigned char>(HexDigitChar(static_cast<int>(nCheck)));
}

// nTotal can come from the frame's own LENID, so the range test must precede any reading: a
// damaged LENID can ask for up to 4113 characters. Hex digits match in either case.
bool DZParse::CheckChecksum(const unsigned char* pFrame, int nTotal) {
    if (nTotal < kMinFrame || nTotal > kDzFrameCapacity) return false;
    char szWant[5] = {};
    MakeChecksum(pFrame, nTotal, reinterpret_cast<unsigned char*>(szWant));
    char szHave[5] = {};
    std::memcpy(szHave, pFrame + nTotal - 5, 4);
    ToUpperText(szWant);
    ToUpperText(szHave);
    return std::memcmp(szWant, szHave, 4) == 0;
}

// The first digit must bring the digit sum of the other three to a multiple of 16: for 002 it is
// 16 - 2 = 14, E; for 000 the outer % 16 turns 16 into 0.
bool DZParse::CheckLength(const unsigned char* pLength) {
    const int nSum = HexDigitValue(static_cast<char>(pLength[1])) + HexDigitValue(static_cast<char>(pLength[2])) +
                     HexDigitValue(static_cast<char>(pLength[3]));
    return HexDigitValue(static_cast<char>(pLength[0])) == (16 - nSum % 16) % 16;
}

int DZParse::GetLenId(const unsigned char* pLength) {
    return HexPairToByte('0', static_cast<char>(pLength[1])) * 256 +
           HexPairToByte(static_cast<char>(pLength[2]), static_cast<char>(pLength[3]));
}

// A field missing from the profile shows as a zero byte. The test covers offsets 1 to 12 of an
// 18-character frame, 1 to 14 of a 20-character one, so CHKSUM need not be written yet.
bool DZParse::HasHeader(const unsigned char* pFrame, int nTotal) {
    for (int i = 1; i <= nTotal - 6; ++i) {
        if (i != 3 && i != 4 && pFrame[i] == 0) return false;  // 3 and 4: the address, filled in later
    }
    return true;
}

// Reads RTN as decimal digits and passes on 1 to 6: 04 gives 4, while 00, 07 and E1 give 0. So 0
// does not prove that RTN was 00.
int DZParse::GetReturnCode(const unsigned char* pRtn) {
    auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (!isDigit(pRtn[0])) return 0;
    int nCode = pRtn[0] - '0';
    if (isDigit(pRtn[1])) nCode = nCode * 10 + (pRtn[1] - '0');
    return (nCode >= 1 && nCode <= 6) ? nCode : 0;
}

// Rebuilds the table in place. Its frames are stored without address and checksum, which
// BuildRequest adds for each device.
void DZParse::Requests::Load(const char* szAppPath, const char* szProfileName) {
    int nCount = ReadRequestCount(szAppPath, szProfileName);
    if (nCount > kMaxRequests) nCount = kMaxRequests;
    m_nRequestCount = nCount;
    std::memset(m_nIsDataFlag, 0, sizeof m_nIsDataFlag);
    // Only the rows that the last profile filled: the rest were never written.
    for (int r = 0; r < kMaxRequests; ++r) {
        // Needs the old m_nCmdCount, so it must run before that array is cleared.
        if (m_nCmdCount[r] > 0) std::memset(m_szCmdName[r], 0, sizeof m_szCmdName[r]);
    }
    std::memset(m_nCmdCount, 0, sizeof m_nCmdCount);
    m_nIndexed = 0;
    m_iEmptyNameRequest = -1;
    std::memset(m_btRequest, 0, sizeof m_btRequest);
    if (nCount < 1) return;

    for (int r = 0; r < nCount; ++r) {
        char szSection[24];
        std::snprintf(szSection, sizeof szSection, "request%d", r + 1);
        RequestSection section{};
        ReadRequestSection(szAppPath, szProfileName, szSection, section);
        m_nIsDataFlag[r] = section.IsDataFlag;

        int nCmd = section.cmdcount;
        if (nCmd > kMaxCommands) nCmd = kMaxCommands;
        if (nCmd < 0) nCmd = 0;
        m_nCmdCount[r] = nCmd;
        for (int j = 0; j < nCmd; ++j) {
            // "cmd-" + 5 characters + terminator fill an entry.
            char szName[kDzCmdNameSize - 4];
            GetField(section.cmdlist, ',', j, szName, sizeof szName);
            std::snprintf(m_szCmdName[r][j], kDzCmdNameSize, "cmd-%s", szName);
        }

        unsigned char* pFrame = m_btRequest[r];
        // Offsets: VER 1-2, address 3-4, CID1 5-6, CID2 7-8, LENGTH 9-12, DATAFLAG 13-14 if used,
        // then four for CHKSUM and the CR.
        pFrame[0] = kSoi;
        std::memcpy(pFrame + 1, section.ver, 2);
        std::memcpy(pFrame + 5, section.cid1, 2);
        std::memcpy(pFrame + 7, section.cid2, 2);
        std::memcpy(pFrame + 9, section.length, 4);
        // Any value other than 0 or 1 gets no CR here, and FrameLength returns 0 for it, so that
        // poll sends nothing.
        if (section.IsDataFlag == 1) {
            std::memcpy(pFrame + 13, section.DataFlag, 2);
            pFrame[19] = kEoi;
        } else if (section.IsDataFlag == 0) {
            pFrame[17] = kEoi;
        }
    }

    IndexCommands();
}

// Also reloads the profiles that single addresses use, and clears replies for the longest one:
// with 3 requests in the channel's profile and 5 in an address's own, five rows are cleared.
void DZParse::LoadProfile(const char* szAppPath, const char* szProfileName) {
    m_nCurAddr = 0;
    m_nCurRequest = 0;
    m_bAwaitSet = false;
    m_last.Forget();
    LockGuard guard(m_csStore);
    m_tables.Own().Load(szAppPath, szProfileName);
    m_tables.SetOwnName(szProfileName);
    int nRows = m_nRequestCount = m_tables.Own().m_nRequestCount;
    m_tables.ForEachUsed([&nRows](Requests& table, const char* szApp, const char* szName) {
        table.Load(szApp, szName);
        if (table.m_nRequestCount > nRows) nRows = table.m_nRequestCount;
    });
    if (nRows < 1) {
        ForgetOutcomes(0);
        return;
    }
    std::memset(&m_btResponse[0], 0, sizeof m_btResponse[0] * static_cast<size_t>(nRows));
    ForgetOutcomes(nRows);
    const uint32_t dwNow = m_pClock->Now();
    // GetResponse measures age from the load until a device's first reply is filed.
    for (uint32_t& dwTick : m_dwRecvTick) dwTick = dwNow;
}

int DZParse::UseProfile(const char* szAppPath, const char* szProfileName, int iDeviceAddr, char* szWhy,
                        size_t nWhy) {
    return m_tables.Use(
        m_csStore, iDeviceAddr, szAppPath, szProfileName,
        [](Requests& table, const char* szApp, const char* szName) { table.Load(szApp, szName); },
        [&](const Requests& table) { ForgetAddr(iDeviceAddr, table.m_nRequestCount); }, szWhy, nWhy);
}

int DZParse::PollCount(int iDeviceAddr) const {
    LockGuard guard(m_csStore);
    return m_tables.Of(iDeviceAddr).m_nRequestCount;
}

// Clears the rows used before as well as the new ones: going from 5 rows to 2 clears 5, then
// remembers 2.
void DZParse::ForgetOutcomes(int nRows) {
    const int nUsed = nRows > m_nOutcomeRows ? nRows : m_nOutcomeRows;
    for (int r = 0; r < nUsed && r < kMaxRequests; ++r) std::memset(m_outcome[r], 0, sizeof m_outcome[r]);
    m_nOutcomeRows = nRows;
}

// The row count can grow here but not shrink, since other addresses may still use the higher rows.
// iAddr must be at least 1, as it indexes with iAddr - 1.
void DZParse::ForgetAddr(int iAddr, int nRows) {
    if (nRows > m_nOutcomeRows) m_nOutcomeRows = nRows;
    for (int r = 0; r < m_nOutcomeRows && r < kMaxRequests; ++r) {
        std::memset(m_btResponse[r][iAddr - 1], 0, sizeof m_btResponse[r][iAddr - 1]);
        m_outcome[r][iAddr - 1] = PollOutcome{};
    }
}

// Flattens the command names into one sorted list with case folded. It must run after the rows are
// filled; m_nIndexed then tells how many entries are valid.
void DZParse::Requests::IndexCommands() {
    int n = 0;
    m_iEmptyNameRequest = -1;
    for (int r = 0; r < m_nRequestCount; ++r) {
        if (m_nCmdCount[r] < kMaxCommands) m_iEmptyNameRequest = r;
        for (int j = 0; j < m_nCmdCount[r]; ++j) {
            CommandEntry& entry = m_cmdIndex[n++];
            for (int i = 0; i < kDzCmdNameSize; ++i) {
                entry.szName[i] = static_cast<char>(FoldAscii(static_cast<unsigned char>(m_szCmdName[r][j][i])));
            }
            entry.iRequest = r;
        }
    }
    // By name; of one name the later request first, as it is the one found.
    std::sort(&m_cmdIndex[0], &m_cmdIndex[0] + n, [](const CommandEntry& a, const CommandEntry& b) {
        const int iOrder = std::strncmp(a.szName, b.szName, kDzCmdNameSize);
        return iOrder != 0 ? iOrder < 0 : a.iRequest > b.iRequest;
    });
    m_nIndexed = n;
}

// Doubles as the range check of a request index: callers test for 0 before they touch m_btRequest.
int DZParse::Requests::FrameLength(int iRequestIndex) const {
    if (iRequestIndex < 0 || iRequestIndex >= kMaxRequests || iRequestIndex >= m_nRequestCount) return 0;
    switch (m_nIsDataFlag[iRequestIndex]) {
    case 0: return kMinFrame;
    case 1: return kPollFrameMax;
    default: return 0;
    }
}

int DZParse::RequestFrameLength(int iRequestIndex, int iDeviceAddr) const {
    LockGuard guard(m_csStore);
    return m_tables.Of(iDeviceAddr).FrameLength(iRequestIndex);
}

// Holds the lock across check and build, so that a profile change cannot swap the table in
// between. BuildRequest takes the same lock again, so m_csStore has to be recursive.
int DZParse::BuildPoll(int iPoll, int iDeviceAddr, unsigned char* pFrame, bool bLog) {
    LockGuard guard(m_csStore);
    const Requests& table = m_tables.Of(iDeviceAddr);
    const int nTotal = table.FrameLength(iPoll);
    if (nTotal == 0) return 0;
    if (!HasHeader(table.m_btRequest[iPoll], nTotal)) {
        if (bLog) ZEL_LOG("Section request%d lacks ver, cid1, cid2, length or DataFlag", iPoll + 1);
        return -1;
    }
    return BuildRequest(iPoll, pFrame, iDeviceAddr) == 1 ? nTotal : 0;
}

// Works on a local copy: the stored frame stays as it is for the next address, and pFrame is
// untouched when 0 is returned.
int DZParse::BuildRequest(int iRequestIndex, unsigned char* pFrame, int iDeviceAddr) {
    LockGuard guard(m_csStore);
    const Requests& table = m_tables.Of(iDeviceAddr);
    const int nTotal = table.FrameLength(iRequestIndex);
    if (nTotal == 0 || !pFrame) return 0;
    unsigned char btFrame[kPollFrameMax];
    std::memcpy(btFrame, table.m_btRequest[iRequestIndex], static_cast<size_t>(nTotal));
    // The address goes out as two hex digits: 18 is 0x12, sent as 1 and 2. It must be in place
    // before MakeChecksum, whose sum covers it.
    btFrame[3] = static_cast<unsigned char>(HexDigitChar(iDeviceAddr >> 4));
    btFrame[4] = static_cast<unsigned char>(HexDigitChar(iDeviceAddr));
    MakeChecksum(btFrame, nTotal, btFrame + nTotal - 5);
    std::memcpy(pFrame, btFrame, static_cast<size_t>(nTotal));
    return 1;
}

// Reads the section from the profile at each call, not from the loaded table, so a set section
// need not be one of the polled requests. Returns 1, or 0 with pFrame untouched.
int DZParse::BuildSetCommand(const char* szAppPath, const char* szProfileName, unsigned char* pFrame,
                             int iDeviceAddr, const char* szSetSection, const char* szValue) {
    // Two INFO characters: a shorter text would put its terminator on the
    // wire, and a longer one would be cut without a word.
    if (!szValue || std::strlen(szValue) != 2) {
        ZEL_LOG("szValue=%s Error", szValue ? szValue : "");
        return 0;
    }
    if (!pFrame || !szSetSection) return 0;

    RequestSection section{};
    ReadRequestSection(szAppPath, szProfileName, szSetSection, section);
    unsigned char btFrame[kSetFrameLen];
    btFrame[0] = kSoi;
    std::memcpy(btFrame + 1, section.ver, 2);
    btFrame[3] = static_cast<unsigned char>(HexDigitChar(iDeviceAddr >> 4));
    btFrame[4] = static_cast<unsigned char>(HexDigitChar(iDeviceAddr));
    std::memcpy(btFrame + 5, section.cid1, 2);
    std::memcpy(btFrame + 7, section.cid2, 2);
    std::memcpy(btFrame + 9, section.length, 4);
    std::memcpy(btFrame + 13, szValue, 2);
    if (!HasHeader(btFrame, sizeof btFrame)) {
        ZEL_LOG("Section %s lacks ver, cid1, cid2 or length", szSetSection);
        return 0;
    }
    MakeChecksum(btFrame, sizeof btFrame, btFrame + 15);
    btFrame[19] = kEoi;
    std::memcpy(pFrame, btFrame, sizeof btFrame);
    return 1;
}

// A block may hold part of a frame, several frames or noise. m_csPending is taken first and
// m_csStore inside it, by StoreFrame; code holding m_csStore must not wait for m_csPending, or two
// threads could block each other.
void DZParse::ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) {
    LockGuard guard(sockHandle.m_csPending);
    PendingStream s(sockHandle, pData, dwLen);
    bool bLoggedLength = false;
    size_t iPos = 0;
    for (;;) {
        iPos = s.Find(kSoi, iPos, s.Size());
        if (iPos == s.Size()) break;
        int nTotal = 0;
        const Candidate candidate = Examine(s, iPos, nTotal);
        // No later byte can start a frame yet: another '~' among the bytes at hand would have made
        // this one NotFrame.
        if (candidate == Candidate::Incomplete) break;
        if (candidate == Candidate::NotFrame) {
            ++iPos;
            continue;
        }
        unsigned char btFrame[kDzFrameCapacity];
        // Five characters include the address, enough to tell whose reply an oversized frame is.
        const size_t nCopy = nTotal > kDzFrameCapacity ? 5 : static_cast<size_t>(nTotal);
        s.Copy(iPos, nCopy, btFrame);
        // Nothing in a YD/T reply names its request, only its device: a whole
        // frame of the device awaited answers, whatever it holds.
        const int iAddr = FrameAddr(btFrame);
        const int iAwaited = m_nCurAddr.load();
        // The awaited address is cut to 8 bits because a frame carries two hex digits: 257 goes
        // out as 01. A frame whose address names no device counts as the awaited one's, and with
        // awaited address 0 any device will do.
        const bool bForAwaited = (m_nCurRequest.load() >= 0 || m_bAwaitSet.load()) &&
                                 (!KeyOfAddr(iAddr).bNamed || iAwaited == 0 || iAddr == (iAwaited & 0xFF));
        const bool bForSet = bForAwaited && m_nCurRequest.load() < 0;
        if (nTotal > kDzFrameCapacity) {
            if (!bLoggedLength) ZEL_LOG("dwLen=%d", nTotal);
            bLoggedLength = true;
            m_last.m_dwUnfiled.fetch_add(1);
            if (bForSet) m_iSetReturn = kBadSetReply;
        } else if (bForSet) {
            // A set's reply is kept as a return code and not filed, so it cannot overwrite a
            // poll's entry.
            m_iSetReturn = IsWhole(btFrame, nTotal) ? FrameReturn(btFrame) : kBadSetReply;
        } else if (!bForAwaited || StoreFrame(btFrame, static_cast<uint32_t>(nTotal)) != 0) {
            m_last.NoteUnfiled(btFrame, static_cast<size_t>(nTotal), KeyOfAddr(iAddr));
        } else {
            m_bAnswerFiled = true;
        }
        if (bForAwaited) {
            // For the device's counts: a checksum that fails, an RTN other than 0.
            const int iDevice = KeyOfAddr(iAddr).bNamed ? iAddr : iAwaited;
            // The size test must come first: of an oversized frame btFrame holds five characters,
            // so neither its checksum nor its RTN can be read.
            if (nTotal > kDzFrameCapacity || !CheckChecksum(btFrame, nTotal)) {
                TallyChecksumFailure(iDevice);
            } else if (const int iRtn = HexByte(btFrame[7], btFrame[8]); iRtn > 0) {
                TallyErrorReply(iDevice, iRtn);
            }
            // Counted last: the reply wait ends when this moves, and Settle or SetAnswer then
            // reads m_bAnswerFiled or m_iSetReturn, which must be in place by then.
            m_dwAnswers.fetch_add(1);
        }
        iPos += static_cast<size_t>(nTotal);
    }
    // The start of an incomplete frame, shorter than the longest frame.
    s.KeepFrom(iPos, kPendingCapacity);
}

int DZParse::FrameAddr(const unsigned char* pFrame) {
    return HexPairToByte(static_cast<char>(pFrame[3]), static_cast<char>(pFrame[4]));
}

// Files a frame under the awaited request and the address it names. An address outside 1 to 99
// falls back to the awaited device: ADR 00 while device 5 is awaited goes to 5. The checksum is
// not tested here but by Settle and GetResponse.
int DZParse::StoreFrame(const unsigned char* pData, uint32_t dwLen) {
    if (dwLen < static_cast<uint32_t>(kMinFrame) || dwLen > static_cast<uint32_t>(kDzFrameCapacity)) return -1;
    int iAddr = FrameAddr(pData);
    if (iAddr < 1 || iAddr > 99) iAddr = m_nCurAddr.load();
    if (iAddr < 1 || iAddr > kDzMaxAddr) return -1;
    const int iRequest = m_nCurRequest.load();
    if (iRequest < 0 || iRequest >= kMaxRequests) return -1;

    LockGuard guard(m_csStore);
    // The stamp is kept per device, not per request, so a filed reply renews it for the device's
    // other requests too.
    m_last.File(pData, dwLen, m_btResponse[iRequest][iAddr - 1], kDzFrameCapacity, &m_dwRecvTick[iAddr - 1],
                m_pClock->Now());
    return 0;
}

// Returns 0 or -1, and checks the filed entry at each call. The age it tests is that of the
// device's last filed reply, whichever request that answered. DecodeValue gets no size, so pValue
// must have room for what the command's type writes.
int DZParse::GetResponse(const char* szAppPath, const char* szProfileName, int iDeviceAddr, const char* szCmdName,
                         char* pValue) {
    const int iRequestIndex = FindRequestIndex(szCmdName, iDeviceAddr);
    if (-1 == iRequestIndex) {
        ZEL_LOG("-1 == iRequestIndex");
        return -1;
    }
    if (iDeviceAddr < 1 || iDeviceAddr > kDzMaxAddr) {
        ZEL_LOG("Device Addr = %d Error", iDeviceAddr);
        return -1;
    }
    if (!pValue) return -1;

    // Check and decode a copy: the receive thread may refile the entry meanwhile.
    unsigned char btEntry[kDzFrameCapacity];
    uint32_t dwStamp;
    {
        LockGuard guard(m_csStore);
        std::memcpy(btEntry, m_btResponse[iRequestIndex][iDeviceAddr - 1], sizeof btEntry);
        dwStamp = m_dwRecvTick[iDeviceAddr - 1];
    }
    if (!IsFresh(*m_pClock, dwStamp)) return -1;

    const int btReturn = GetReturnCode(btEntry + 7);
    if (btReturn != 0) {
        ZEL_LOG("pResponse->btReturn=%d", btReturn);
        return -1;
    }
    // LENID must prove sound before it sets the range of the checksum.
    if (!CheckLength(btEntry + 9)) {
        ZEL_LOG("CheckLength error");
        return -1;
    }
    if (!CheckChecksum(btEntry, GetLenId(btEntry + 9) + kMinFrame)) return -1;

    CommandSection command{};
    ReadCommandSection(szAppPath, szProfileName, szCmdName, command);
    command.Type[sizeof command.Type - 1] = '\0';
    const int nWidth = DzValueWidth(command.Type, command.Len);
    if (nWidth < 0) return 0;  // no known type: nothing to write
    // Index counts from SOI, so 13 is the first INFO character. The 64-bit sum cannot overflow
    // when Index is near the int limit.
    if (command.Index < 0 || command.Len < 0 ||
        static_cast<int64_t>(command.Index) + nWidth > static_cast<int64_t>(kDzFrameCapacity)) {
        return -1;
    }
    DecodeValue(command.Type, reinterpret_cast<const char*>(btEntry) + command.Index, pValue, command.Len,
                command.staBit, command.EndBit);
    return 0;
}

// Call it after the reply wait and before the next request goes out, while m_bAnswerFiled and the
// entry still belong to this poll. The stored verdict spares ReadValue a second test of the frame.
void DZParse::Settle(int iPoll, int iDeviceAddr, bool bAnswered) {
    if (iDeviceAddr < 1 || iDeviceAddr > kDzMaxAddr || iPoll < 0) return;
    LockGuard guard(m_csStore);
    // The address may have moved to a profile with fewer requests since the poll went out.
    if (iPoll >= m_tables.Of(iDeviceAddr).m_nRequestCount) return;
    PollOutcome& outcome = m_outcome[iPoll][iDeviceAddr - 1];
    // An answer that was not filed (too long for its entry) is none.
    if (!bAnswered || !m_bAnswerFiled.load()) {
        outcome = PollOutcome::Settled(false, -1, 0);
        return;
    }
    const unsigned char* pEntry = m_btResponse[iPoll][iDeviceAddr - 1];
    if (!IsWhole(pEntry, GetLenId(pEntry + 9) + kMinFrame)) {
        outcome = PollOutcome{PollOutcome::kChecksum, 0, 0};
        return;
    }
    const int iReturn = FrameReturn(pEntry);
    // A return code of 0 is passed as -1, for no error. The stamp is copied because a reply to
    // another request renews the device's stamp, while this answer must keep its own age.
    outcome = PollOutcome::Settled(true, iReturn != 0 ? iReturn : -1, m_dwRecvTick[iDeviceAddr - 1]);
}

// Writes pOut and pdwAgeMs after the last check, so a refused read leaves both untouched. Age and
// validity are those of this one request's outcome, unlike in GetResponse.
int DZParse::ReadValue(const ReadArgs& args, int iValueSize, uint32_t* pdwAgeMs, uint32_t dwMaxAgeMs, char* szWhy,
                       size_t nWhy) {
    const char* szCmdName = args.szCmdName;
    char* pValue = static_cast<char*>(args.pOut);
    if (!szCmdName || !pValue) return Explain(szWhy, nWhy, kErrArgument, "no command name or no value buffer");
    const int iRequest = FindRequestIndex(szCmdName, args.iDeviceAddr);
    if (iRequest < 0) return Explain(szWhy, nWhy, kErrNotPolled, "%s is in the cmdlist of no request", szCmdName);
    const int iAddr = args.iDeviceAddr;
    if (iAddr < 1 || iAddr > kDzMaxAddr)
        return Explain(szWhy, nWhy, kErrArgument, "device address %d outside 1 to %d", iAddr, kDzMaxAddr);

    unsigned char btEntry[kDzFrameCapacity];
    PollOutcome outcome;
    {
        LockGuard guard(m_csStore);
        std::memcpy(btEntry, m_btResponse[iRequest][iAddr - 1], sizeof btEntry);
        outcome = m_outcome[iRequest][iAddr - 1];
    }
    char szRequest[24];
    std::snprintf(szRequest, sizeof szRequest, "request%d", iRequest + 1);
    uint32_t dwAge = 0;
    const int iJudged = JudgeOutcome(outcome, m_pClock->Now(), dwMaxAgeMs, iAddr, szRequest, "RTN", dwAge, szWhy, nWhy);
    if (iJudged != kOk) return iJudged;

    CommandSection command{};
    ReadCommandSection(args.szAppPath, args.szProfileName, szCmdName, command);
    command.Type[sizeof command.Type - 1] = '\0';
    const int nWidth = DzValueWidth(command.Type, command.Len);
    if (nWidth < 0)
        return Explain(szWhy, nWhy, kErrArgument, "[%s]: Type %s is none of the eight", szCmdName, command.Type);
    if (command.Index < 0 || command.Len < 0)
        return Explain(szWhy, nWhy, kErrArgument, "[%s]: Index %d or Len %d below 0", szCmdName, command.Index,
                       command.Len);
    // The characters before CHKSUM; the checksum held when it was settled.
    const int nChars = GetLenId(btEntry + 9) + kMinFrame - 5;
    // With LENID 2, nChars is 2 + 18 - 5 = 15: a 2-character value at Index 13 ends at 15 and
    // fits, one of 4 would end at 17 and is refused.
    if (static_cast<int64_t>(command.Index) + nWidth > nChars)
        return Explain(szWhy, nWhy, kErrNotPolled,
                       "[%s]: characters %d to %d are not in the answer to %s (%d characters)", szCmdName,
                       command.Index, command.Index + nWidth - 1, szRequest, nChars);
    // Some types write no terminator: decode into zeros.
    char szText[kDzMaxValueText + 1] = {};
    DecodeValue(command.Type, reinterpret_cast<const char*>(btEntry) + command.Index, szText, command.Len,
                command.staBit, command.EndBit);
    const size_t nLen = std::strlen(szText);
    // The terminator counts: 8 characters need 9 bytes. A short buffer is refused rather than
    // given a cut value. iValueSize is tested for below 1 first, as a negative one would turn huge
    // as size_t.
    if (iValueSize < 1 || nLen + 1 > static_cast<size_t>(iValueSize))
        return Explain(szWhy, nWhy, kErrBuffer, "the value of %s takes %u bytes, the buffer has %d", szCmdName,
                       static_cast<unsigned>(nLen + 1), iValueSize);
    std::memcpy(pValue, szText, nLen + 1);
    if (pdwAgeMs) *pdwAgeMs = dwAge;
    return static_cast<int>(nLen);
}

// Reports what ParseReceived left in m_iSetReturn. Its two markers for a bad and a missing reply
// must be ruled out before it is taken as an RTN; in those cases iCode is left alone, otherwise it
// is set, to 0 on kOk.
int DZParse::SetAnswer(const SetArgs& args, int& iCode, char* szWhy, size_t nWhy) const {
    const int iReturn = m_iSetReturn.load();
    if (iReturn == kBadSetReply) {
        std::snprintf(szWhy, nWhy, "device %d: the reply to the set fails its checksum or LENGTH", args.iDeviceAddr);
        return kErrNoAnswer;
    }
    if (iReturn == kNoSetReply) {
        std::snprintf(szWhy, nWhy, "device %d: no reply to the set", args.iDeviceAddr);
        return kErrNoAnswer;
    }
    iCode = iReturn;
    if (iReturn == 0) return kOk;
    std::snprintf(szWhy, nWhy, "device %d answered the set with RTN %d", args.iDeviceAddr, iReturn);
    return kErrException;
}

}  // namespace zel
