// What the device operations and the connection object ask of a codec,
// whatever its family: one poll frame after another, a set frame, the
// filing of what arrives, and a checked read-out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "codecs/AnswerKey.h"
#include "codecs/Clock.h"
#include "codecs/DeviceTally.h"
#include "codecs/Result.h"

namespace zel {

class LastFiling;
class SocketHandle;

// A set command as the host gives it; each family reads the fields it uses.
struct SetArgs {
    const char* szAppPath;
    const char* szProfileName;
    int iDeviceAddr;
    const char* szSetSection;  // YD/T 1363.3
    int iChannel;              // digital I/O
    int iRegAddr;              // Modbus
    int iRegCount;
    int iFuncCode;
    const char* szValue;
};

// A read-out as the host asks for it.
struct ReadArgs {
    const char* szAppPath;
    const char* szProfileName;
    int iDeviceAddr;
    const char* szCmdName;  // YD/T 1363.3, digital I/O
    int iRegAddr;           // Modbus
    int iRegCount;
    int iFuncCode;
    void* pOut;
};

class Codec {
public:
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // The clock that stamps filed replies and judges their age.
    void SetClock(const Clock* pClock) { m_pClock = pClock ? pClock : &SystemClock(); }
    // Where the receive thread counts checksum failures and error replies
    // per device; null: nowhere.
    void SetTally(DeviceTally* pTally) { m_pTally = pTally; }

    // At every connect, before the receive thread starts.
    virtual void LoadProfile(const char* szAppPath, const char* szProfileName) = 0;

    // Polls of one device: 0 to PollCount(iDeviceAddr) - 1, read again
    // before each (an address may poll by a profile of its own).
    virtual int PollCount(int iDeviceAddr) const = 0;
    // The frame of poll i into pFrame (kMaxSendFrame bytes): its length, 0
    // when the poll sends nothing, -1 when the profile cannot make a frame
    // of it (logged when bLog, so that a poll logs that once).
    virtual int BuildPoll(int iPoll, int iDeviceAddr, unsigned char* pFrame, bool bLog) = 0;
    // Just before poll i goes out: the reply that comes now answers it.
    virtual void Await(int iPoll, int iDeviceAddr) = 0;
    // Just before a set goes out: its acknowledgement, echo or exception
    // answers it, and nothing is filed.
    virtual void AwaitSet(const SetArgs& args) = 0;
    // Whatever comes now answers nothing.
    virtual void AwaitNothing() = 0;
    // Just after Await or AwaitSet, before its frame (iLen bytes) goes out:
    // a framing that numbers its exchanges writes this one's number in it.
    virtual void Number(unsigned char* /*pFrame*/, int /*iLen*/) const {}
    // What the reply to poll i, or to a set, names of it.
    virtual AnswerKey KeyOfPoll(int iPoll, int iDeviceAddr) const = 0;
    virtual AnswerKey KeyOfSet(const SetArgs& args) const = 0;

    // After poll i of the device: whether it was answered (an answer that
    // was refused counts as none). What a later read-out may trust.
    virtual void Settle(int /*iPoll*/, int /*iDeviceAddr*/, bool /*bAnswered*/) {}

    // The set frame's length, or 0 when the command is refused (logged).
    virtual int BuildSet(const SetArgs& args, unsigned char* pFrame) = 0;

    // Receive thread: files every complete frame of held bytes + block.
    virtual void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) = 0;
    // 0 with the value in args.pOut, or -1.
    virtual int ReadOut(const ReadArgs& args) = 0;

    // The checked read-out of a command's value text, for the families whose
    // profiles name commands: from the latest answer to the request that
    // lists it, if that was valid and is no older than dwMaxAgeMs. Its length
    // with the text and its NUL in args.pOut (iValueSize bytes), or a Result
    // (nothing written) with szWhy (nWhy bytes) set.
    virtual int ReadValue(const ReadArgs& /*args*/, int /*iValueSize*/, uint32_t* /*pdwAgeMs*/,
                          uint32_t /*dwMaxAgeMs*/, char* szWhy, size_t nWhy) {
        std::snprintf(szWhy, nWhy, "this protocol reads no values by command name");
        return kErrArgument;
    }
    // After a set whose reply wait was answered: kOk when the device
    // acknowledged it, kErrException with the device's code in iCode, or
    // kErrNoAnswer when the reply was no valid one; szWhy says why not.
    virtual int SetAnswer(const SetArgs& /*args*/, int& /*iCode*/, char* szWhy, size_t nWhy) const {
        std::snprintf(szWhy, nWhy, "this protocol's sets are not checked");
        return kErrArgument;
    }

    // Host thread: the requests of one device address from now on, from
    // szProfileName (the profile the channel was opened with: back to its
    // own); the address forgets what was filed for it. kOk, or a Result
    // with szWhy set and the address left as it was.
    virtual int UseProfile(const char* /*szAppPath*/, const char* /*szProfileName*/, int /*iDeviceAddr*/,
                           char* szWhy, size_t nWhy) {
        std::snprintf(szWhy, nWhy, "this protocol polls without requests: a profile of its own changes nothing");
        return kErrArgument;
    }

    // Replies that answered what was awaited (filed, or an acknowledgement,
    // echo or exception consumed); the reply wait ends when this moves. A
    // reply that names another device, or for Modbus another request shape,
    // answers nothing.
    virtual uint32_t Answers() const = 0;
    // The reply filed last, held copies, and the frames that answered nothing.
    virtual LastFiling& Filings() = 0;

protected:
    Codec() = default;
    ~Codec() = default;

    // Receive thread: a reply of the device failed its checksum, or carried
    // an error code.
    void TallyChecksumFailure(int iAddr) {
        if (m_pTally) m_pTally->ChecksumFailed(iAddr);
    }
    void TallyErrorReply(int iAddr, int iCode) {
        if (m_pTally) m_pTally->ErrorReply(iAddr, iCode);
    }

    const Clock* m_pClock = &SystemClock();
    DeviceTally* m_pTally = nullptr;
};

}  // namespace zel
