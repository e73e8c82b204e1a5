// Holds the process-wide array of channel records and a hash index over it, and opens, finds and
// closes channels through both. A lookup hashes the key to a slot number, which GetTcpFactory
// turns into a record. Opening takes a slot, connects, writes the key fields and then rebuilds the
// index, since the index reads the key from the record. Closing releases the connection before the
// record leaves the table and is deleted.
#define ZEL_LOG_MODULE ".\\Zelvane.cpp"
#include "api/ChannelTable.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "api/ErrorText.h"
#include "api/LegacyReasons.h"
#include "codecs/Dialects.h"
#include "codecs/Result.h"
#include "codecs/Text.h"
#include "diag/Log.h"
#include "transport/SerialText.h"

namespace zel {

namespace {

TcpFactory* g_pTcpFactory[kMaxChannels] = {};

// The table by key, so that a lookup costs the same with one channel as with
// a thousand. Rebuilt from the table in slot order whenever a slot changes,
// so that each key keeps the lowest slot that the walk would have found.
class ChannelIndex {
public:
    ChannelIndex() : m_entries(kMinSize) {}

    void Rebuild() {
        // Two keys a channel, and one more for each profile that one of its
        // addresses uses; under half full.
        size_t nKeys = 0;
        for (const TcpFactory* pRecord : g_pTcpFactory) {
            if (pRecord) nKeys += 2 + pRecord->m_addressProfiles.size();
        }
        // Doubles from the minimum, so the size stays a power of two: 3000 keys need 6000 entries
        // and get 8192.
        size_t nSize = kMinSize;
        while (nSize < 2 * nKeys) nSize *= 2;
        if (nSize != m_entries.size()) m_entries.assign(nSize, Entry{});
        // With a power of two the mask replaces a modulo: 4096 entries give 0xFFF.
        m_dwMask = static_cast<uint32_t>(nSize - 1);
        // Resetting the slot is enough to empty an entry, because Find and Insert test iSlot
        // before they look at the hash or kind.
        for (Entry& e : m_entries) e.iSlot = -1;
        for (int i = 0; i < kMaxChannels; ++i) {
            const TcpFactory* pRecord = g_pTcpFactory[i];
            if (!pRecord) continue;
            // Profile-device lookups match any record by profile name; the
            // Modbus lookups match records of their own type.
            Insert(i, 0, pRecord->m_szProfileName);
            // A Modbus record thus has two entries: its profile name under kind 0, and an empty
            // name under its own type.
            if (IsModbusDeviceType(pRecord->m_iDeviceType)) Insert(i, pRecord->m_iDeviceType, "");
            if (pRecord->m_iDeviceType == 3) {
                for (const auto& entry : pRecord->m_addressProfiles) Insert(i, 0, entry.second.c_str());
            }
        }
    }

    // Type 3 searches kind 0. For the other types the profile name is left out of the hash, so the
    // caller's name has no effect on the result.
    int Find(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) const {
        const int iKind = iDeviceType == 3 ? 0 : iDeviceType;
        const uint32_t dwHash = KeyHash(iTcpPort, szIP, iKind, iKind == 0 ? szProfileName : "");
        // Linear probing that wraps at the end, so entry 4095 of 4096 is followed by entry 0. The
        // loop has no other bound: it ends because the table always keeps empty entries.
        for (uint32_t at = dwHash & m_dwMask;; at = (at + 1) & m_dwMask) {
            const Entry& e = m_entries[at];
            // Entries are never removed one by one, only by a full rebuild, so an empty entry
            // proves that the key is absent.
            if (e.iSlot < 0) return -1;
            // The stored hash and kind filter cheaply; Matches then reads the record, because
            // different keys can share a hash.
            if (e.dwHash == dwHash && e.iKind == iKind && Matches(e.iSlot, iKind, szProfileName, szIP, iTcpPort))
                return e.iSlot;
        }
    }

private:
    static constexpr size_t kMinSize = 4096;  // a thousand channels of two keys, under half full
    // Also bounds the slot numbers: at most 1024 channels, which fit the 16-bit iSlot.
    static_assert(kMinSize >= 4 * kMaxChannels, "index too small");

    struct Entry {
        uint32_t dwHash = 0;
        int16_t iSlot = -1;
        int16_t iKind = 0;  // 0: by profile name; else the Modbus device type
    };

    // Folds ASCII case, because Matches compares texts without regard to case and equal keys must
    // hash alike. The closing step marks the end of a text, so that "ab" then "c" is fed
    // differently from "a" then "bc".
    static uint32_t Fold(uint32_t dwHash, const char* sz) {
        for (; *sz; ++sz) dwHash = (dwHash ^ FoldAscii(static_cast<unsigned char>(*sz))) * 16777619u;
        return (dwHash ^ 0xFFu) * 16777619u;
    }

    static uint32_t KeyHash(int iTcpPort, const char* szIP, int iKind, const char* szProfileName) {
        uint32_t dwHash = (2166136261u ^ static_cast<uint32_t>(iTcpPort)) * 16777619u;
        dwHash = (dwHash ^ static_cast<uint32_t>(iKind)) * 16777619u;
        return Fold(Fold(dwHash, szIP), szProfileName);
    }

    // Compares against the live record, not a copy of the key. A record's key fields must
    // therefore be set before Rebuild, and the index rebuilt once they or its address profiles
    // change.
    static bool Matches(int iSlot, int iKind, const char* szProfileName, const char* szIP, int iTcpPort) {
        const TcpFactory* pRecord = g_pTcpFactory[iSlot];
        if (!pRecord || pRecord->m_iTcpPort != iTcpPort || !EqualsNoCase(pRecord->m_szIP, szIP)) return false;
        if (iKind != 0) return pRecord->m_iDeviceType == iKind;
        return EqualsNoCase(pRecord->m_szProfileName, szProfileName) ||
               (pRecord->m_iDeviceType == 3 && pRecord->IsAddressProfile(szProfileName));
    }

    // szProfileName: the name of a key of kind 0.
    void Insert(int iSlot, int iKind, const char* szProfileName) {
        const TcpFactory* pRecord = g_pTcpFactory[iSlot];
        const uint32_t dwHash = KeyHash(pRecord->m_iTcpPort, pRecord->m_szIP, iKind, szProfileName);
        for (uint32_t at = dwHash & m_dwMask;; at = (at + 1) & m_dwMask) {
            Entry& e = m_entries[at];
            if (e.iSlot < 0) {
                e.dwHash = dwHash;
                e.iSlot = static_cast<int16_t>(iSlot);
                e.iKind = static_cast<int16_t>(iKind);
                return;
            }
            // A lower slot with the same key keeps it.
            if (e.dwHash == dwHash && e.iKind == iKind &&
                Matches(e.iSlot, iKind, szProfileName, pRecord->m_szIP, pRecord->m_iTcpPort))
                return;
        }
    }

    std::vector<Entry> m_entries;
    uint32_t m_dwMask = kMinSize - 1;
};

ChannelIndex g_index;

void FreeTcpFactory(TcpFactory* pRecord) {
    for (int i = 0; i < kMaxChannels; ++i) {
        if (g_pTcpFactory[i] != pRecord) continue;
        // The slot is cleared and the index rebuilt before the delete, so that no entry leads to a
        // freed record.
        g_pTcpFactory[i] = nullptr;
        g_index.Rebuild();
        break;
    }
    delete pRecord;
}

}  // namespace

// Reads no further than the terminator or nSize bytes. With nSize 16 a text of 15 characters fits
// and one of 16 does not.
bool TextFits(const char* sz, int nSize) {
    if (!sz) return false;
    for (int i = 0; i < nSize; ++i)
        if (sz[i] == '\0') return true;
    return false;
}

bool KeyFits(const char* szProfileName, const char* szIP) {
    return TextFits(szProfileName, kMaxPath) && TextFits(szIP, kIpTextSize);
}

int FindTcpFactoryIndex(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    // The texts are checked before hashing, which runs to the terminator and would read through a
    // null pointer.
    if (!IsDeviceType(iDeviceType) || !KeyFits(szProfileName, szIP)) return -1;
    return g_index.Find(iDeviceType, szProfileName, szIP, iTcpPort);
}

TcpFactory* GetTcpFactory(int iTcpFactoryIndex) {
    // Any negative index, not just -1, goes on to create a record, so a failed lookup must not be
    // passed in unchecked.
    if (iTcpFactoryIndex >= 0) return iTcpFactoryIndex < kMaxChannels ? g_pTcpFactory[iTcpFactoryIndex] : nullptr;
    for (int i = 0; i < kMaxChannels; ++i) {
        if (g_pTcpFactory[i]) continue;
        // A refused allocation stores null, which leaves the slot empty.
        g_pTcpFactory[i] = new (std::nothrow) TcpFactory;
        return g_pTcpFactory[i];
    }
    return nullptr;
}

TcpFactory* FindChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    const int iTcpFactoryIndex = FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort);
    // Without this test a missed lookup would create an empty record.
    return iTcpFactoryIndex == -1 ? nullptr : GetTcpFactory(iTcpFactoryIndex);
}

int OpenChannel(const char* szAppPath, int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    // The resolver would take a port above 65535 modulo 65536 and reach
    // another service.
    if (!IsDeviceType(iDeviceType) || iTcpPort < 1 || iTcpPort > 65535 ||
        !TextFits(szAppPath, kMaxPath) ||
        !KeyFits(szProfileName, szIP)) {
        // The address is logged only if it has a terminator within its field, since %s would
        // otherwise read past it.
        ZEL_LOG("szIP=%s, iTcpPort=%d, Invalid argument", TextFits(szIP, kIpTextSize) ? szIP : "(invalid)", iTcpPort);
        // Called for the reason they leave, not for their result. The key is examined only when
        // the path is good, so the path's reason is not overwritten.
        if (AppPathHolds(szAppPath)) KeyHolds(iDeviceType, szProfileName, szIP, iTcpPort);
        return 0;
    }
    // MBAP frames on a serial line reach no device there.
    if (FamilyOfDeviceType(iDeviceType) == Family::ModbusTcp && IsSerialText(szIP)) {
        ZEL_LOG("szIP=%s, iTcpPort=%d, Invalid argument", szIP, iTcpPort);
        Fail(kErrArgument,
             "device type %d (Modbus TCP) needs a TCP connection: on the serial line \"%s\" use 1 (Modbus RTU) or 2 "
             "(Modbus ASCII)",
             iDeviceType, szIP);
        return 0;
    }
    // Opening a key that is already open succeeds without a second connection. For type 3 the name
    // may also match through an address profile of an open channel.
    if (FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort) != -1) return 1;
    TcpFactory* pTcpFortory = GetTcpFactory(-1);
    if (!pTcpFortory) {
        ZEL_LOG("szIP=%s, iTcpPort=%d, NULL == pTcpFortory", szIP, iTcpPort);
        // GetTcpFactory returns null both for a full table and for refused memory; the count tells
        // them apart.
        if (ChannelCount() == kMaxChannels) {
            Fail(kErrArgument, "all %d channels are open; close one first", kMaxChannels);
        } else {
            Fail(kErrArgument, "out of memory for a channel to %s:%d", szIP, iTcpPort);
        }
        return 0;
    }
    int iResult = 0;
    try {
        iResult = pTcpFortory->CreateDeviceCommunication(szAppPath, iDeviceType, szProfileName, szIP, iTcpPort);
    } catch (...) {
        // Memory refused for the connection object or its profile fails the
        // open like a refused connect: the slot must not be lost with it.
        iResult = Fail(0, "out of memory for the channel to %s:%d", szIP, iTcpPort);
    }
    if (iResult == 1) {
        // The key fields go in before the rebuild, which hashes them. Until then no lookup finds
        // this channel by its key.
        pTcpFortory->m_iTcpPort = iTcpPort;
        pTcpFortory->m_iDeviceType = iDeviceType;
        std::snprintf(pTcpFortory->m_szIP, sizeof(pTcpFortory->m_szIP), "%s", szIP);
        std::snprintf(pTcpFortory->m_szProfileName, sizeof(pTcpFortory->m_szProfileName), "%s", szProfileName);
        g_index.Rebuild();
        return 1;
    }
    ZEL_LOG("szIP=%s, iTcpPort=%d, CreateDeviceCommunication lost", szIP, iTcpPort);
    pTcpFortory->ReleaseDeviceCommunication();
    // Frees the slot as well as the record, so a failed open does not use up a channel.
    FreeTcpFactory(pTcpFortory);
    return 0;
}

bool CloseChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    const int iTcpFactoryIndex = FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort);
    if (iTcpFactoryIndex == -1) return false;
    TcpFactory* pRecord = GetTcpFactory(iTcpFactoryIndex);
    // The index is known to be valid here and the slot occupied, because the lookup matched a live
    // record.
    pRecord->ReleaseDeviceCommunication();
    FreeTcpFactory(pRecord);
    return true;
}

// Kind 0 entries cover records of every type, so the name lookup can return a Modbus channel in a
// lower slot. If slot 2 is Modbus and slot 5 is type 3 with the same name, address and port, the
// lookup gives 2 and the walk below goes on to find the profile channel.
TcpFactory* FindProfileChannel(const char* szProfileName, const char* szIP, int iTcpPort) {
    TcpFactory* pRecord = FindChannel(kProfileDeviceType, szProfileName, szIP, iTcpPort);
    if (pRecord && pRecord->m_iDeviceType == kProfileDeviceType) return pRecord;
    // FindChannel also gives null for texts that do not fit, and the walk must not compare those.
    if (!KeyFits(szProfileName, szIP)) return nullptr;
    for (TcpFactory* pOther : g_pTcpFactory) {
        if (pOther && pOther->m_iDeviceType == kProfileDeviceType && pOther->m_iTcpPort == iTcpPort &&
            EqualsNoCase(pOther->m_szIP, szIP))
            return pOther;
    }
    return nullptr;
}

void RebuildChannelIndex() { g_index.Rebuild(); }

int ChannelCount() {
    int nCount = 0;
    for (const TcpFactory* pRecord : g_pTcpFactory) nCount += pRecord != nullptr;
    return nCount;
}

}  // namespace zel
