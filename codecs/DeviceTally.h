// What a channel has seen of each device since it was opened, and of the
// line as a whole: counted where each event is known (the exchange, the
// filing, the codecs' scans), read by the host at any time. Every count is
// a relaxed atomic: the receive thread adds to it without a lock of its own,
// and a reader sees each figure whole, not all of them at one instant.
#pragma once
#include <atomic>
#include <cstdint>

#include "codecs/ZeroedArray.h"

namespace zel {

// The figures of one device address (and the line's), as handed out.
struct DeviceFigures {
    uint32_t dwLatestSent;      // requests sent by the latest poll of the device
    uint32_t dwLatestAnswered;  // of those, answered with a valid reply
    uint32_t dwSinceAnswerMs;   // since the latest valid answer; kNeverAnswered for none
    int32_t iLastCode;          // the latest exception or return code, -1 for none
    uint32_t dwPolls;           // requests sent by polls
    uint32_t dwAnswers;         // of those, answered with a valid reply
    uint32_t dwTimeouts;        // of those, with no valid answer
    uint32_t dwChecksumErrors;  // replies of the device whose checksum fails
    uint32_t dwExceptions;      // exception or error replies of the device
    uint32_t dwLate;            // the line's: replies dropped as late
    uint32_t dwCopies;          // the line's: copies of a reply
    uint32_t dwOutOfStep;       // the line's: replies no request awaited
};

constexpr uint32_t kNeverAnswered = 0xFFFFFFFFu;

class DeviceTally {
public:
    // Every family's addresses fit in one byte.
    static constexpr int kAddrs = 256;

    // Poll thread: a poll of the device begins; its latest-poll figures
    // start again.
    void PollBegins(int iAddr);
    // Poll thread: a request of a poll went out, and how it ended.
    void RequestSent(int iAddr);
    void RequestEnded(int iAddr, bool bValidAnswer);
    // Poll thread: a valid answer of the device (a poll's or a set's) at dwNow.
    void Answered(int iAddr, uint32_t dwNow);
    // Receive thread: a reply of the device failed its checksum; a reply
    // of the device carried an error code (Modbus exception, RTN, DCON error).
    void ChecksumFailed(int iAddr);
    void ErrorReply(int iAddr, int iCode);
    // The checksum failures of the device so far: a wait ended by a reply
    // that failed it got no valid answer.
    uint32_t ChecksumFailures(int iAddr) const;

    // Counts of the line, that no device can be told for.
    void LateReply() { m_dwLate.fetch_add(1, std::memory_order_relaxed); }
    void OutOfStep(uint32_t n) { m_dwOutOfStep.fetch_add(n, std::memory_order_relaxed); }

    // The figures of a device at dwNow; dwCopies as the filing counted them.
    DeviceFigures Read(int iAddr, uint32_t dwNow, uint32_t dwCopies) const;

private:
    // Zero is the start of every count: the pages are zero until touched.
    struct Row {
        std::atomic<uint32_t> dwLatestSent;
        std::atomic<uint32_t> dwLatestAnswered;
        std::atomic<uint32_t> dwAnsweredAt;
        std::atomic<uint32_t> bAnswered;
        std::atomic<uint32_t> dwCodePlusOne;  // 0: none seen
        std::atomic<uint32_t> dwPolls;
        std::atomic<uint32_t> dwAnswers;
        std::atomic<uint32_t> dwTimeouts;
        std::atomic<uint32_t> dwChecksum;
        std::atomic<uint32_t> dwExceptions;
    };
    Row* RowOf(int iAddr) { return iAddr >= 0 && iAddr < kAddrs ? &m_rows[iAddr] : nullptr; }
    const Row* RowOf(int iAddr) const { return iAddr >= 0 && iAddr < kAddrs ? &m_rows[iAddr] : nullptr; }

    ZeroedArray<Row[kAddrs]> m_rows;
    std::atomic<uint32_t> m_dwLate{0};
    std::atomic<uint32_t> m_dwOutOfStep{0};
};

}  // namespace zel
