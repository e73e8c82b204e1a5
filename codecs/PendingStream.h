// The bytes a SocketHandle holds from earlier blocks followed by a new
// block, read as one stream without copying them together, and the tail
// that no frame took kept for the next block. The caller holds the
// handle's m_csPending for the stream's whole life.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transport/SocketHandle.h"

namespace zel {

class PendingStream {
public:
    PendingStream(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen)
        : m_sockHandle(sockHandle), m_pData(pData ? pData : kNone), m_nData(pData ? dwLen : 0) {
        int nHeld = sockHandle.m_nPendingSize;
        if (nHeld < 0 || nHeld > kPendingCapacity) nHeld = 0;  // not ours to trust
        m_nHeld = static_cast<size_t>(nHeld);
        m_nSize = m_nHeld + m_nData;
    }
    PendingStream(const PendingStream&) = delete;
    PendingStream& operator=(const PendingStream&) = delete;

    size_t Size() const { return m_nSize; }
    size_t Held() const { return m_nHeld; }
    unsigned char operator[](size_t i) const { return i < m_nHeld ? m_sockHandle.m_btPending[i] : m_pData[i - m_nHeld]; }
    void Copy(size_t iFrom, size_t nLen, unsigned char* pOut) const {
        ForEachRun(iFrom, nLen, [&pOut](const unsigned char* pRun, size_t nRun) {
            std::memcpy(pOut, pRun, nRun);
            pOut += nRun;
        });
    }

    // The first c in [iFrom, iTo), or iTo when there is none: the scans skip
    // what cannot start or end a frame without a look at every byte.
    size_t Find(unsigned char c, size_t iFrom, size_t iTo) const {
        size_t iAt = iFrom;
        bool bFound = false;
        ForEachRun(iFrom, iTo > iFrom ? iTo - iFrom : 0, [&](const unsigned char* pRun, size_t nRun) {
            if (bFound) return;
            if (const void* pHit = std::memchr(pRun, c, nRun)) {
                iAt += static_cast<size_t>(static_cast<const unsigned char*>(pHit) - pRun);
                bFound = true;
            } else {
                iAt += nRun;
            }
        });
        return bFound ? iAt : iTo;
    }

    // f(pointer, length) over the one or two contiguous runs that hold
    // [iFrom, iFrom + nLen): the held bytes, then the block.
    template <typename F>
    void ForEachRun(size_t iFrom, size_t nLen, F&& f) const {
        if (iFrom < m_nHeld) {
            const size_t nRun = nLen < m_nHeld - iFrom ? nLen : m_nHeld - iFrom;
            if (nRun > 0) f(m_sockHandle.m_btPending + iFrom, nRun);
            nLen -= nRun;
            iFrom = m_nHeld;
        }
        if (nLen > 0) f(m_pData + (iFrom - m_nHeld), nLen);
    }

    // Keeps the bytes from iFrom on at the front of the pending buffer, or
    // none when they are more than nMaxKeep (no frame of the codec is that
    // long). Returns the count kept.
    size_t KeepFrom(size_t iFrom, size_t nMaxKeep) {
        if (iFrom > m_nSize) iFrom = m_nSize;
        size_t nKeep = m_nSize - iFrom;
        if (nKeep > nMaxKeep || nKeep > static_cast<size_t>(kPendingCapacity)) nKeep = 0;
        unsigned char* pHeld = m_sockHandle.m_btPending;
        if (nKeep > 0 && iFrom < m_nHeld) {
            // The tail starts inside the held bytes: move them first, then the block.
            const size_t nFromHeld = m_nHeld - iFrom;
            std::memmove(pHeld, pHeld + iFrom, nFromHeld);
            std::memcpy(pHeld + nFromHeld, m_pData, nKeep - nFromHeld);
        } else if (nKeep > 0) {
            std::memcpy(pHeld, m_pData + (iFrom - m_nHeld), nKeep);
        }
        m_sockHandle.m_nPendingSize = static_cast<int>(nKeep);
        return nKeep;
    }

private:
    static constexpr unsigned char kNone[1] = {0};

    SocketHandle& m_sockHandle;
    const unsigned char* m_pData;
    size_t m_nData;
    size_t m_nHeld = 0;
    size_t m_nSize = 0;
};

}  // namespace zel
