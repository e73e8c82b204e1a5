// The exchange of one channel: one request at a time, and each reply filed
// under the request it answers or under none. It guarantees:
//  - a request goes out only while no other request of the channel awaits
//    its answer, and a wait ends at its answer or after the reply wait
//    (kReplyWaitMs unless set);
//  - a reply answers only a request whose key it may carry (codecs/AnswerKey.h):
//    a reply of another device, or for Modbus of another shape, never ends a
//    wait nor is filed for it, and costs nothing;
//  - a reply that may still come for a request that went unanswered is not
//    taken for a later request's answer that it could be confused with: one
//    that comes while that could be is refused, and from then on such
//    requests wait for the line to fall quiet first;
//  - an answer equal to the reply filed before it is held until the line has
//    been quiet kCopyHoldMs, so that a copy is never filed for another
//    request, as long as the line has repeated a reply or carried another's,
//    or has not yet given kCopyFreeAnswers answers without either;
//  - a stray (a reply no request of the channel asked for) takes nothing
//    back and slows no request; one that our answers may be confused with
//    keeps the copy hold on, as copies do.
// It counts, per device, the requests of the polls and how each ended, and
// for the line the replies it dropped as late and those no request awaited
// (DeviceTally; the receiving codec adds its checksum failures and error
// replies there). Time and the wait come from outside, so that all of it
// runs under a test's clock.
#pragma once
#include <cstdint>

#include "codecs/AnswerKey.h"
#include "codecs/Clock.h"
#include "codecs/DeviceTally.h"
#include "platform/lock.h"

namespace zel {

class Codec;
class LastFiling;
class SocketHandle;

constexpr uint32_t kReplyWaitMs = 2000;  // unless set
// The quiet asked, once replies have come late on the channel, before a
// request that a late reply could be taken for.
constexpr uint32_t kLateReplyQuietMs = 500;
// How long after it went a request that went unanswered may still be
// answered, in reply waits, as far as the line has not shown longer.
constexpr uint32_t kLateReplyWindowWaits = 2;
constexpr uint32_t kLateReplyWindowMs = kLateReplyWindowWaits * kReplyWaitMs;
// Replies later than this after their request (or than the late window of
// a longer reply wait) are not waited out.
constexpr uint32_t kMaxLateReplyMs = 10000;
// The hold of an answer alike to the reply before.
constexpr uint32_t kCopyHoldMs = 100;
// The wait looks for the answer before it sleeps, as long as answers on the
// channel have lately taken (a gateway on the same network answers sooner
// than a sleeping thread wakes), and not at all where they take longer than
// this: a slow line burns no CPU.
constexpr uint32_t kMaxSpinUs = 200;
// Answers after which a line that has shown no copy is taken not to repeat
// replies: a gateway that repeats them repeats the first, and its copy shows
// before the next answer is filed.
constexpr uint32_t kCopyFreeAnswers = 3;

// The response event and the sleep of the thread that polls.
class ReplyWaiter {
public:
    virtual bool Signalled() = 0;
    virtual void Signal() = 0;  // receive thread: the answer is here
    virtual void Unsignal() = 0;
    // True when signalled within timeoutMs; looks for the signal for spinUs
    // first.
    virtual bool WaitSignal(uint32_t spinUs, uint32_t timeoutMs) = 0;
    // A sleep that a signal does not end.
    virtual void Pause(uint32_t ms) = 0;
    virtual bool LineUp() const = 0;
    // Monotonic microseconds, to time round trips shorter than a tick.
    virtual uint64_t NowUs() const = 0;

protected:
    ~ReplyWaiter() = default;
};

class ReplyPacer {
public:
    ReplyPacer(const Clock& clock, ReplyWaiter& waiter) : m_clock(clock), m_waiter(waiter) {}
    ReplyPacer(const ReplyPacer&) = delete;
    ReplyPacer& operator=(const ReplyPacer&) = delete;

    // At every connect, before the receive thread starts.
    void Reset(Codec* pReceiver);
    // Poll thread, before Begin: how long each answer is waited for.
    void SetReplyWaitMs(uint32_t dwMs);

    // Poll thread. Begin waits for the quiet the key needs, then has the
    // codec await poll iPoll (a set: iPoll -1 with pSet) of the device;
    // false when another exchange awaits its answer (nothing may be sent).
    // The caller sends the frame, then calls Await.
    bool Begin(Codec& codec, int iPoll, int iDeviceAddr, const struct SetArgs* pSet = nullptr);
    // Waits for the answer, settles a held copy, ends the exchange; true
    // when the wait was answered.
    bool Await(Codec& codec);

    // Receive thread: one block from the socket.
    void OnBlock(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwCount);
    // Receive thread: how long its next read looks for bytes before it
    // sleeps. While an answer is awaited, or the host may be about to ask
    // again (an answer has just come), as long as answers lately took.
    uint32_t ReadSpinUs() const;

    // Poll thread: a poll of the device begins (its latest-poll figures
    // start again).
    void PollBegins(int iDeviceAddr) { m_tally.PollBegins(iDeviceAddr); }
    // Any thread: what the channel has seen of the device since it was made.
    DeviceFigures Report(int iDeviceAddr) const;

    // What the line has shown so far (tests, diagnostics).
    bool LateRepliesSeen() const;
    bool CopiesSeen() const;
    bool ForeignRepliesSeen() const;

private:
    // A request that went unanswered, or whose answer was refused: a device
    // that queues requests answers it late, after the ones before it.
    struct Owed {
        AnswerKey key;
        uint32_t dwSent;
    };
    static constexpr int kMaxOwed = 16;

    // OnBlock under the lock; true when the wait is to end.
    bool FileBlock(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwCount);
    uint32_t QuietLeftMs(const AnswerKey& key, uint32_t dwNow);
    void ExpireOwed(uint32_t dwNow);
    int FindOwed(const AnswerKey& key) const;
    void AddOwed(const AnswerKey& key, uint32_t dwNow);
    void RemoveOwed(int i);
    uint32_t SpinUs() const;
    // The copy hold from what the line has shown.
    void HoldCopiesAsShown(LastFiling& filings);
    // The awaited reply was filed.
    void NoteFiled(LastFiling& filings);
    void NoteLate(const AnswerKey& key, uint32_t dwAfterSendMs);
    uint32_t LateWindowMs() const;

    const Clock& m_clock;
    ReplyWaiter& m_waiter;
    mutable RecursiveLock m_cs;
    Codec* m_pReceiver = nullptr;

    uint32_t m_dwReplyWaitMs = kReplyWaitMs;
    bool m_bAwaiting = false;  // a request awaits its answer
    bool m_bRefused = false;   // the answer came while a late reply could be taken for it
    AnswerKey m_awaited;
    uint32_t m_dwSentAt = 0;
    uint64_t m_qwSentUs = 0;
    uint64_t m_qwAnsweredUs = 0;
    uint32_t m_dwRttUs[4] = {};  // the last round trips, longest counts
    int m_iRtt = 0;
    AnswerKey m_lastFiled;     // the key of the reply filed last
    bool m_bFiledKnown = false;   // a reply has been filed since the connect
    uint32_t m_dwQuietSince = 0;  // last byte received, or wait ended

    Owed m_owed[kMaxOwed] = {};
    int m_nOwed = 0;

    bool m_bLateSeen = false;
    uint32_t m_dwLateMs = 0;   // the latest a reply has come after its request
    bool m_bCopiesSeen = false;
    uint32_t m_dwCopyFree = 0;  // answers filed, counted up to kCopyFreeAnswers
    bool m_bForeignSeen = false;  // replies of another host or channel

    // The exchange under way, for its count: the device, whether a poll
    // sent it, the device's checksum failures when it went.
    int m_iAwaitedAddr = 0;
    bool m_bAwaitedPoll = false;
    uint32_t m_dwChecksumAtSend = 0;
    DeviceTally m_tally;  // kept across connects: counts since the channel was made
};

}  // namespace zel
