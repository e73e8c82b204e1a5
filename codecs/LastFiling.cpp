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
    if (pSlot != m_pSlot && IsCopy(pFrame, nLen)) {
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

void LastFiling::NoteUnfiled(const unsigned char* pFrame, std::size_t nLen) {
    LockGuard guard(m_csStore);
    if (!IsCopy(pFrame, nLen)) m_dwUnfiled.fetch_add(1);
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
