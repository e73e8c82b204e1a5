#define ZEL_LOG_MODULE ".\\Zelvane.cpp"
#include "zelvane.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "api/TcpFactory.h"
#include "diag/Log.h"
#include "platform/lock.h"

using namespace zel;

namespace {

TcpFactory* g_pTcpFactory[kMaxChannels] = {};

// Texts that fit their field, terminator included; null never fits.
bool TextFits(const char* sz, int nSize) {
    if (!sz) return false;
    for (int i = 0; i < nSize; ++i)
        if (sz[i] == '\0') return true;
    return false;
}

bool KeyFits(const char* szProfileName, const char* szIP) {
    return TextFits(szProfileName, kMaxPath) && TextFits(szIP, kIpTextSize);
}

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

int FindTcpFactoryIndex(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    if (iDeviceType < 1 || iDeviceType > 3 || !KeyFits(szProfileName, szIP)) return -1;
    return g_index.Find(iDeviceType, szProfileName, szIP, iTcpPort);
}

// With -1 a new record in the lowest empty slot, or null when none is free.
TcpFactory* GetTcpFactory(int iTcpFactoryIndex) {
    if (iTcpFactoryIndex >= 0) return iTcpFactoryIndex < kMaxChannels ? g_pTcpFactory[iTcpFactoryIndex] : nullptr;
    for (int i = 0; i < kMaxChannels; ++i) {
        if (g_pTcpFactory[i]) continue;
        g_pTcpFactory[i] = new (std::nothrow) TcpFactory;
        return g_pTcpFactory[i];
    }
    return nullptr;
}

void FreeTcpFactory(TcpFactory* pRecord) {
    for (int i = 0; i < kMaxChannels; ++i) {
        if (g_pTcpFactory[i] != pRecord) continue;
        g_pTcpFactory[i] = nullptr;
        g_index.Rebuild();
        break;
    }
    delete pRecord;
}

TcpFactory* FindChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    const int iTcpFactoryIndex = FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort);
    return iTcpFactoryIndex == -1 ? nullptr : GetTcpFactory(iTcpFactoryIndex);
}

// Nothing may leave an export as an exception.
template <typename R, typename F>
R Guarded(const char* szExport, R failure, F&& body) {
    try {
        return body();
    } catch (...) {
        ZEL_LOG("%s: unexpected failure", szExport);
        return failure;
    }
}

class HostLogSink final : public ILogSink {
public:
    void Set(ZelLogHandler handler, void* context) {
        LockGuard guard(m_lock);
        m_handler = handler;
        m_context = context;
    }

    // Under the lock, so that a replaced handler is never called afterwards.
    void Write(const char* module, int line, const char* category, const char* text) override {
        LockGuard guard(m_lock);
        if (m_handler) m_handler(m_context, module, line, category, text);
    }

private:
    RecursiveLock m_lock;
    ZelLogHandler m_handler = nullptr;
    void* m_context = nullptr;
};

// Never destroyed: receive threads of channels left open may log at exit.
HostLogSink& TheHostLogSink() {
    static HostLogSink* pSink = new HostLogSink;
    return *pSink;
}

}  // namespace

int ZEL_CALL DLL_ZelInit(const char* szAppPath, int iDeviceType, const char* szProfileName, const char* szIP,
                         int iTcpPort) {
    return Guarded("DLL_ZelInit", 0, [&]() -> int {
        // The resolver would take a port above 65535 modulo 65536 and reach
        // another service.
        if (iDeviceType < 1 || iDeviceType > 3 || iTcpPort < 1 || iTcpPort > 65535 ||
            !TextFits(szAppPath, kMaxPath) || !KeyFits(szProfileName, szIP)) {
            ZEL_LOG("szIP=%s, iTcpPort=%d, Invalid argument", TextFits(szIP, kIpTextSize) ? szIP : "(invalid)",
                    iTcpPort);
            return 0;
        }
        if (FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort) != -1) return 1;
        TcpFactory* pTcpFortory = GetTcpFactory(-1);
        if (!pTcpFortory) {
            ZEL_LOG("szIP=%s, iTcpPort=%d, NULL == pTcpFortory", szIP, iTcpPort);
            return 0;
        }
        if (pTcpFortory->CreateDeviceCommunication(szAppPath, iDeviceType, szProfileName, szIP, iTcpPort) == 1) {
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
    });
}

void ZEL_CALL DLL_ZelUnInit(const char*, int iDeviceType, const char* szProfileName, const char* szIP,
                            int iTcpPort) {
    Guarded("DLL_ZelUnInit", 0, [&]() -> int {
        const int iTcpFactoryIndex = FindTcpFactoryIndex(iDeviceType, szProfileName, szIP, iTcpPort);
        if (iTcpFactoryIndex == -1) {
            ZEL_LOG("szIP=%s, iTcpPort=%d, -1 == iTcpFactoryIndex",
                    TextFits(szIP, kIpTextSize) ? szIP : "(invalid)", iTcpPort);
            return 0;
        }
        TcpFactory* pRecord = GetTcpFactory(iTcpFactoryIndex);
        pRecord->ReleaseDeviceCommunication();
        FreeTcpFactory(pRecord);
        return 0;
    });
}

int ZEL_CALL DLL_ZelReConnection(const char*, int iDeviceType, const char* szProfileName, const char* szIP,
                                 int iTcpPort) {
    return Guarded("DLL_ZelReConnection", 0, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) {
            ZEL_LOG("DLL_ZelReConnection iTcpFactoryIndex = -1");
            return 0;
        }
        char szPort[16];
        std::snprintf(szPort, sizeof(szPort), "%d", iTcpPort);
        const int iResult = pRecord->m_pTcpClient->Connect(szIP, szPort);
        ZEL_LOG("IP:%s, IPPort:%d ReConnection result = %d", szIP, iTcpPort, iResult);
        return iResult;
    });
}

int ZEL_CALL DLL_ZelDisConnection(const char*, int iDeviceType, const char* szProfileName, const char* szIP,
                                  int iTcpPort) {
    return Guarded("DLL_ZelDisConnection", 0, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) return 0;
        pRecord->m_pTcpClient->Disconnect();
        return 1;
    });
}

int ZEL_CALL DLL_ZelGetSocketStatus(const char*, int iDeviceType, const char* szProfileName, const char* szIP,
                                    int iTcpPort) {
    return Guarded("DLL_ZelGetSocketStatus", 0, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) return 0;
        return pRecord->m_pTcpClient->m_bConnected.load();
    });
}

int ZEL_CALL DLL_ZelMostDeviceRequestData(int iDeviceType, const char* szProfileName, const char* szIP,
                                          int iTcpPort, int iDeviceAddr) {
    return Guarded("DLL_ZelMostDeviceRequestData", -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) {
            ZEL_LOG("iTcpFactoryIndex == -1");
            return -1;
        }
        return pRecord->MostDeviceRequestData(szProfileName, iDeviceAddr);
    });
}

int ZEL_CALL DLL_ZelMostDeviceResponseData(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                           const char* szIP, int iTcpPort, int iDeviceAddr, const char* szCmdName,
                                           char* pValue) {
    return Guarded("DLL_ZelMostDeviceResponseData", -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) return -1;
        if (!TextFits(szAppPath, kMaxPath) || !szCmdName || !pValue) {
            ZEL_LOG("DLL_ZelMostDeviceResponseData: invalid argument");
            return -1;
        }
        return pRecord->MostDeviceResponseData(szAppPath, szProfileName, iDeviceAddr, szCmdName, pValue);
    });
}

int ZEL_CALL DLL_ZelMostDeviceSet(int iDeviceType, const char* szAppPath, const char* szProfileName,
                                  const char* szIP, int iTcpPort, int iDeviceAddr, const char* szSetSection,
                                  int iChannel, const char* szValue) {
    return Guarded("DLL_ZelMostDeviceSet", -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) return -1;
        if (!TextFits(szAppPath, kMaxPath) || !szSetSection || !szValue) {
            ZEL_LOG("DLL_ZelMostDeviceSet: invalid argument");
            return -1;
        }
        return pRecord->MostDeviceSet(szAppPath, szProfileName, iDeviceAddr, szSetSection, iChannel, szValue);
    });
}

int ZEL_CALL DLL_ZelModbusDeviceRequestData(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr) {
    return Guarded("DLL_ZelModbusDeviceRequestData", -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, "", szIP, iTcpPort);
        if (!pRecord) return -1;
        return pRecord->ModbusDeviceRequestData(iDeviceType, iDeviceAddr);
    });
}

int ZEL_CALL DLL_ZelModbusDeviceResponseData(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                             int iRegAddr, int iRegCount, int iFuncCode, void* pData) {
    return Guarded("DLL_ZelModbusDeviceResponseData", -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, "", szIP, iTcpPort);
        if (!pRecord) return -1;
        if (!pData) {
            ZEL_LOG("DLL_ZelModbusDeviceResponseData: invalid argument");
            return -1;
        }
        return pRecord->ModbusDeviceResponseData(iDeviceType, iDeviceAddr, iRegAddr, iRegCount, iFuncCode, pData);
    });
}

int ZEL_CALL DLL_ZelModbusDeviceSet(int, int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                    int iRegAddr, int iRegCount, int iFuncCode, const char* szValue) {
    return Guarded("DLL_ZelModbusDeviceSet", -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, "", szIP, iTcpPort);
        if (!pRecord) return -1;
        if (!szValue) {
            ZEL_LOG("DLL_ZelModbusDeviceSet: invalid argument");
            return -1;
        }
        return pRecord->ModbusDeviceSet(iDeviceType, iDeviceAddr, iRegAddr, iRegCount, iFuncCode, szValue);
    });
}

int ZEL_CALL DLL_ZelSetLogHandler(ZelLogHandler handler, void* context) {
    return Guarded("DLL_ZelSetLogHandler", 0, [&]() -> int {
        HostLogSink& sink = TheHostLogSink();
        if (handler) {
            sink.Set(handler, context);
            LogSetSink(&sink);
        } else {
            LogSetSink(nullptr);
            sink.Set(nullptr, nullptr);
        }
        return 1;
    });
}
