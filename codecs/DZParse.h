// YD/T 1363.3 ASCII frames: '~' ... CHKSUM CR.
#pragma once
#include <atomic>
#include <cstdint>

#include "codecs/AddressTables.h"
#include "codecs/Clock.h"
#include "codecs/Codec.h"
#include "codecs/Dialects.h"
#include "codecs/LastFiling.h"
#include "codecs/PollOutcome.h"
#include "codecs/ProfileSections.h"
#include "codecs/ZeroedArray.h"
#include "platform/lock.h"
#include "transport/SocketHandle.h"

namespace zel {

constexpr int kDzMaxAddr = InfoOf(Family::Ydt).iLastAddr;
constexpr int kDzFrameCapacity = 500;
constexpr int kDzCmdNameSize = 10;

class DZParse final : public Codec {
public:
    void LoadProfile(const char* szAppPath, const char* szProfileName) override;
    // Bytes the poll of a request of the device (0: by the channel's own
    // profile) sends: 18, 20, or 0 when it sends nothing.
    int RequestFrameLength(int iRequestIndex, int iDeviceAddr = 0) const;
    // 1 with the frame in pFrame (RequestFrameLength bytes); 0 when nothing is to be sent.
    int BuildRequest(int iRequestIndex, unsigned char* pFrame, int iDeviceAddr);
    // 1 with 20 bytes in pFrame; 0 when the value is refused.
    int BuildSetCommand(const char* szAppPath, const char* szProfileName, unsigned char* pFrame, int iDeviceAddr,
                        const char* szSetSection, const char* szValue);
    // Receive thread: files every complete frame of held bytes + block.
    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) override;
    // 0 with the value in pValue, or -1.
    int GetResponse(const char* szAppPath, const char* szProfileName, int iDeviceAddr, const char* szCmdName,
                    char* pValue);

    int PollCount(int iDeviceAddr) const override;
    int UseProfile(const char* szAppPath, const char* szProfileName, int iDeviceAddr, char* szWhy,
                   size_t nWhy) override;
    int BuildPoll(int iPoll, int iDeviceAddr, unsigned char* pFrame, bool bLog) override;
    void Await(int iPoll, int iDeviceAddr) override {
        m_nCurAddr = iDeviceAddr;
        m_bAnswerFiled = false;
        m_nCurRequest = iPoll;
        m_bAwaitSet = false;
    }
    void AwaitSet(const SetArgs& args) override {
        m_nCurAddr = args.iDeviceAddr;
        m_nCurRequest = -1;
        m_iSetReturn = kNoSetReply;
        m_bAwaitSet = true;
    }
    void AwaitNothing() override {
        m_nCurRequest = -1;
        m_bAwaitSet = false;
    }
    AnswerKey KeyOfPoll(int /*iPoll*/, int iDeviceAddr) const override { return KeyOfAddr(iDeviceAddr); }
    AnswerKey KeyOfSet(const SetArgs& args) const override { return KeyOfAddr(args.iDeviceAddr); }
    int BuildSet(const SetArgs& args, unsigned char* pFrame) override {
        return BuildSetCommand(args.szAppPath, args.szProfileName, pFrame, args.iDeviceAddr, args.szSetSection,
                               args.szValue) == 1
                   ? kSetFrameLen
                   : 0;
    }
    int ReadOut(const ReadArgs& args) override {
        return GetResponse(args.szAppPath, args.szProfileName, args.iDeviceAddr, args.szCmdName,
                           static_cast<char*>(args.pOut));
    }
    uint32_t Answers() const override { return m_dwAnswers.load(); }
    // Records what the answer filed says: valid, RTN not 00, or a frame whose
    // checksum or LENGTH fails.
    void Settle(int iPoll, int iDeviceAddr, bool bAnswered) override;
    int ReadValue(const ReadArgs& args, int iValueSize, uint32_t* pdwAgeMs, uint32_t dwMaxAgeMs, char* szWhy,
                  size_t nWhy) override;
    // The RTN of the set's reply.
    int SetAnswer(const SetArgs& args, int& iCode, char* szWhy, size_t nWhy) const override;

    // Written by the poll before it sends, read when a reply is filed.
    std::atomic<int> m_nCurAddr{0};
    std::atomic<int> m_nCurRequest{0};
    std::atomic<uint32_t> m_dwAnswers{0};
    std::atomic<bool> m_bAwaitSet{false};  // a set's acknowledgement is awaited
    std::atomic<bool> m_bAnswerFiled{false};  // the poll awaited had its answer filed
    // The RTN of the reply to the set awaited; kNoSetReply before it comes,
    // kBadSetReply when its checksum or LENGTH fails.
    static constexpr int kNoSetReply = -1;
    static constexpr int kBadSetReply = -2;
    std::atomic<int> m_iSetReturn{kNoSetReply};
    LastFiling& Filings() override { return m_last; }
    int m_nRequestCount = 0;  // of the channel's own profile

private:
    friend class DZParseTestAccess;
    int StoreFrame(const unsigned char* pData, uint32_t dwLen);
    // A reply's ADR outside 1 to 99 names no device.
    static AnswerKey KeyOfAddr(int iAddr) {
        return iAddr >= 1 && iAddr <= 99 ? AnswerKey::Named(iAddr, 0) : AnswerKey::Unnamed();
    }
    static int FrameAddr(const unsigned char* pFrame);
    // The request of the device's table that lists the command, or -1.
    int FindRequestIndex(const char* szCmdName, int iDeviceAddr) const;

    // Frame text helpers; nTotal counts '~' to CR.
    static void MakeChecksum(const unsigned char* pFrame, int nTotal, unsigned char* pSum);
    static bool CheckChecksum(const unsigned char* pFrame, int nTotal);
    static bool CheckLength(const unsigned char* pLength);
    static int GetLenId(const unsigned char* pLength);
    static int GetReturnCode(const unsigned char* pRtn);
    // The header characters a profile section gives (VER, CID1, CID2,
    // LENGTH, and DATAFLAG or the set value) are all there: a missing key
    // would put zero bytes on the bus.
    static bool HasHeader(const unsigned char* pFrame, int nTotal);
    // A reply of nTotal characters whose LENGTH and checksum hold.
    static bool IsWhole(const unsigned char* pFrame, int nTotal) {
        return CheckLength(pFrame + 9) && CheckChecksum(pFrame, nTotal);
    }
    // The frame's RTN, the whole hexadecimal pair.
    static int FrameReturn(const unsigned char* pFrame) {
        return HexPairToByte(static_cast<char>(pFrame[7]), static_cast<char>(pFrame[8]));
    }

    static constexpr int kSetFrameLen = InfoOf(Family::Ydt).iSetFrameLen;

    // The requests of one profile: their poll frames and the commands each
    // lists.
    struct Requests {
        // Reads them afresh; a missing file or section gives none.
        void Load(const char* szAppPath, const char* szProfileName);
        int FrameLength(int iRequestIndex) const;
        int Find(const char* szCmdName) const;

        int m_nRequestCount = 0;
        int m_nIsDataFlag[kMaxRequests] = {};
        ZeroedArray<char[kMaxRequests][kMaxCommands][kDzCmdNameSize]> m_szCmdName;
        int m_nCmdCount[kMaxRequests] = {};  // entries filled; the rest are empty

        // The names of m_szCmdName folded to lower case and sorted, each with
        // the last request that lists it: a read-out finds its request without
        // a walk over every name. Rebuilt at each load.
        struct CommandEntry {
            char szName[kDzCmdNameSize];
            int iRequest;
        };
        void IndexCommands();
        ZeroedArray<CommandEntry[kMaxRequests * kMaxCommands]> m_cmdIndex;
        int m_nIndexed = 0;
        int m_iEmptyNameRequest = -1;  // the last request with an unused entry
        unsigned char m_btRequest[kMaxRequests][30] = {};
    };

    // Under m_csStore: empties the outcomes used so far; nRows are used from now on.
    void ForgetOutcomes(int nRows);
    // Under m_csStore: empties the entries and outcomes of one address, in
    // the rows used so far and the first nRows.
    void ForgetAddr(int iAddr, int nRows);

    mutable RecursiveLock m_csStore;  // guards the store, the stamps and the tables
    uint32_t m_dwRecvTick[kDzMaxAddr] = {};
    AddressTables<Requests, kDzMaxAddr> m_tables;
    ZeroedArray<unsigned char[kMaxRequests][kDzMaxAddr][kDzFrameCapacity]> m_btResponse;
    // Touched only for requests a profile has.
    ZeroedArray<PollOutcome[kMaxRequests][kDzMaxAddr]> m_outcome;
    int m_nOutcomeRows = 0;  // rows that may hold an outcome
    LastFiling m_last{m_csStore};
};

}  // namespace zel
