// Exports the channel calls to the host. Each export runs its body inside Guarded, and those that
// work on an open channel look it up by device type, profile name, address and port, then hand the
// work to its TcpFactory record. DLL_ZelInit opens the channel that the later calls find, and
// DLL_ZelUnInit closes it. The return values say little, so after a failure the helpers work out
// the reason and leave it as the last error. The log handler stands apart: one sink serves the
// whole process.
#define ZEL_LOG_MODULE ".\\Zelvane.cpp"
#include "zelvane.h"

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <new>
#include <utility>

#include "api/ChannelTable.h"
#include "api/ErrorText.h"
#include "api/Guarded.h"
#include "api/LegacyReasons.h"
#include "codecs/Result.h"
#include "diag/Log.h"
#include "platform/lock.h"

using namespace zel;

namespace {

// A device export on the channel of its key: -1 for no such channel, and
// for an argument that does not hold ("<export>: invalid argument"), whose
// description szBadArgument gives (null when all hold). The Modbus exports
// (bModbus) find their channel by device type alone.
template <typename F>
int OnChannel(const char* szExport, bool bModbus, int iDeviceType, const char* szProfileName, const char* szIP,
              int iTcpPort, const char* szBadArgument, F&& operation) {
    // The channel is looked up before the argument fault is reported, so a call with both faults
    // is told about the missing channel.
    return Guarded(szExport, -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) {
            // Type 3 asked for through a Modbus export is reported as a type without Modbus, since
            // saying that its channel is not open would send the host the wrong way.
            if (bModbus && iDeviceType == 3) {
                NoModbus(iDeviceType);
            } else {
                NoChannel(iDeviceType, szProfileName, szIP, iTcpPort);
            }
            return -1;
        }
        if (szBadArgument) {
            ZEL_LOG("%s: invalid argument", szExport);
            Fail(kErrArgument, "%s", szBadArgument);
            return -1;
        }
        return operation(*pRecord);
    });
}

// The first of the arguments that does not hold, or null.
const char* BadArgument(std::initializer_list<std::pair<bool, const char*>> checks) {
    // The order of the list decides which fault is named: with a null command name and a null
    // buffer, the command name is reported. The conditions were all evaluated before the call, so
    // one cannot shield a later one.
    for (const auto& check : checks) {
        if (!check.first) return check.second;
    }
    return nullptr;
}

// The 259 is written out, while the checks pass kMaxPath to TextFits; a change of that constant
// has to be carried over to this text.
constexpr const char* kBadAppPath = "application path is null or longer than 259 characters";

// A profile-device read-out that gave no value: YD/T values come from the
// profile's requests, DCON values from the module alone.
void ProfileReadOutFailed(TcpFactory& record, const char* szAppPath, const char* szProfileName, int iDeviceAddr,
                          const char* szCmdName) {
    // The read-out fails in the same way for a missing protocol and a missing value, so the codec
    // is looked up again to tell which it was.
    Codec* pCodec = record.ProfileCodec(szProfileName);
    if (!pCodec) {
        NoProfileProtocol(szProfileName);
        return;
    }
    // Room for the quotes and a name of about kMaxPath characters; a longer command name is cut in
    // the message only.
    char szWhat[kMaxPath + 16];
    std::snprintf(szWhat, sizeof(szWhat), "\"%s\"", szCmdName);
    // The codec is recognised by its address: a pointer to the connection's m_DZParse member means
    // YD/T.
    NoValue(szAppPath, szProfileName, pCodec == &record.m_pTcpClient->m_DZParse, iDeviceAddr, szWhat);
}

// A profile-device set that was not sent (no protocol gives 0, as a sent set).
void ProfileSetFailed(TcpFactory& record, int iResult, const char* szAppPath, const char* szProfileName,
                      int iDeviceAddr, const char* szSetSection, int iChannel) {
    // Called after successful sets too. The codec has to be tested before iResult, because the 0
    // of a missing protocol would otherwise pass for a sent set.
    Codec* pCodec = record.ProfileCodec(szProfileName);
    if (!pCodec) {
        NoProfileProtocol(szProfileName);
        return;
    }
    if (iResult == 0) return;
    char szWhat[kMaxPath + 32];
    const bool bYdt = pCodec == &record.m_pTcpClient->m_DZParse;
    // A YD/T set is described by its section, which is also passed on to SetRefused. Other sets
    // are described by channel, so channel 3 gives "set of channel 3" and a null section.
    if (bYdt) {
        std::snprintf(szWhat, sizeof(szWhat), "set [%s]", szSetSection);
    } else {
        std::snprintf(szWhat, sizeof(szWhat), "set of channel %d", iChannel);
    }
    SetRefused(szAppPath, szProfileName, bYdt ? szSetSection : nullptr, iDeviceAddr, szWhat);
}

// Passes log lines to the host's handler. Handler and context change and are read under one lock,
// so a line cannot reach a new handler with the old context. The handler runs while the lock is
// held, so a slow one holds up the other threads that log.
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
    // A local static is made once, on the first call, even when several threads arrive together.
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
        // Closing an unknown channel is logged and leaves a reason, but the host sees no result:
        // the 0 below only satisfies Guarded.
        if (!CloseChannel(iDeviceType, szProfileName, szIP, iTcpPort)) {
            // The address failed the lookup and may be null or overlong, so it is checked before
            // it is printed.
            ZEL_LOG("szIP=%s, iTcpPort=%d, -1 == iTcpFactoryIndex",
                    TextFits(szIP, kIpTextSize) ? szIP : "(invalid)", iTcpPort);
            NoChannel(iDeviceType, szProfileName, szIP, iTcpPort);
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
            NoChannel(iDeviceType, szProfileName, szIP, iTcpPort);
            return 0;
        }
        // Connect does not drop a socket the channel still holds; a failure in that state asks for
        // a disconnect first. The host therefore calls DLL_ZelDisConnection before this export.
        const int iResult = pRecord->Connect(szIP, iTcpPort);
        ZEL_LOG("IP:%s, IPPort:%d ReConnection result = %d", szIP, iTcpPort, iResult);
        return iResult;
    });
}

int ZEL_CALL DLL_ZelDisConnection(const char*, int iDeviceType, const char* szProfileName, const char* szIP,
                                  int iTcpPort) {
    return Guarded("DLL_ZelDisConnection", 0, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) {
            NoChannel(iDeviceType, szProfileName, szIP, iTcpPort);
            return 0;
        }
        // Only the link is closed. The record stays in the table, so DLL_ZelReConnection can still
        // find it, whereas DLL_ZelUnInit takes the channel away.
        pRecord->m_pTcpClient->Disconnect();
        return 1;
    });
}

int ZEL_CALL DLL_ZelGetSocketStatus(const char*, int iDeviceType, const char* szProfileName, const char* szIP,
                                    int iTcpPort) {
    return Guarded("DLL_ZelGetSocketStatus", 0, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) {
            NoChannel(iDeviceType, szProfileName, szIP, iTcpPort);
            return 0;
        }
        // A 0 can mean a link that is down or a channel that does not exist; only the missing
        // channel sets a reason here.
        return pRecord->m_pTcpClient->m_bConnected.load();
    });
}

int ZEL_CALL DLL_ZelMostDeviceRequestData(int iDeviceType, const char* szProfileName, const char* szIP,
                                          int iTcpPort, int iDeviceAddr) {
    return Guarded("DLL_ZelMostDeviceRequestData", -1, [&]() -> int {
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfileName, szIP, iTcpPort);
        if (!pRecord) {
            ZEL_LOG("iTcpFactoryIndex == -1");
            NoChannel(iDeviceType, szProfileName, szIP, iTcpPort);
            return -1;
        }
        // Without a codec MostDeviceRequestData skips the poll silently, so the reason is set
        // here. The result is -1 with or without a poll and cannot tell the two apart.
        if (!pRecord->ProfileCodec(szProfileName)) NoProfileProtocol(szProfileName);
        return pRecord->MostDeviceRequestData(szProfileName, iDeviceAddr);
    });
}

int ZEL_CALL DLL_ZelMostDeviceResponseData(const char* szAppPath, int iDeviceType, const char* szProfileName,
                                           const char* szIP, int iTcpPort, int iDeviceAddr, const char* szCmdName,
                                           char* pValue) {
    return OnChannel("DLL_ZelMostDeviceResponseData", false, iDeviceType, szProfileName, szIP, iTcpPort,
                     BadArgument({{TextFits(szAppPath, kMaxPath), kBadAppPath},
                                  {szCmdName != nullptr, "command name is null"},
                                  {pValue != nullptr, "value buffer is null"}}),
                     [&](TcpFactory& record) {
                         const int iResult =
                             record.MostDeviceResponseData(szAppPath, szProfileName, iDeviceAddr, szCmdName, pValue);
                         // A result of 0 means that the value was given; any other is passed to
                         // the host unchanged once the reason is set.
                         if (iResult != 0) ProfileReadOutFailed(record, szAppPath, szProfileName, iDeviceAddr, szCmdName);
                         return iResult;
                     });
}

int ZEL_CALL DLL_ZelMostDeviceSet(int iDeviceType, const char* szAppPath, const char* szProfileName,
                                  const char* szIP, int iTcpPort, int iDeviceAddr, const char* szSetSection,
                                  int iChannel, const char* szValue) {
    return OnChannel("DLL_ZelMostDeviceSet", false, iDeviceType, szProfileName, szIP, iTcpPort,
                     BadArgument({{TextFits(szAppPath, kMaxPath), kBadAppPath},
                                  {szSetSection != nullptr, "set section is null"},
                                  {szValue != nullptr, "value is null"}}),
                     [&](TcpFactory& record) {
                         const int iResult = record.MostDeviceSet(szAppPath, szProfileName, iDeviceAddr, szSetSection,
                                                                  iChannel, szValue);
                         // Called whatever the result, because a profile without a protocol gives
                         // 0 and would otherwise leave no reason.
                         ProfileSetFailed(record, iResult, szAppPath, szProfileName, iDeviceAddr, szSetSection,
                                          iChannel);
                         return iResult;
                     });
}

int ZEL_CALL DLL_ZelModbusDeviceRequestData(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr) {
    // Modbus channels are looked up with an empty profile name, and there is no pointer argument
    // to check.
    return OnChannel("DLL_ZelModbusDeviceRequestData", true, iDeviceType, "", szIP, iTcpPort, nullptr,
                     [&](TcpFactory& record) {
                         if (!record.ModbusCodec(iDeviceType)) NoModbus(iDeviceType);
                         return record.ModbusDeviceRequestData(iDeviceType, iDeviceAddr);
                     });
}

int ZEL_CALL DLL_ZelModbusDeviceResponseData(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                             int iRegAddr, int iRegCount, int iFuncCode, void* pData) {
    return OnChannel("DLL_ZelModbusDeviceResponseData", true, iDeviceType, "", szIP, iTcpPort,
                     pData ? nullptr : "data buffer is null",
                     [&](TcpFactory& record) {
                         const int iResult = record.ModbusDeviceResponseData(iDeviceType, iDeviceAddr, iRegAddr,
                                                                             iRegCount, iFuncCode, pData);
                         // ModbusDeviceResponseData gives -1 for a missing codec as well, so the
                         // codec is asked for again before the failure is put down to a missing
                         // value.
                         if (iResult != 0 && !record.ModbusCodec(iDeviceType)) {
                             NoModbus(iDeviceType);
                         } else if (iResult != 0) {
                             char szWhat[96];
                             // Here iRegAddr is worded as a byte position, while the set export
                             // words it as a register: 3, 10 and 2 give "fc 3 at byte 10, count
                             // 2".
                             std::snprintf(szWhat, sizeof(szWhat), "fc %d at byte %d, count %d", iFuncCode, iRegAddr,
                                           iRegCount);
                             // The true stands where ProfileReadOutFailed passes its YD/T test, so
                             // these values too are explained by the requests of the channel's
                             // profile.
                             NoValue(record.m_pTcpClient->m_szAppPath, record.m_szProfileName, true, iDeviceAddr,
                                     szWhat);
                         }
                         return iResult;
                     });
}

// The first argument has no name and plays no part in the call.
int ZEL_CALL DLL_ZelModbusDeviceSet(int, int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                                    int iRegAddr, int iRegCount, int iFuncCode, const char* szValue) {
    return OnChannel("DLL_ZelModbusDeviceSet", true, iDeviceType, "", szIP, iTcpPort, szValue ? nullptr : "value is null",
                     [&](TcpFactory& record) {
                         const int iResult = record.ModbusDeviceSet(iDeviceType, iDeviceAddr, iRegAddr, iRegCount,
                                                                    iFuncCode, szValue);
                         // The codec is tested before the result, since ModbusDeviceSet gives 0
                         // when there is none. The host still gets that 0, with the reason set
                         // beside it.
                         if (!record.ModbusCodec(iDeviceType)) {
                             NoModbus(iDeviceType);
                         } else if (iResult != 0) {
                             // Large enough for any input: three numbers of 11 characters, the
                             // words between them and the terminator come to 65.
                             char szWhat[96];
                             std::snprintf(szWhat, sizeof(szWhat), "set of fc %d at register %d, count %d", iFuncCode,
                                           iRegAddr, iRegCount);
                             SetRefused("", "", nullptr, iDeviceAddr, szWhat);
                         }
                         return iResult;
                     });
}

int ZEL_CALL DLL_ZelSetLogHandler(ZelLogHandler handler, void* context) {
    return Guarded("DLL_ZelSetLogHandler", 0, [&]() -> int {
        HostLogSink& sink = TheHostLogSink();
        // The handler is stored before the sink is installed, so the first line logged already
        // finds it. Removal runs the other way round, and Set waits for the lock, so a handler
        // call running on another thread has ended before this export returns.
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
