#define ZEL_LOG_MODULE ".\\Zelvane.cpp"
#include "zelvane.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "api/ChannelTable.h"
#include "api/Guarded.h"
#include "diag/Log.h"
#include "platform/lock.h"

using namespace zel;

namespace {

// A device export on the channel of its key: -1 for no such channel, and
// for pointer arguments that do not hold ("<export>: invalid argument").
template <typename F>
int OnChannel(const char* szExport, int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort,
              bool bArgumentsHold, F&& operation) {
    return Guarded(szExport, -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) return -1;
        if (!bArgumentsHold) {
            ZEL_LOG("%s: invalid argument", szExport);
            return -1;
        }
        return operation(*pRecord);
    });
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
    return Guarded("DLL_ZelInit", 0,
                   [&]() -> int { return OpenChannel(szAppPath, iDeviceType, szProfileName, szIP, iTcpPort); });
}

void ZEL_CALL DLL_ZelUnInit(const char*, int iDeviceType, const char* szProfileName, const char* szIP,
                            int iTcpPort) {
    Guarded("DLL_ZelUnInit", 0, [&]() -> int {
        if (!CloseChannel(iDeviceType, szProfileName, szIP, iTcpPort)) {
            ZEL_LOG("szIP=%s, iTcpPort=%d, -1 == iTcpFactoryIndex",
                    TextFits(szIP, kIpTextSize) ? szIP : "(invalid)", iTcpPort);
        }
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
    return OnChannel("DLL_ZelMostDeviceResponseData", iDeviceType, szProfileName, szIP, iTcpPort,
                     TextFits(szAppPath, kMaxPath) && szCmdName && pValue, [&](TcpFactory& record) {
                         return record.MostDeviceResponseData(szAppPath, szProfileName, iDeviceAddr, szCmdName, pValue);
                     });
}

int ZEL_CALL DLL_ZelMostDeviceSet(int iDeviceType, const char* szAppPath, const char* szProfileName,
                                  const char* szIP, int iTcpPort, int iDeviceAddr, const char* szSetSection,
                                  int iChannel, const char* szValue) {
    return OnChannel("DLL_ZelMostDeviceSet", iDeviceType, szProfileName, szIP, iTcpPort,
                     TextFits(szAppPath, kMaxPath) && szSetSection && szValue, [&](TcpFactory& record) {
                         return record.MostDeviceSet(szAppPath, szProfileName, iDeviceAddr, szSetSection, iChannel,
                                                     szValue);
                     });
}

int ZEL_CALL DLL_ZelModbusDeviceRequestData(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr) {
    return OnChannel("DLL_ZelModbusDeviceRequestData", iDeviceType, "", szIP, iTcpPort, true,
                     [&](TcpFactory& record) { return record.ModbusDeviceRequestData(iDeviceType, iDeviceAddr); });
}

int ZEL_CALL DLL_ZelModbusDeviceResponseData(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                             int iRegAddr, int iRegCount, int iFuncCode, void* pData) {
    return OnChannel("DLL_ZelModbusDeviceResponseData", iDeviceType, "", szIP, iTcpPort, pData != nullptr,
                     [&](TcpFactory& record) {
                         return record.ModbusDeviceResponseData(iDeviceType, iDeviceAddr, iRegAddr, iRegCount,
                                                                iFuncCode, pData);
                     });
}

int ZEL_CALL DLL_ZelModbusDeviceSet(int, int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                    int iRegAddr, int iRegCount, int iFuncCode, const char* szValue) {
    return OnChannel("DLL_ZelModbusDeviceSet", iDeviceType, "", szIP, iTcpPort, szValue != nullptr,
                     [&](TcpFactory& record) {
                         return record.ModbusDeviceSet(iDeviceType, iDeviceAddr, iRegAddr, iRegCount, iFuncCode,
                                                       szValue);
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
