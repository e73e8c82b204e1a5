/*
 * Keeps the counters of each device address and turns them into one DeviceFigures for the host. A
 * poll goes through PollBegins, RequestSent and RequestEnded in that order, while the reply events
 * add to the same row on their own. An address outside the table is ignored by the writers.
 */
#include "codecs/DeviceTally.h"

namespace zel {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

void Add(std::atomic<uint32_t>& dwCount) { dwCount.fetch_add(1, kRelaxed); }

}  // namespace

// Clears just the two latest-poll figures; the totals run on. It has to come before the first
// RequestSent of the poll, or that request is lost from them.
void DeviceTally::PollBegins(int iAddr) {
    if (Row* pRow = RowOf(iAddr)) {
        pRow->dwLatestSent.store(0, kRelaxed);
        pRow->dwLatestAnswered.store(0, kRelaxed);
    }
}

void DeviceTally::RequestSent(int iAddr) {
    if (Row* pRow = RowOf(iAddr)) {
        Add(pRow->dwLatestSent);
        Add(pRow->dwPolls);
    }
}

void DeviceTally::RequestEnded(int iAddr, bool bValidAnswer) {
    Row* pRow = RowOf(iAddr);
    if (!pRow) return;
    if (bValidAnswer) {
        Add(pRow->dwLatestAnswered);
        Add(pRow->dwAnswers);
    } else {
        Add(pRow->dwTimeouts);
    }
}

void DeviceTally::Answered(int iAddr, uint32_t dwNow) {
    if (Row* pRow = RowOf(iAddr)) {
        // The flag is separate because a tick of 0 is a valid time and cannot stand for "never".
        pRow->dwAnsweredAt.store(dwNow, kRelaxed);
        pRow->bAnswered.store(1, kRelaxed);
    }
}

void DeviceTally::ChecksumFailed(int iAddr) {
    if (Row* pRow = RowOf(iAddr)) Add(pRow->dwChecksum);
}

void DeviceTally::ErrorReply(int iAddr, int iCode) {
    if (Row* pRow = RowOf(iAddr)) {
        Add(pRow->dwExceptions);
        // Code 2 is stored as 3 and read back as 2; an untouched row holds 0 and reads back as -1.
        pRow->dwCodePlusOne.store(static_cast<uint32_t>(iCode) + 1, kRelaxed);
    }
}

uint32_t DeviceTally::ChecksumFailures(int iAddr) const {
    const Row* pRow = RowOf(iAddr);
    return pRow ? pRow->dwChecksum.load(kRelaxed) : 0;
}

DeviceFigures DeviceTally::Read(int iAddr, uint32_t dwNow, uint32_t dwCopies) const {
    DeviceFigures figures{};
    figures.dwSinceAnswerMs = kNeverAnswered;
    figures.iLastCode = -1;
    if (const Row* pRow = RowOf(iAddr)) {
        figures.dwLatestSent = pRow->dwLatestSent.load(kRelaxed);
        figures.dwLatestAnswered = pRow->dwLatestAnswered.load(kRelaxed);
        if (pRow->bAnswered.load(kRelaxed)) {
            // Unsigned subtraction stays right across the wrap: answered at 0xFFFFFFF0 and read at
            // 0x10 gives 32 ms.
            const uint32_t dwSince = dwNow - pRow->dwAnsweredAt.load(kRelaxed);
            // The clock wraps after 49 days; a figure that would read as
            // "never" is held just below it.
            figures.dwSinceAnswerMs = dwSince < kNeverAnswered ? dwSince : kNeverAnswered - 1;
        }
        figures.iLastCode = static_cast<int32_t>(pRow->dwCodePlusOne.load(kRelaxed)) - 1;
        figures.dwPolls = pRow->dwPolls.load(kRelaxed);
        figures.dwAnswers = pRow->dwAnswers.load(kRelaxed);
        figures.dwTimeouts = pRow->dwTimeouts.load(kRelaxed);
        figures.dwChecksumErrors = pRow->dwChecksum.load(kRelaxed);
        figures.dwExceptions = pRow->dwExceptions.load(kRelaxed);
    }
    // Filled for a bad address too, as these belong to the line and not to a device.
    figures.dwLate = m_dwLate.load(kRelaxed);
    figures.dwCopies = dwCopies;
    figures.dwOutOfStep = m_dwOutOfStep.load(kRelaxed);
    return figures;
}

}  // namespace zel
