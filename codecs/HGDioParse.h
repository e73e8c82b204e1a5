// DCON digital I/O modules: "@AA" CR polls, "#AA1cDD" CR sets, ">" replies.
#pragma once
#include <atomic>
#include <cstdint>

#include "codecs/Clock.h"
#include "codecs/Codec.h"
#include "codecs/Dialects.h"
#include "codecs/LastFiling.h"
#include "codecs/PollOutcome.h"
#include "platform/lock.h"
#include "transport/SocketHandle.h"

namespace zel {

constexpr int kDioMaxAddr = 100;

class HGDioParse final : public Codec {
public:
    void LoadProfile(const char* szAppPath, const char* szProfileName) override;
    // 1 with 4 bytes in pFrame; 0 for an address outside 0 to 99 (not polled).
    int BuildRequest(unsigned char* pFrame, int iDeviceAddr);
    // 1 with 8 bytes in pFrame; 0 when address, channel or value is refused.
    int BuildSetCommand(const char* szAppPath, const char* szProfileName, unsigned char* pFrame, int iDeviceAddr,
                        const char* szSetSection, int iChannel, const char* szValue);
    void ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) override;
    // 0 with the four status characters in pValue, or -1.
    int GetResponse(int iDeviceAddr, const char* szCmdName, char* pValue);

    // One poll per module.
    int PollCount(int /*iDeviceAddr*/) const override { return 1; }
    int BuildPoll(int /*iPoll*/, int iDeviceAddr, unsigned char* pFrame, bool /*bLog*/) override {
        return BuildRequest(pFrame, iDeviceAddr) == 1 ? kPollFrameLen : 0;
    }
    void Await(int /*iPoll*/, int iDeviceAddr) override {
        m_nCurAddr = iDeviceAddr;
        m_iReply = kNoReply;
        m_bAwaitSet = false;
    }
    void AwaitSet(const SetArgs& /*args*/) override {
        m_nCurAddr = 0;
        m_iReply = kNoReply;
        m_bAwaitSet = true;
    }
    void AwaitNothing() override {
        m_nCurAddr = 0;
        m_bAwaitSet = false;
    }
    // A DCON reply names nothing: any reply may answer any request.
    AnswerKey KeyOfPoll(int /*iPoll*/, int /*iDeviceAddr*/) const override { return AnswerKey::Unnamed(); }
    AnswerKey KeyOfSet(const SetArgs& /*args*/) const override { return AnswerKey::Unnamed(); }
    int BuildSet(const SetArgs& args, unsigned char* pFrame) override {
        return BuildSetCommand(args.szAppPath, args.szProfileName, pFrame, args.iDeviceAddr, args.szSetSection,
                               args.iChannel, args.szValue) == 1
                   ? kSetFrameLen
                   : 0;
    }
    int ReadOut(const ReadArgs& args) override {
        return GetResponse(args.iDeviceAddr, args.szCmdName, static_cast<char*>(args.pOut));
    }
    uint32_t Answers() const override { return m_dwAnswers.load(); }
    // A module's poll is answered by its status; "?AA" and "!AA" are its errors.
    void Settle(int iPoll, int iDeviceAddr, bool bAnswered) override;
    // The four status characters; the command name is not used.
    int ReadValue(const ReadArgs& args, int iValueSize, uint32_t* pdwAgeMs, uint32_t dwMaxAgeMs, char* szWhy,
                  size_t nWhy) override;
    // ">" acknowledges; "?AA" gives code kInvalidCode, "!AA" kIgnoredCode.
    int SetAnswer(const SetArgs& args, int& iCode, char* szWhy, size_t nWhy) const override;

    // The codes of a module's error replies, as the host reads them.
    static constexpr int kInvalidCode = 1;  // "?AA": the command was invalid
    static constexpr int kIgnoredCode = 2;  // "!AA": the command was ignored

    std::atomic<int> m_nCurAddr{0};
    std::atomic<uint32_t> m_dwAnswers{0};
    std::atomic<bool> m_bAwaitSet{false};  // a set's acknowledgement is awaited
    // What answered the exchange awaited.
    enum Reply : int { kNoReply, kStatusReply, kAckReply, kInvalidReply, kIgnoredReply };
    std::atomic<int> m_iReply{kNoReply};
    LastFiling& Filings() override { return m_last; }

private:
    static constexpr int kPollFrameLen = InfoOf(Family::Dcon).iPollFrameMax;  // "@AA" CR
    static constexpr int kSetFrameLen = InfoOf(Family::Dcon).iSetFrameLen;    // "#AA1cDD" CR

    bool FileFrame(const unsigned char* pFrame);

    RecursiveLock m_csStore;  // guards the store and stamps
    uint32_t m_dwRecvTick[kDioMaxAddr] = {};
    unsigned char m_btResponse[kDioMaxAddr][20] = {};
    PollOutcome m_outcome[kDioMaxAddr] = {};
    LastFiling m_last{m_csStore};
};

}  // namespace zel
