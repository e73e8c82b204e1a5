// The frame a codec filed last, and where. A copy of it that comes again can
// be told from a frame that answers nothing, and the filing can be taken back
// when the connection object finds the exchange out of step. A copy that
// comes for another row may be the other request's own answer or the first
// reply again; it is held, not filed, until the line says which.
#pragma once
#include <cstddef>
#include <cstring>

namespace zel {

template <std::size_t N>
class LastFiling {
public:
    void Note(const unsigned char* pFrame, std::size_t nLen, int iRow, int iAddr) {
        if (nLen > N) nLen = N;
        std::memcpy(m_btFrame, pFrame, nLen);
        m_nLen = nLen;
        m_iRow = iRow;
        m_iAddr = iAddr;
    }

    bool IsCopy(const unsigned char* pFrame, std::size_t nLen) const {
        return m_iRow >= 0 && nLen == m_nLen && std::memcmp(pFrame, m_btFrame, nLen) == 0;
    }

    bool IsCopyForOtherRow(const unsigned char* pFrame, std::size_t nLen, int iRow, int iAddr) const {
        return IsCopy(pFrame, nLen) && (iRow != m_iRow || iAddr != m_iAddr);
    }

    void Hold(int iRow, int iAddr) {
        m_iHeldRow = iRow;
        m_iHeldAddr = iAddr;
    }
    bool Held() const { return m_iHeldRow >= 0; }
    void DropHeld() { m_iHeldRow = m_iHeldAddr = -1; }
    // The held copy's row, forgotten from now on, with the frame to file there.
    bool TakeHeld(int& iRow, int& iAddr) {
        if (m_iHeldRow < 0) return false;
        iRow = m_iHeldRow;
        iAddr = m_iHeldAddr;
        DropHeld();
        return true;
    }
    const unsigned char* Frame() const { return m_btFrame; }
    std::size_t Length() const { return m_nLen; }

    // Where the last filing went, forgotten from now on; false when none is known.
    bool Take(int& iRow, int& iAddr) {
        if (m_iRow < 0) return false;
        iRow = m_iRow;
        iAddr = m_iAddr;
        Forget();
        return true;
    }

    void Forget() {
        DropHeld();
        m_iRow = -1;
        m_iAddr = -1;
        m_nLen = 0;
    }

private:
    unsigned char m_btFrame[N] = {};
    std::size_t m_nLen = 0;
    int m_iRow = -1;
    int m_iAddr = -1;
    int m_iHeldRow = -1;
    int m_iHeldAddr = -1;
};

}  // namespace zel
