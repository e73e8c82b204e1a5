#define ZEL_LOG_MODULE ".\\Zelvane.cpp"
#include "api/ChannelTable.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "api/ErrorText.h"
#include "api/LegacyReasons.h"
#include "codecs/Result.h"
#include "codecs/Text.h"
#include "diag/Log.h"

namespace zel {

namespace {

TcpFactory* g_pTcpFactory[kMaxChannels] = {};

// The table by key, so that a lookup costs the same with one channel as with
// a thousand. Rebuilt from the table in slot order whenever a slot changes,
// so that each key keeps the lowest slot that the walk would have found.
class ChannelIndex {
public:
    void Rebuild() {
        for (Entry& e : m_entries) e.iSlot = -1;
        for (int i = 0; i < kMaxChannels; ++i) {
            const TcpFactory* pRecord = g_pTcpFactory[i];
            if (!pRecord) continue;
            // Profile-device lookups match any record by profile name; the
            // Modbus lookups match records of their own type.
            Insert(i, KeyHash(pRecord->m_iTcpPort, pRecord->m_szIP, 0, pRecord->m_szProfileName), 0);
            if (pRecord->m_iDeviceType == 1 || pRecord->m_iDeviceType == 2)
                Insert(i, KeyHash(pRecord->m_iTcpPort, pRecord->m_szIP, pRecord->m_iDeviceType, ""),
                       pRecord->m_iDeviceType);
        }
    }

    int Find(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) const {
        const int iKind = iDeviceType == 3 ? 0 : iDeviceType;
        const uint32_t dwHash = KeyHash(iTcpPort, szIP, iKind, iKind == 0 ? szProfileName : "");
        for (uint32_t at = dwHash & kMask;; at = (at + 1) & kMask) {
            const Entry& e = m_entries[at];
            if (e.iSlot < 0) return -1;
            if (e.dwHash == dwHash && e.iKind == iKind && Matches(e.iSlot, iKind, szProfileName, szIP, iTcpPort))
                return e.iSlot;
        }
    }

private:
    static constexpr uint32_t kSize = 4096;  // two keys per channel at most, under half full
    static constexpr uint32_t kMask = kSize - 1;
    static_assert(kSize >= 4 * kMaxChannels, "index too small");

    struct Entry {
        uint32_t dwHash = 0;
        int16_t iSlot = -1;
        int16_t iKind = 0;  // 0: by profile name; 1 or 2: by device type
    };

    static uint32_t Fold(uint32_t dwHash, const char* sz) {
        for (; *sz; ++sz) dwHash = (dwHash ^ FoldAscii(static_cast<unsigned char>(*sz))) * 16777619u;
        return (dwHash ^ 0xFFu) * 16777619u;
    }

    static uint32_t KeyHash(int iTcpPort, const char* szIP, int iKind, const char* szProfileName) {
        uint32_t dwHash = (2166136261u ^ static_cast<uint32_t>(iTcpPort)) * 16777619u;
        dwHash = (dwHash ^ static_cast<uint32_t>(iKind)) * 16777619u;
        return Fold(Fold(dwHash, szIP), szProfileName);
    }

    static bool Matches(int iSlot, int iKind, const char* szProfileName, const char* szIP, int iTcpPort) {
        const TcpFactory* pRecord = g_pTcpFactory[iSlot];
        if (!pRecord || pRecord->m_iTcpPort != iTcpPort || !EqualsNoCase(pRecord->m_szIP, szIP)) return false;
        return iKind == 0 ? EqualsNoCase(pRecord->m_szProfileName, szProfileName)
                          : pRecord->m_iDeviceType == iKind;
    }

    void Insert(int iSlot, uint32_t dwHash, int iKind) {
        const TcpFactory* pRecord = g_pTcpFactory[iSlot];
        for (uint32_t at = dwHash & kMask;; at = (at + 1) & kMask) {
            Entry& e = m_entries[at];
            if (e.iSlot < 0) {
                e.dwHash = dwHash;
                e.iSlot = static_cast<int16_t>(iSlot);
                e.iKind = static_cast<int16_t>(iKind);
                return;
            }
            // A lower slot with the same key keeps it.
            if (e.dwHash == dwHash && e.iKind == iKind &&
                Matches(e.iSlot, iKind, pRecord->m_szProfileName, pRecord->m_szIP, pRecord->m_iTcpPort))
                return;
        }
    }

    Entry m_entries[kSize];
};

ChannelIndex g_index;

void FreeTcpFactory(TcpFactory* pRecord) {
    for (int i = 0; i < kMaxChannels; ++i) {
        if (g_pTcpFactory[i] != pRecord) continue;
        g_pTcpFactory[i] = nullptr;
        g_index.Rebuild();
        break;
    }
    delete pRecord;
}

}  // namespace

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
    if (iDeviceType < 1 || iDeviceType > 3 || !KeyFits(szProfileName, szIP)) return -1;
    return g_index.Find(iDeviceType, szProfileName, szIP, iTcpPort);
}

TcpFactory* GetTcpFactory(int iTcpFactoryIndex) {
    if (iTcpFactoryIndex >= 0) return iTcpFactoryIndex < kMaxChannels ? g_pTcpFactory[iTcpFactoryIndex] : nullptr;
    for (int i = 0; i < kMaxChannels; ++i) {
        if (g_pTcpFactory[i]) continue;
        g_pTcpFactory[i] = new (std::nothrow) TcpFactory;
        return g_pTcpFactory[i];
    }
    return nullptr;
}

TcpFactory* FindChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    const int iTcpFactoryIndex = FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort);
    return iTcpFactoryIndex == -1 ? nullptr : GetTcpFactory(iTcpFactoryIndex);
}

int OpenChannel(const char* szAppPath, int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    // The resolver would take a port above 65535 modulo 65536 and reach
    // another service.
    if (iDeviceType < 1 || iDeviceType > 3 || iTcpPort < 1 || iTcpPort > 65535 || !TextFits(szAppPath, kMaxPath) ||
        !KeyFits(szProfileName, szIP)) {
        ZEL_LOG("szIP=%s, iTcpPort=%d, Invalid argument", TextFits(szIP, kIpTextSize) ? szIP : "(invalid)", iTcpPort);
        if (AppPathHolds(szAppPath)) KeyHolds(iDeviceType, szProfileName, szIP, iTcpPort);
        return 0;
    }
    if (FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort) != -1) return 1;
    TcpFactory* pTcpFortory = GetTcpFactory(-1);
    if (!pTcpFortory) {
        ZEL_LOG("szIP=%s, iTcpPort=%d, NULL == pTcpFortory", szIP, iTcpPort);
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
        pTcpFortory->m_iTcpPort = iTcpPort;
        pTcpFortory->m_iDeviceType = iDeviceType;
        std::snprintf(pTcpFortory->m_szIP, sizeof(pTcpFortory->m_szIP), "%s", szIP);
        std::snprintf(pTcpFortory->m_szProfileName, sizeof(pTcpFortory->m_szProfileName), "%s", szProfileName);
        g_index.Rebuild();
        return 1;
    }
    ZEL_LOG("szIP=%s, iTcpPort=%d, CreateDeviceCommunication lost", szIP, iTcpPort);
    pTcpFortory->ReleaseDeviceCommunication();
    FreeTcpFactory(pTcpFortory);
    return 0;
}

bool CloseChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    const int iTcpFactoryIndex = FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort);
    if (iTcpFactoryIndex == -1) return false;
    TcpFactory* pRecord = GetTcpFactory(iTcpFactoryIndex);
    pRecord->ReleaseDeviceCommunication();
    FreeTcpFactory(pRecord);
    return true;
}

int ChannelCount() {
    int nCount = 0;
    for (const TcpFactory* pRecord : g_pTcpFactory) nCount += pRecord != nullptr;
    return nCount;
}

}  // namespace zel
