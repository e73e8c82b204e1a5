// What the host thread that sends and the receive thread that files know of
// the exchange under way. Nothing in a YD/T or DCON reply, nor the start
// register in a Modbus one, names the request it answers; a reply is taken
// as the answer only while it is awaited, and the line must fall quiet
// before the next request whenever replies may still be on their way.
#pragma once
#include <atomic>
#include <cstdint>

namespace zel {

// After a wait in vain: a late reply is dropped while the line stays quiet
// this long before the next request goes out.
constexpr uint32_t kLateReplyQuietMs = 500;
// Once a frame has come that answered nothing: the quiet asked before every
// request until the next connect, so that copies and stragglers are dropped
// instead of being taken for the next request's answer. Also how long a poll
// waits after an answer that repeats the reply before it, for the reply that
// may follow it.
constexpr uint32_t kOutOfStepQuietMs = 100;

class Exchange {
public:
    void Reset(uint32_t dwNow) {
        m_bAwaiting = false;
        m_bAfterTimeout = false;
        m_bOutOfStep = false;
        m_bStarted = false;
        m_dwQuietSince = dwNow;
    }

    // Just before a request goes out.
    void Begin() {
        m_bStarted = true;
        m_bAfterTimeout = false;
        m_bAwaiting = true;
    }

    void End(bool bAnswered, uint32_t dwNow) {
        m_dwQuietSince = dwNow;
        m_bAfterTimeout = !bAnswered;
        m_bAwaiting = false;
    }

    void NoteBytes(uint32_t dwNow) { m_dwQuietSince = dwNow; }
    void NoteOutOfStep() { m_bOutOfStep = true; }

    bool Awaiting() const { return m_bAwaiting; }
    bool AfterTimeout() const { return m_bAfterTimeout; }
    bool OutOfStep() const { return m_bOutOfStep; }
    // A frame that answers nothing shows the exchange out of step only once a
    // request has gone out and its wait did not end in vain; before the first
    // one it is a leftover of the gateway's.
    bool UnansweredFrameIsOutOfStep() const { return m_bStarted && !m_bAwaiting && !m_bAfterTimeout; }

    uint32_t QuietForMs(uint32_t dwNow) const { return dwNow - m_dwQuietSince.load(); }

    // How much longer the line must stay quiet before a request may go; 0: now.
    uint32_t QuietLeftMs(uint32_t dwNow) const {
        uint32_t dwNeed = 0;
        if (m_bAfterTimeout) dwNeed = kLateReplyQuietMs;
        if (m_bOutOfStep && dwNeed < kOutOfStepQuietMs) dwNeed = kOutOfStepQuietMs;
        const uint32_t dwQuiet = dwNow - m_dwQuietSince.load();
        return dwQuiet >= dwNeed ? 0 : dwNeed - dwQuiet;
    }

private:
    std::atomic<bool> m_bAwaiting{false};
    std::atomic<bool> m_bAfterTimeout{false};
    std::atomic<bool> m_bOutOfStep{false};
    std::atomic<bool> m_bStarted{false};
    std::atomic<uint32_t> m_dwQuietSince{0};  // tick of the last byte received or wait ended
};

}  // namespace zel
