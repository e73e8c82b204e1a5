// Which request table each device address of a channel polls by. Table 0 is
// the channel's own profile; up to kMaxAddressProfiles more, each loaded once
// however many addresses use it. The part beyond table 0 is allocated only
// when an address first asks for a profile of its own, so that a channel
// that never does costs nothing more. The owner locks: every call here runs
// under the lock of the codec's store.
#pragma once
#include <cstdio>
#include <memory>
#include <utility>

#include "codecs/ProfileSections.h"
#include "codecs/Result.h"
#include "codecs/Text.h"
#include "platform/lock.h"

namespace zel {

constexpr int kMaxAddressProfiles = 8;

template <typename Table, int kMaxAddr>
class AddressTables {
public:
    Table& Own() { return m_own; }
    const Table& Own() const { return m_own; }
    void SetOwnName(const char* szProfileName) { CopyName(m_szOwnName, szProfileName); }

    // 0 for the channel's own table, else the slot (1 on) the address uses.
    int IndexOf(int iAddr) const {
        if (!m_pExtra || iAddr < 1 || iAddr > kMaxAddr) return 0;
        return m_pExtra->btTable[iAddr - 1];
    }
    const Table& Of(int iAddr) const {
        const int i = IndexOf(iAddr);
        return i == 0 ? m_own : *m_pExtra->slot[i - 1].pTable;
    }

    // The slot whose table was loaded from szProfileName (0: the channel's
    // own), or -1.
    int Find(const char* szProfileName) const {
        if (EqualsNoCase(m_szOwnName, szProfileName)) return 0;
        for (int i = 0; m_pExtra && i < kMaxAddressProfiles; ++i) {
            const Slot& slot = m_pExtra->slot[i];
            if (slot.pTable && EqualsNoCase(slot.szProfileName, szProfileName)) return i + 1;
        }
        return -1;
    }

    // Points iAddr at the table of szProfileName under lock, reading it with
    // load(Table&, szAppPath, szProfileName) outside the lock when no slot
    // holds it yet, so that the receive thread is not held up; then
    // forget(const Table&) drops what the address had filed. kOk, or
    // kErrArgument with szWhy (nWhy bytes) set.
    template <typename Load, typename Forget>
    int Use(RecursiveLock& lock, int iAddr, const char* szAppPath, const char* szProfileName, Load load,
            Forget forget, char* szWhy, std::size_t nWhy) {
        if (iAddr < 1 || iAddr > kMaxAddr) {
            std::snprintf(szWhy, nWhy, "device address %d outside 1 to %d", iAddr, kMaxAddr);
            return kErrArgument;
        }
        int iSlot;
        {
            LockGuard guard(lock);
            iSlot = Find(szProfileName);
        }
        std::unique_ptr<Table> pTable;
        if (iSlot < 0) {
            pTable.reset(new Table);
            load(*pTable, szAppPath, szProfileName);
        }
        LockGuard guard(lock);
        if (pTable) {
            if (!Put(iAddr, std::move(pTable), szAppPath, szProfileName)) {
                std::snprintf(szWhy, nWhy, "the addresses of this channel already use %d profiles of their own",
                              kMaxAddressProfiles);
                return kErrArgument;
            }
        } else if (IndexOf(iAddr) != iSlot) {
            Assign(iAddr, iSlot);
        } else {
            return kOk;
        }
        forget(Of(iAddr));
        return kOk;
    }

    // Puts pTable in a slot that no address but iAddr uses and points iAddr
    // at it; false when every slot is taken. Throws std::bad_alloc.
    bool Put(int iAddr, std::unique_ptr<Table> pTable, const char* szAppPath, const char* szProfileName) {
        if (!m_pExtra) m_pExtra.reset(new Extra);
        for (int i = 0; i < kMaxAddressProfiles; ++i) {
            if (UsedByOthers(i + 1, iAddr)) continue;
            Slot& slot = m_pExtra->slot[i];
            slot.pTable = std::move(pTable);
            CopyName(slot.szAppPath, szAppPath);
            CopyName(slot.szProfileName, szProfileName);
            Assign(iAddr, i + 1);
            return true;
        }
        return false;
    }
    void Assign(int iAddr, int iSlot) {
        if (iAddr < 1 || iAddr > kMaxAddr || (iSlot != 0 && !m_pExtra)) return;
        if (m_pExtra) m_pExtra->btTable[iAddr - 1] = static_cast<unsigned char>(iSlot);
    }

    // fn(Table&, szAppPath, szProfileName) for every slot an address uses;
    // the others are let go.
    template <typename Fn>
    void ForEachUsed(Fn fn) {
        for (int i = 0; m_pExtra && i < kMaxAddressProfiles; ++i) {
            Slot& slot = m_pExtra->slot[i];
            if (!UsedByOthers(i + 1, 0)) {
                slot.pTable.reset();
                continue;
            }
            fn(*slot.pTable, slot.szAppPath, slot.szProfileName);
        }
    }

private:
    struct Slot {
        std::unique_ptr<Table> pTable;
        char szAppPath[kMaxPath] = {};
        char szProfileName[kMaxPath] = {};
    };
    struct Extra {
        Slot slot[kMaxAddressProfiles];
        unsigned char btTable[kMaxAddr] = {};
    };

    static void CopyName(char (&szOut)[kMaxPath], const char* szIn) {
        std::snprintf(szOut, sizeof szOut, "%s", szIn ? szIn : "");
    }
    bool UsedByOthers(int iSlot, int iAddr) const {
        for (int a = 1; a <= kMaxAddr; ++a) {
            if (a != iAddr && m_pExtra->btTable[a - 1] == iSlot) return true;
        }
        return false;
    }

    Table m_own;
    char m_szOwnName[kMaxPath] = {};
    std::unique_ptr<Extra> m_pExtra;
};

}  // namespace zel
