// The connection object of one channel: socket client, the codecs, the
// response event and the connected flag.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "codecs/DZParse.h"
#include "codecs/Dialects.h"
#include "codecs/HGDioParse.h"
#include "codecs/ModbusAscParse.h"
#include "codecs/ModbusRtuParse.h"
#include "codecs/ModbusTcpParse.h"
#include "codecs/ProfileSections.h"
#include "codecs/Text.h"
#include "connection/ReplyPacer.h"
#include "platform/event.h"
#include "transport/SocketClient.h"

namespace zel {

constexpr int kIpTextSize = 32;

class TCPClient final : public ISocketClientHandler, private ReplyWaiter {
public:
    TCPClient();
    ~TCPClient();
    TCPClient(const TCPClient&) = delete;
    TCPClient& operator=(const TCPClient&) = delete;

    // 1 connected, 0 not: refused, with nothing in the last error value,
    // while a socket is still held; else the failed open's error is there.
    // A time-out of 0 waits as long as the system does.
    int Connect(const char* szIP, const char* szPort, uint32_t dwTimeoutMs = 0);
    // Closes the socket and waits for the receive thread, without limit.
    void Disconnect();

    void OnThreadBegin(SocketHandle& sockHandle) override;
    void OnThreadExit(SocketHandle& sockHandle) override;
    void OnDataReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwCount,
                        const SocketAddress& addr) override;
    void OnConnectionDropped(SocketHandle& sockHandle) override;
    void OnConnectionError(SocketHandle& sockHandle, uint32_t dwError) override;
    uint32_t ReadSpinUs() override { return m_pacer.ReadSpinUs(); }

    // The codec of a family, null for none; the one that files what the
    // channel receives.
    Codec* CodecOf(Family family);
    Codec* Receiver() const { return m_pReceiver; }

    // The system's text for an error code, without its line end.
    static std::string GetErrorText(uint32_t dwError);

    SocketClient m_SocketClient;
    SocketHandle& m_sockHandle;
    ModbusRtuParse m_ModbusRtuParse;
    ModbusAscParse m_ModbusAscParse;
    HGDioParse m_HGDioParse;
    DZParse m_DZParse;
    // Only on a channel of the Modbus TCP device type (made at its first
    // connect): no other channel files what it would store.
    std::unique_ptr<ModbusTcpParse> m_pModbusTcpParse;
    Event* m_hSemTcp = nullptr;  // manual reset; signalled while no reply is awaited
    ReplyPacer m_pacer{SystemClock(), *this};
    std::atomic<int> m_bConnected{0};
    char m_szAppPath[kMaxPath] = {};
    int m_iDeviceType = 0;
    char m_szProfileName[kMaxPath] = {};
    char m_szIP[kIpTextSize] = {};
    int m_iTcpPort = 0;
    // The protocol key of the profile as read at the last connect.
    Family m_protocol = Family::None;

private:
    void StopReceiveThread();
    void WaitBeforeNextRead();

    // The response event, as the exchange waits on it.
    bool Signalled() override;
    void Signal() override;
    void Unsignal() override;
    bool WaitSignal(uint32_t spinUs, uint32_t timeoutMs) override;
    void Pause(uint32_t ms) override;
    bool LineUp() const override { return m_bConnected.load() != 0; }
    uint64_t NowUs() const override;

    // A read error that repeats on every read is logged once, and the reads
    // are spaced out, until data arrives or the next connect.
    std::atomic<bool> m_bErrorLogged{false};
    std::atomic<uint32_t> m_dwLoggedError{0};
    std::atomic<uint32_t> m_dwErrorWaitMs{0};

    // Chosen at each connect from the device type and the profile name.
    Codec* m_pReceiver = nullptr;
};

}  // namespace zel
