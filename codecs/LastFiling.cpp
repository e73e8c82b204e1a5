#include "codecs/LastFiling.h"

#include <cstring>

namespace zel {

bool LastFiling::IsCopy(const unsigned char* pFrame, std::size_t nLen) const {
    return m_pSlot && nLen == m_nLen && std::memcmp(pFrame, m_btFrame, nLen) == 0;
}

void LastFiling::File(const unsigned char* pFrame, std::size_t nLen, unsigned char* pSlot, std::size_t nSlot,
                      uint32_t* pStamp, uint32_t dwNow) {
    if (nLen > nSlot) nLen = nSlot;
    LockGuard guard(m_csStore);
    m_dwFiled.fetch_add(1);
    const bool bCopy = IsCopy(pFrame, nLen);
    // One request has one answer: a second frame for the slot of the reply
    // filed last, or for the slot a copy is held for, shows copies.
    if ((bCopy && pSlot == m_pSlot) || (m_pHeldSlot && pSlot == m_pHeldSlot)) m_dwCopies.fetch_add(1);
    if (bCopy && pSlot != m_pSlot && m_bHoldCopies) {
        m_pHeldSlot = pSlot;
        m_pHeldStamp = pStamp;
        m_dwHeldTick = dwNow;
        return;
    }
    m_pHeldSlot = nullptr;
    std::memcpy(pSlot, pFrame, nLen);
    *pStamp = dwNow;
    // A frame too long to remember is filed but never taken for a copy.
    m_nLen = nLen <= kMaxFrame ? nLen : 0;
    std::memcpy(m_btFrame, pFrame, m_nLen);
    m_pSlot = nLen <= kMaxFrame ? pSlot : nullptr;
    m_nSlot = nSlot;
}

void LastFiling::NoteUnfiled(const unsigned char* pFrame, std::size_t nLen, const AnswerKey& key) {
    LockGuard guard(m_csStore);
    if (IsCopy(pFrame, nLen)) {
        m_dwCopies.fetch_add(1);
        return;
    }
    m_dwUnfiled.fetch_add(1);
    // A block may hold many replies of another host's devices: counted by
    // key, they are never so many that one is lost.
    for (std::size_t i = 0; i < m_nStrays; ++i) {
        if (m_strays[i].key == key) {
            ++m_strays[i].nCount;
            return;
        }
    }
    if (m_nStrays < kMaxStrays) {
        m_strays[m_nStrays++] = Strays{key, 1};
    } else {
        m_bStraysLost = true;
    }
}

std::size_t LastFiling::TakeStrays(Strays* pStrays, std::size_t nMax) {
    LockGuard guard(m_csStore);
    std::size_t n = m_nStrays < nMax ? m_nStrays : nMax;
    std::memcpy(pStrays, m_strays, n * sizeof(Strays));
    if ((m_bStraysLost || n < m_nStrays) && n > 0) pStrays[n - 1].key = AnswerKey::Unnamed();
    m_nStrays = 0;
    m_bStraysLost = false;
    return n;
}

void LastFiling::HoldCopies(bool bHold) {
    LockGuard guard(m_csStore);
    m_bHoldCopies = bHold;
}

bool LastFiling::HasHeldCopy() const {
    LockGuard guard(m_csStore);
    return m_pHeldSlot != nullptr;
}

void LastFiling::FileHeldCopy() {
    LockGuard guard(m_csStore);
    if (!m_pHeldSlot) return;
    std::memcpy(m_pHeldSlot, m_btFrame, m_nLen);
    *m_pHeldStamp = m_dwHeldTick;
    m_pSlot = m_pHeldSlot;
    m_pHeldSlot = nullptr;
}

void LastFiling::DropHeldCopy() {
    LockGuard guard(m_csStore);
    m_pHeldSlot = nullptr;
}

void LastFiling::Withdraw() {
    LockGuard guard(m_csStore);
    if (m_pSlot) std::memset(m_pSlot, 0, m_nSlot);
    m_pSlot = nullptr;
    m_pHeldSlot = nullptr;
}

void LastFiling::Forget() {
    LockGuard guard(m_csStore);
    m_pSlot = nullptr;
    m_pHeldSlot = nullptr;
    m_nLen = 0;
}

}  // namespace zel
