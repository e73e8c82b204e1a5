#define ZEL_LOG_MODULE ".\\ReplyPacer.cpp"
#include "connection/ReplyPacer.h"

#include "codecs/Codec.h"
#include "codecs/LastFiling.h"
#include "diag/Log.h"

namespace zel {

void ReplyPacer::Reset(Codec* pReceiver) {
    LockGuard guard(m_cs);
    m_pReceiver = pReceiver;
    m_bAwaiting = false;
    m_bRefused = false;
    m_bFiledKnown = false;
    m_dwQuietSince = m_clock.Now();
    m_nOwed = 0;
    m_bLateSeen = false;
    m_dwLateMs = 0;
    m_bCopiesSeen = false;
    m_dwCopyFree = 0;
    // Until the channel has shown its round trip, a short look first.
    for (uint32_t& dwRtt : m_dwRttUs) dwRtt = kMaxSpinUs / 4;
    m_bForeignSeen = false;
    if (m_pReceiver) m_pReceiver->SetTally(&m_tally);
    // Copies are held from the start: the first copy on a line can come
    // after the next request has gone out.
    if (m_pReceiver) HoldCopiesAsShown(m_pReceiver->Filings());
}

void ReplyPacer::SetReplyWaitMs(uint32_t dwMs) {
    LockGuard guard(m_cs);
    m_dwReplyWaitMs = dwMs;
}

uint32_t ReplyPacer::LateWindowMs() const {
    const uint32_t dwSeen = m_dwLateMs + kLateReplyQuietMs;
    const uint32_t dwWindow = kLateReplyWindowWaits * m_dwReplyWaitMs;
    return dwSeen > dwWindow ? dwSeen : dwWindow;
}

void ReplyPacer::ExpireOwed(uint32_t dwNow) {
    for (int i = m_nOwed - 1; i >= 0; --i) {
        if (dwNow - m_owed[i].dwSent > LateWindowMs()) RemoveOwed(i);
    }
}

int ReplyPacer::FindOwed(const AnswerKey& key) const {
    for (int i = 0; i < m_nOwed; ++i) {
        if (MayBeConfused(m_owed[i].key, key)) return i;
    }
    return -1;
}

void ReplyPacer::AddOwed(const AnswerKey& key, uint32_t dwNow) {
    if (m_nOwed == kMaxOwed) RemoveOwed(0);
    m_owed[m_nOwed++] = Owed{key, dwNow};
}

void ReplyPacer::RemoveOwed(int i) {
    for (int j = i + 1; j < m_nOwed; ++j) m_owed[j - 1] = m_owed[j];
    --m_nOwed;
}

uint32_t ReplyPacer::SpinUs() const {
    uint32_t dwLongest = 0;
    for (uint32_t dwRtt : m_dwRttUs) dwLongest = dwRtt > dwLongest ? dwRtt : dwLongest;
    // A quarter more and a little, for the jitter of a fast link.
    const uint32_t dwSpin = dwLongest + dwLongest / 4 + 20;
    return dwSpin <= kMaxSpinUs ? dwSpin : 0;
}

void ReplyPacer::NoteLate(const AnswerKey& key, uint32_t dwAfterSendMs) {
    const uint32_t dwWindow = kLateReplyWindowWaits * m_dwReplyWaitMs;
    const uint32_t dwMax = dwWindow > kMaxLateReplyMs ? dwWindow : kMaxLateReplyMs;
    if (dwAfterSendMs > dwMax) dwAfterSendMs = dwMax;
    if (dwAfterSendMs > m_dwLateMs) m_dwLateMs = dwAfterSendMs;
    m_tally.LateReply();
    // A reply that names its exchange can answer no other: nothing waits.
    if (!m_bLateSeen && key.uExchange != 0) {
        ZEL_LOG("Reply came late, dropped: it names the exchange it answers");
    } else if (!m_bLateSeen) {
        ZEL_LOG("Reply came late, requests wait for a quiet line");
    }
    m_bLateSeen = true;
}

void ReplyPacer::HoldCopiesAsShown(LastFiling& filings) {
    filings.HoldCopies(m_bCopiesSeen || m_bForeignSeen || m_dwCopyFree < kCopyFreeAnswers);
}

void ReplyPacer::NoteFiled(LastFiling& filings) {
    m_lastFiled = m_awaited;
    m_bFiledKnown = true;
    if (m_dwCopyFree < kCopyFreeAnswers && ++m_dwCopyFree == kCopyFreeAnswers) HoldCopiesAsShown(filings);
}

uint32_t ReplyPacer::QuietLeftMs(const AnswerKey& key, uint32_t dwNow) {
    ExpireOwed(dwNow);
    const uint32_t dwQuiet = dwNow - m_dwQuietSince;
    uint32_t dwLeft = 0;
    auto need = [&](uint32_t dwFor, uint32_t dwHad) {
        if (dwHad < dwFor && dwFor - dwHad > dwLeft) dwLeft = dwFor - dwHad;
    };
    if (m_bLateSeen) {
        for (int i = 0; i < m_nOwed; ++i) {
            if (!MayBeConfused(m_owed[i].key, key)) continue;
            need(kLateReplyQuietMs, dwQuiet);
            need(m_dwLateMs + kLateReplyQuietMs, dwNow - m_owed[i].dwSent);
        }
    }
    return dwLeft;
}

bool ReplyPacer::Begin(Codec& codec, int iPoll, int iDeviceAddr, const SetArgs* pSet) {
    if (!m_waiter.Signalled()) return false;
    const AnswerKey key = pSet ? codec.KeyOfSet(*pSet) : codec.KeyOfPoll(iPoll, iDeviceAddr);
    // Bytes still coming could be taken for this request's answer. Nothing
    // comes over a dead link, so its polls keep their 2000 ms per request.
    // Bytes that keep coming hold it at most a reply wait beyond what the
    // late replies it waits out may take.
    const uint32_t dwStart = m_clock.Now();
    for (;;) {
        uint32_t dwLeft, dwLimit;
        {
            LockGuard guard(m_cs);
            dwLeft = QuietLeftMs(key, m_clock.Now());
            dwLimit = m_dwReplyWaitMs + LateWindowMs();
        }
        if (!m_waiter.LineUp() || m_clock.Now() - dwStart >= dwLimit) break;
        if (dwLeft == 0) break;
        m_waiter.Pause(dwLeft < 10 ? dwLeft : 10);
    }
    LockGuard guard(m_cs);
    // What could answer this request late has had its quiet.
    if (m_bLateSeen) {
        for (int i = FindOwed(key); i >= 0; i = FindOwed(key)) RemoveOwed(i);
    }
    if (pSet) {
        codec.AwaitSet(*pSet);
    } else {
        codec.Await(iPoll, iDeviceAddr);
    }
    // Reset first: a reply that comes back at once must find it reset.
    m_waiter.Unsignal();
    m_awaited = key;
    m_dwSentAt = m_clock.Now();
    m_qwSentUs = m_waiter.NowUs();
    m_bAwaiting = true;
    m_bRefused = false;
    m_iAwaitedAddr = iDeviceAddr;
    m_bAwaitedPoll = !pSet;
    m_dwChecksumAtSend = m_tally.ChecksumFailures(iDeviceAddr);
    if (m_bAwaitedPoll) m_tally.RequestSent(iDeviceAddr);
    return true;
}

bool ReplyPacer::Await(Codec& codec) {
    uint32_t dwSpinUs, dwWaitMs;
    {
        LockGuard guard(m_cs);
        dwSpinUs = SpinUs();
        dwWaitMs = m_dwReplyWaitMs;
    }
    bool bAnswered = m_waiter.WaitSignal(dwSpinUs, dwWaitMs);
    LastFiling& filings = codec.Filings();
    bool bRefused;
    {
        LockGuard guard(m_cs);
        bRefused = m_bRefused;
    }
    if (bAnswered && !bRefused && filings.HasHeldCopy()) {
        // The answer repeats the reply before it: that reply again, or this
        // request's own. A reply that follows while the line falls quiet
        // settles it; if none does, the copy is the answer.
        const uint32_t dwStart = m_clock.Now();
        for (;;) {
            uint32_t dwQuiet;
            {
                LockGuard guard(m_cs);
                dwQuiet = m_clock.Now() - m_dwQuietSince;
            }
            if (!filings.HasHeldCopy() || dwQuiet >= kCopyHoldMs || m_clock.Now() - dwStart >= dwWaitMs) break;
            m_waiter.Pause(1);
        }
        LockGuard guard(m_cs);
        if (filings.HasHeldCopy()) {
            filings.FileHeldCopy();
            NoteFiled(filings);
        }
    } else if (!bAnswered) {
        // A copy that came as the wait ran out was never settled.
        filings.DropHeldCopy();
    }
    LockGuard guard(m_cs);
    bRefused = m_bRefused;
    // One answer per request: whatever comes now is filed nowhere.
    codec.AwaitNothing();
    m_bAwaiting = false;
    m_dwQuietSince = m_clock.Now();
    if (!bAnswered || bRefused) AddOwed(m_awaited, m_dwSentAt);
    if (!bAnswered) m_waiter.Signal();
    // A reply that ended the wait but failed its checksum is no valid answer.
    const bool bValid =
        bAnswered && !bRefused && m_tally.ChecksumFailures(m_iAwaitedAddr) == m_dwChecksumAtSend;
    if (m_bAwaitedPoll) m_tally.RequestEnded(m_iAwaitedAddr, bValid);
    if (bValid) m_tally.Answered(m_iAwaitedAddr, m_clock.Now());
    return bAnswered && !bRefused;
}

void ReplyPacer::OnBlock(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwCount) {
    // Signalled once the lock is released: the poll thread that wakes takes it.
    if (FileBlock(sockHandle, pData, dwCount)) m_waiter.Signal();
}

bool ReplyPacer::FileBlock(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwCount) {
    LockGuard guard(m_cs);
    const uint32_t dwNow = m_clock.Now();
    m_dwQuietSince = dwNow;
    if (!m_pReceiver) return true;
    LastFiling& filings = m_pReceiver->Filings();
    const uint32_t dwAnswers = m_pReceiver->Answers();
    const uint32_t dwFiled = filings.m_dwFiled.load();
    const uint32_t dwCopies = filings.m_dwCopies.load();
    m_pReceiver->ParseReceived(sockHandle, pData, dwCount);

    if (filings.m_dwCopies.load() != dwCopies && !m_bCopiesSeen) {
        m_bCopiesSeen = true;
        HoldCopiesAsShown(filings);
    }

    LastFiling::Strays strays[LastFiling::kMaxStrays];
    const std::size_t nStrays = filings.TakeStrays(strays, LastFiling::kMaxStrays);
    ExpireOwed(dwNow);
    for (std::size_t s = 0; s < nStrays; ++s) {
        const AnswerKey& key = strays[s].key;
        // Late replies of requests that went unanswered, one each.
        uint32_t nLeft = strays[s].nCount;
        for (int iOwed = FindOwed(key); nLeft > 0 && iOwed >= 0; iOwed = FindOwed(key), --nLeft) {
            NoteLate(m_owed[iOwed].key, dwNow - m_owed[iOwed].dwSent);
            RemoveOwed(iOwed);
        }
        if (nLeft == 0) continue;
        m_tally.OutOfStep(nLeft);
        // A reply that ours may be confused with, asked by no request of this
        // channel: another host or channel polls the same device on this line
        // (a gateway port that sends every reply to each connection). It takes
        // nothing back and slows nothing, but from now on an answer alike to
        // the reply before may be that other's and waits for a quiet line.
        // Any other stray (another device's) concerns nothing of ours.
        if (m_bFiledKnown && MayBeConfused(key, m_lastFiled) && !m_bForeignSeen) {
            m_bForeignSeen = true;
            HoldCopiesAsShown(filings);
            ZEL_LOG("Replies that this channel did not ask for, answers like the reply before wait for a quiet line");
        }
    }

    // The wait ends with the awaited reply: not at its first piece, not at
    // bytes that answered nothing (garbage, a reply to no request or of
    // another device), and not only once trailing bytes have gone.
    if (m_pReceiver->Answers() == dwAnswers) return false;
    if (m_bAwaiting) {
        m_qwAnsweredUs = m_waiter.NowUs();
        const uint64_t qwRtt = m_qwAnsweredUs - m_qwSentUs;
        m_dwRttUs[m_iRtt] = qwRtt < 0xFFFFFFFFu ? static_cast<uint32_t>(qwRtt) : 0xFFFFFFFFu;
        m_iRtt = (m_iRtt + 1) % 4;
    }
    if (m_bAwaiting) {
        const bool bFiled = filings.m_dwFiled.load() != dwFiled;
        const int iOwed = FindOwed(m_awaited);
        if (iOwed >= 0) {
            // A late reply to the request before could be this one, filed or
            // not (an exception): refuse it.
            if (bFiled) {
                filings.Withdraw();
                m_bFiledKnown = false;
            }
            m_bRefused = true;
            NoteLate(m_owed[iOwed].key, dwNow - m_owed[iOwed].dwSent);
            RemoveOwed(iOwed);
        } else if (bFiled && !filings.HasHeldCopy()) {
            NoteFiled(filings);
        }
    }
    return true;
}

uint32_t ReplyPacer::ReadSpinUs() const {
    LockGuard guard(m_cs);
    const uint32_t dwSpin = SpinUs();
    if (dwSpin == 0 || m_bAwaiting) return dwSpin;
    return m_waiter.NowUs() - m_qwAnsweredUs < dwSpin ? dwSpin : 0;
}

DeviceFigures ReplyPacer::Report(int iDeviceAddr) const {
    LockGuard guard(m_cs);
    const uint32_t dwCopies = m_pReceiver ? m_pReceiver->Filings().m_dwCopies.load() : 0;
    return m_tally.Read(iDeviceAddr, m_clock.Now(), dwCopies);
}

bool ReplyPacer::LateRepliesSeen() const {
    LockGuard guard(m_cs);
    return m_bLateSeen;
}

bool ReplyPacer::CopiesSeen() const {
    LockGuard guard(m_cs);
    return m_bCopiesSeen;
}

bool ReplyPacer::ForeignRepliesSeen() const {
    LockGuard guard(m_cs);
    return m_bForeignSeen;
}

}  // namespace zel
