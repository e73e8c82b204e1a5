// The frame a codec filed last, and where. A copy of it that comes again can
// be told from a frame that answers nothing, and the filing can be taken back
// when the exchange refuses it (a late reply could be it). Once copies are to be held, a copy
// that comes for another slot (the other request's own answer, or the first
// reply again) is held, not filed, until the line says which.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "codecs/AnswerKey.h"
#include "platform/lock.h"

namespace zel {

class LastFiling {
public:
    static constexpr std::size_t kMaxFrame = 500;  // the longest frame of any codec
    static constexpr std::size_t kMaxStrays = 8;   // distinct keys kept between two TakeStrays

    // Strays that named the same, with how many came.
    struct Strays {
        AnswerKey key;
        uint32_t nCount;
    };

    // csStore guards the slots and stamps that are filed here.
    explicit LastFiling(RecursiveLock& csStore) : m_csStore(csStore) {}
    LastFiling(const LastFiling&) = delete;
    LastFiling& operator=(const LastFiling&) = delete;

    // Receive thread: copies pFrame into pSlot (a slot of nSlot bytes) and
    // sets *pStamp to dwNow, unless copies are held, pFrame is a copy of the
    // frame filed last and pSlot another slot: then it is held until settled.
    void File(const unsigned char* pFrame, std::size_t nLen, unsigned char* pSlot, std::size_t nSlot,
              uint32_t* pStamp, uint32_t dwNow);
    // A whole frame that was not filed, with what it names: a stray unless it
    // is a copy of the frame filed last.
    void NoteUnfiled(const unsigned char* pFrame, std::size_t nLen, const AnswerKey& key);

    void HoldCopies(bool bHold);
    bool HasHeldCopy() const;
    // Files the held copy where it came for, stamped with its arrival.
    void FileHeldCopy();
    void DropHeldCopy();
    // Empties the slot filed last: its reply may answer another request.
    void Withdraw();
    // Nothing filed is known any more (the slots are emptied elsewhere).
    void Forget();

    // The strays since the last call, one entry per key, at most nMax of
    // them; more distinct keys than were kept report one that names nothing.
    std::size_t TakeStrays(Strays* pStrays, std::size_t nMax);

    // Whole frames that were neither filed nor a copy of the frame filed last.
    std::atomic<uint32_t> m_dwUnfiled{0};
    // Frames filed or held.
    std::atomic<uint32_t> m_dwFiled{0};
    // Copies of the frame filed last that came unasked, for the same slot
    // again, or while a copy was held: the line repeats replies.
    std::atomic<uint32_t> m_dwCopies{0};

private:
    bool IsCopy(const unsigned char* pFrame, std::size_t nLen) const;

    RecursiveLock& m_csStore;
    unsigned char m_btFrame[kMaxFrame] = {};
    std::size_t m_nLen = 0;
    unsigned char* m_pSlot = nullptr;  // null: nothing filed is known
    std::size_t m_nSlot = 0;
    bool m_bHoldCopies = false;
    unsigned char* m_pHeldSlot = nullptr;  // null: no copy held
    uint32_t* m_pHeldStamp = nullptr;
    uint32_t m_dwHeldTick = 0;
    Strays m_strays[kMaxStrays];
    std::size_t m_nStrays = 0;
    bool m_bStraysLost = false;
};

}  // namespace zel
