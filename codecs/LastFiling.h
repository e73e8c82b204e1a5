// The frame a codec filed last, and where. A copy of it that comes again can
// be told from a frame that answers nothing, and the filing can be taken back
// when the connection object finds the exchange out of step. A copy that
// comes for another slot may be the other request's own answer or the first
// reply again; it is held, not filed, until the line says which.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/lock.h"

namespace zel {

class LastFiling {
public:
    static constexpr std::size_t kMaxFrame = 500;  // the longest frame of any codec

    // csStore guards the slots and stamps that are filed here.
    explicit LastFiling(RecursiveLock& csStore) : m_csStore(csStore) {}
    LastFiling(const LastFiling&) = delete;
    LastFiling& operator=(const LastFiling&) = delete;

    // Receive thread: copies pFrame into pSlot (a slot of nSlot bytes) and
    // sets *pStamp to dwNow, unless pFrame is a copy of the frame filed last
    // and pSlot another slot: then it is held until settled.
    void File(const unsigned char* pFrame, std::size_t nLen, unsigned char* pSlot, std::size_t nSlot,
              uint32_t* pStamp, uint32_t dwNow);
    // A whole frame that was not filed: counted unless it is a copy of the
    // frame filed last.
    void NoteUnfiled(const unsigned char* pFrame, std::size_t nLen);

    bool HasHeldCopy() const;
    // Files the held copy where it came for, stamped with its arrival.
    void FileHeldCopy();
    void DropHeldCopy();
    // Empties the slot filed last: its reply may answer another request.
    void Withdraw();
    // Nothing filed is known any more (the slots are emptied elsewhere).
    void Forget();

    // Whole frames that were neither filed nor a copy of the frame filed
    // last; while no reply is awaited they show the exchange out of step.
    std::atomic<uint32_t> m_dwUnfiled{0};

private:
    bool IsCopy(const unsigned char* pFrame, std::size_t nLen) const;

    RecursiveLock& m_csStore;
    unsigned char m_btFrame[kMaxFrame] = {};
    std::size_t m_nLen = 0;
    unsigned char* m_pSlot = nullptr;  // null: nothing filed is known
    std::size_t m_nSlot = 0;
    unsigned char* m_pHeldSlot = nullptr;  // null: no copy held
    uint32_t* m_pHeldStamp = nullptr;
    uint32_t m_dwHeldTick = 0;
};

}  // namespace zel
