/*
 * Builds the DCON status and set requests, cuts the received bytes into replies and hands out the
 * latest status of each module. A status reply carries no address, so it is filed under
 * m_nCurAddr, which must name the polled module before its reply arrives. The scan leaves the kind
 * of reply in m_iReply and raises m_dwAnswers; Settle turns that kind into the module's outcome,
 * and SetAnswer reads it for a set. ReadValue judges the settled outcome, whereas GetResponse goes
 * by the age of the stored frame alone.
 */
#include "codecs/HGDioParse.h"

#include <cstdio>
#include <cstring>

#include "codecs/PendingStream.h"
#include "codecs/Text.h"
#include "diag/Log.h"

#define ZEL_LOG_MODULE ".\\HGDioParse.cpp"

namespace zel {

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr int kStatusFrameLen = 6;  // '>' SSSS CR
constexpr int kAckFrameLen = 2;     // '>' CR
constexpr int kErrorFrameLen = 4;   // '?' or '!', AA, CR

bool IsFrameStart(unsigned char c) { return c == '>' || c == '?' || c == '!'; }

// A status character is anything the module may put between '>' and CR,
// except a frame start: that is a new frame after a lost tail.
bool IsStatusChar(unsigned char c) { return c != kCR && !IsFrameStart(c); }

// Status is a frame to file and Consumed an acknowledgement or error reply. Skip means no frame
// begins here after all, and Incomplete means more bytes are needed to tell.
enum class Scan { Status, Skip, Incomplete, Consumed };

// The module of an error reply "?AA" or "!AA", AA as the request wrote it
// (two decimal digits); iAwaited when it says none.
int ErrorReplyAddr(const PendingStream& stream, size_t p, int iAwaited) {
    // Needs a complete error frame at p, as both characters are read unchecked. The scan accepts
    // any hexadecimal digits, so "?1A" gets this far and falls back to iAwaited, while "?05" gives
    // 5.
    const unsigned char c1 = stream[p + 1], c2 = stream[p + 2];
    if (c1 >= '0' && c1 <= '9' && c2 >= '0' && c2 <= '9') return (c1 - '0') * 10 + (c2 - '0');
    return iAwaited;
}

// A frame of nFrameLen characters at p: the start, characters that
// IsBody takes, CR. It is found as `found`, with nLen set.
Scan ScanFixed(const PendingStream& stream, size_t p, size_t nFrameLen, bool (*IsBody)(unsigned char), Scan found,
               size_t& nLen) {
    const size_t nLeft = stream.Size() - p;
    // Checks the characters present before the length, so a broken frame is rejected at once
    // instead of being held for more bytes. In a status frame k runs from 1 to 4: ">12" waits, but
    // ">12" followed by CR is skipped at k = 3.
    for (size_t k = 1; k + 1 < nFrameLen; ++k) {
        if (k >= nLeft) return Scan::Incomplete;
        if (!IsBody(stream[p + k])) return Scan::Skip;
    }
    if (nLeft < nFrameLen) return Scan::Incomplete;
    if (stream[p + nFrameLen - 1] != kCR) return Scan::Skip;
    nLen = nFrameLen;
    return found;
}

// Classifies the stream at a frame start; nLen is what a frame consumes.
Scan ScanFrame(const PendingStream& stream, size_t p, size_t& nLen) {
    if (stream[p] != '>') return ScanFixed(stream, p, kErrorFrameLen, IsHexDigit, Scan::Consumed, nLen);
    if (stream.Size() - p < 2) return Scan::Incomplete;
    // Has to be tested before the status scan, which takes no CR as a status character and would
    // skip every acknowledgement.
    if (stream[p + 1] == kCR) {
        nLen = kAckFrameLen;
        return Scan::Consumed;
    }
    return ScanFixed(stream, p, kStatusFrameLen, IsStatusChar, Scan::Status, nLen);
}

// Address 0 may be sent to, though FileFrame keeps no slot for it.
bool IsWireAddr(int iDeviceAddr) { return iDeviceAddr >= 0 && iDeviceAddr <= InfoOf(Family::Dcon).iLastAddr; }

}  // namespace

// The profile is not read; the call only returns the codec to its starting state. With m_nCurAddr
// at 0 a late status finds no slot.
void HGDioParse::LoadProfile(const char* /*szAppPath*/, const char* /*szProfileName*/) {
    LockGuard guard(m_csStore);
    m_nCurAddr = 0;
    m_bAwaitSet = false;
    m_last.Forget();
    const uint32_t dwNow = m_pClock->Now();
    m_iReply = kNoReply;
    std::memset(m_btResponse, 0, sizeof(m_btResponse));
    std::memset(m_outcome, 0, sizeof(m_outcome));
    // The stamps start at the present time, but a cleared slot does not begin with '>', so
    // GetResponse still refuses it.
    for (uint32_t& dwTick : m_dwRecvTick) dwTick = dwNow;
}

// Returns 1 for success, not the length. Address 5 gives "@05" and CR, 4 bytes without a
// terminator.
int HGDioParse::BuildRequest(unsigned char* pFrame, int iDeviceAddr) {
    if (!pFrame) return 0;
    if (!IsWireAddr(iDeviceAddr)) {
        ZEL_LOG("Device Addr = %d Error", iDeviceAddr);
        return 0;
    }
    char szFrame[8];
    std::snprintf(szFrame, sizeof(szFrame), "@%02d\r", iDeviceAddr);
    std::memcpy(pFrame, szFrame, 4);
    return 1;
}

// Address 5, channel 3 and value "7" give "#051307" and CR: the address, a fixed 1, the channel,
// then the value in two digits.
int HGDioParse::BuildSetCommand(const char* /*szAppPath*/, const char* /*szProfileName*/, unsigned char* pFrame,
                                int iDeviceAddr, const char* /*szSetSection*/, int iChannel, const char* szValue) {
    if (!pFrame) return 0;
    if (!IsWireAddr(iDeviceAddr)) {
        ZEL_LOG("Device Addr = %d Error", iDeviceAddr);
        return 0;
    }
    // The channel has one character in the frame; a second digit would push the CR out of the 8
    // bytes copied.
    if (iChannel < 0 || iChannel > 9) {
        ZEL_LOG("iChannel=%d Error", iChannel);
        return 0;
    }
    long lValue = 0;
    if (!ParseDecimal(szValue, 99, lValue)) {
        ZEL_LOG("szValue=%s Error", szValue ? szValue : "(null)");
        return 0;
    }
    char szFrame[16];
    std::snprintf(szFrame, sizeof(szFrame), "#%02d1%d%02ld\r", iDeviceAddr, iChannel, lValue);
    std::memcpy(pFrame, szFrame, 8);
    return 1;
}

// Slots are numbered from address 1. False means that no module with a slot is awaited, and the
// caller then notes the frame as unfiled.
bool HGDioParse::FileFrame(const unsigned char* pFrame) {
    const int iAddr = m_nCurAddr.load();
    if (iAddr < 1 || iAddr > kDioMaxAddr) return false;
    m_last.File(pFrame, kStatusFrameLen, m_btResponse[iAddr - 1], sizeof m_btResponse[iAddr - 1],
                &m_dwRecvTick[iAddr - 1], m_pClock->Now());
    return true;
}

void HGDioParse::ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) {
    if (dwLen == 0 || !pData) return;
    // Held for the whole scan, because the stream joins the socket's held bytes to the new block
    // and KeepFrom decides at the end what stays held.
    LockGuard guard(sockHandle.m_csPending);
    PendingStream stream(sockHandle, pData, dwLen);

    bool bDropped = false;
    bool bHeldStillOpen = false;
    size_t p = 0;
    while (p < stream.Size()) {
        if (!IsFrameStart(stream[p])) {
            bDropped = true;
            ++p;
            continue;
        }
        size_t nLen = 0;
        const Scan scan = ScanFrame(stream, p, nLen);
        if (scan == Scan::Incomplete) {
            // True when the unfinished frame began in an earlier block; it only selects the log
            // line below.
            bHeldStillOpen = p < stream.Held();
            break;
        }
        if (scan == Scan::Skip) {
            bDropped = true;
            // Moves one byte and not a frame length, so a start inside the broken frame is still
            // found: in ">12>1234" and CR the second '>' begins a valid status.
            ++p;
            continue;
        }
        if (scan == Scan::Status) {
            unsigned char btFrame[kStatusFrameLen];
            stream.Copy(p, kStatusFrameLen, btFrame);
            if (!FileFrame(btFrame)) {
                m_last.NoteUnfiled(btFrame, kStatusFrameLen, AnswerKey::Unnamed());
            } else {
                // Stored before the count rises, so that whoever sees the new count finds the
                // matching kind.
                m_iReply = kStatusReply;
                m_dwAnswers.fetch_add(1);
            }
        } else if (m_nCurAddr.load() != 0 || m_bAwaitSet.load()) {
            // An acknowledgement or error reply answers whatever was asked.
            m_iReply = stream[p] == '>' ? kAckReply : (stream[p] == '?' ? kInvalidReply : kIgnoredReply);
            if (stream[p] != '>')
                TallyErrorReply(ErrorReplyAddr(stream, p, m_nCurAddr.load()),
                                stream[p] == '?' ? kInvalidCode : kIgnoredCode);
            m_dwAnswers.fetch_add(1);
        } else {
            // Nothing was asked, so the reply is only noted. It is 2 or 4 bytes long here, and the
            // rest of the buffer stays zero.
            unsigned char btFrame[kStatusFrameLen] = {};
            const size_t nCopy = nLen < static_cast<size_t>(kStatusFrameLen) ? nLen : kStatusFrameLen;
            stream.Copy(p, nCopy, btFrame);
            m_last.NoteUnfiled(btFrame, nCopy, AnswerKey::Unnamed());
        }
        p += nLen;
    }

    // The incomplete frame start, at most 5 bytes.
    const size_t nKeep = stream.KeepFrom(p, kPendingCapacity);
    if (bHeldStillOpen) {
        ZEL_LOG("0 != sockHandle.m_nPendingSize");
    } else if (bDropped || nKeep > 0) {
        ZEL_LOG("0 == dwProcessLen");
    }
}

// Copies the four status characters without a terminator. Returns -1 when the stored frame is too
// old or none has been filed.
int HGDioParse::GetResponse(int iDeviceAddr, const char* /*szCmdName*/, char* pValue) {
    if (iDeviceAddr < 1) {
        ZEL_LOG("Device Addr = %d Error", iDeviceAddr);
        return -1;
    }
    if (iDeviceAddr > kDioMaxAddr || !pValue) return -1;

    unsigned char btSlot[kStatusFrameLen];
    uint32_t dwStamp;
    {
        // Frame and stamp are copied under one lock, so that the age tested belongs to the
        // characters returned.
        LockGuard guard(m_csStore);
        std::memcpy(btSlot, m_btResponse[iDeviceAddr - 1], sizeof(btSlot));
        dwStamp = m_dwRecvTick[iDeviceAddr - 1];
    }
    if (!IsFresh(*m_pClock, dwStamp)) return -1;
    if (btSlot[0] != '>') return -1;
    std::memcpy(pValue, btSlot + 1, 4);
    return 0;
}

// Must run before another reply overwrites m_iReply. An error reply counts as answered but carries
// its code in place of a receive time.
void HGDioParse::Settle(int /*iPoll*/, int iDeviceAddr, bool bAnswered) {
    if (iDeviceAddr < 1 || iDeviceAddr > kDioMaxAddr) return;
    LockGuard guard(m_csStore);
    PollOutcome& outcome = m_outcome[iDeviceAddr - 1];
    switch (bAnswered ? m_iReply.load() : kNoReply) {
    case kStatusReply: outcome = PollOutcome::Settled(true, -1, m_dwRecvTick[iDeviceAddr - 1]); break;
    case kInvalidReply: outcome = PollOutcome::Settled(true, kInvalidCode, 0); break;
    case kIgnoredReply: outcome = PollOutcome::Settled(true, kIgnoredCode, 0); break;
    default: outcome = PollOutcome::Settled(false, -1, 0); break;  // ">" alone carries no status
    }
}

// On success returns 4, the status length without its terminator. A failure leaves pValue and
// pdwAgeMs untouched and puts the reason in szWhy.
int HGDioParse::ReadValue(const ReadArgs& args, int iValueSize, uint32_t* pdwAgeMs, uint32_t dwMaxAgeMs,
                          char* szWhy, size_t nWhy) {
    const int iAddr = args.iDeviceAddr;
    char* pValue = static_cast<char*>(args.pOut);
    if (!pValue) {
        std::snprintf(szWhy, nWhy, "no value buffer");
        return kErrArgument;
    }
    // The highest address taken is kDioMaxAddr - 1, one below what GetResponse accepts.
    if (iAddr < 1 || iAddr >= kDioMaxAddr) {
        std::snprintf(szWhy, nWhy, "module address %d outside 1 to %d", iAddr, kDioMaxAddr - 1);
        return kErrArgument;
    }
    unsigned char btSlot[kStatusFrameLen];
    PollOutcome outcome;
    {
        LockGuard guard(m_csStore);
        std::memcpy(btSlot, m_btResponse[iAddr - 1], sizeof(btSlot));
        outcome = m_outcome[iAddr - 1];
    }
    uint32_t dwAge = 0;
    // Judged before the buffer size, so a module that failed to answer is reported as such even to
    // a caller with a short buffer.
    const int iJudged =
        JudgeOutcome(outcome, m_pClock->Now(), dwMaxAgeMs, iAddr, "the status request", "error", dwAge, szWhy, nWhy);
    if (iJudged != kOk) return iJudged;
    constexpr int nStatus = kStatusFrameLen - 2;  // between '>' and CR
    if (iValueSize < nStatus + 1) {
        std::snprintf(szWhy, nWhy, "the status takes %d bytes, the buffer has %d", nStatus + 1, iValueSize);
        return kErrBuffer;
    }
    std::memcpy(pValue, btSlot + 1, nStatus);
    pValue[nStatus] = '\0';
    if (pdwAgeMs) *pdwAgeMs = dwAge;
    return nStatus;
}

// Reads the latest reply kind, so it has to be called before the next exchange. A status reply is
// no answer to a set and ends in the default case. The address in the texts is the one the set was
// sent to, not one read from the reply.
int HGDioParse::SetAnswer(const SetArgs& args, int& iCode, char* szWhy, size_t nWhy) const {
    switch (m_iReply.load()) {
    case kAckReply:
        iCode = 0;
        return kOk;
    case kInvalidReply:
        iCode = kInvalidCode;
        std::snprintf(szWhy, nWhy, "module %d answered the set with ?%02d: invalid command", args.iDeviceAddr,
                      args.iDeviceAddr);
        return kErrException;
    case kIgnoredReply:
        iCode = kIgnoredCode;
        std::snprintf(szWhy, nWhy, "module %d answered the set with !%02d: command ignored", args.iDeviceAddr,
                      args.iDeviceAddr);
        return kErrException;
    default:
        std::snprintf(szWhy, nWhy, "module %d: no reply to the set", args.iDeviceAddr);
        return kErrNoAnswer;
    }
}

}  // namespace zel
