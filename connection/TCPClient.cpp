// Opens the TCP connection of one channel, readies its codecs from the profile and hands received
// blocks to the pacer, which matches them to requests. Connect prepares the codecs, the pacer and
// the response event before it starts the receive thread, which then calls back with data and
// errors. The pacer waits on that event through the ReplyWaiter methods, so the polling and
// receiving threads meet there and in the atomic flags. An invalid socket handle marks a close of
// our own: the callbacks test it before they file or log.
#define ZEL_LOG_MODULE ".\\TCPClient.cpp"
#include "connection/TCPClient.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "connection/MtVerify.h"
#include "diag/Log.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "platform/tick.h"

namespace zel {

namespace {
constexpr uint32_t kMaxErrorWaitMs = 100;
}  // namespace

// m_sockHandle only refers to the handle inside m_SocketClient, which is declared before it and so
// already exists here.
TCPClient::TCPClient() : m_sockHandle(m_SocketClient.m_sockHandle) { m_SocketClient.SetHandler(this); }

TCPClient::~TCPClient() {
    // Owners disconnect first; a thread left running would outlive us.
    StopReceiveThread();
    // Closed only after the join, because the receive thread may still signal the event until it
    // ends.
    if (m_hSemTcp) {
        EventClose(m_hSemTcp);
        m_hSemTcp = nullptr;
    }
}

int TCPClient::Connect(const char* szIP, const char* szPort, uint32_t dwTimeoutMs) {
    if (m_sockHandle.IsValid()) {
        m_bConnected = 0;
        return 0;
    }
    // Nothing reads these yet: the receive thread starts below.
    m_sockHandle.m_nPendingSize = 0;
    std::memset(m_sockHandle.m_btPending, 0, sizeof(m_sockHandle.m_btPending));
    // Made once and kept for later connects; on other device types the pointer stays null and the
    // loop below skips it.
    if (FamilyOfDeviceType(m_iDeviceType) == Family::ModbusTcp && !m_pModbusTcpParse)
        m_pModbusTcpParse = std::make_unique<ModbusTcpParse>();
    for (Codec* pCodec : {static_cast<Codec*>(&m_ModbusRtuParse), static_cast<Codec*>(&m_ModbusAscParse),
                          static_cast<Codec*>(&m_HGDioParse), static_cast<Codec*>(&m_DZParse),
                          static_cast<Codec*>(m_pModbusTcpParse.get())}) {
        if (!pCodec) continue;
        pCodec->LoadProfile(m_szAppPath, m_szProfileName);
        // Nothing is awaited yet: a frame before the first request answers none.
        pCodec->AwaitNothing();
    }
    m_protocol = ReadProtocol(m_szAppPath, m_szProfileName);
    // Null when the family has no codec here, so users of m_pReceiver must allow for that.
    m_pReceiver = CodecOf(FamilyOfChannel(m_iDeviceType, m_szProfileName, m_protocol));
    m_pacer.Reset(m_pReceiver);
    // The event outlives a disconnect and is reused; set, it says that no reply is awaited.
    if (m_hSemTcp) {
        EventSet(m_hSemTcp);
    } else {
        m_hSemTcp = EventCreate(true);
    }
    m_bErrorLogged = false;
    m_dwErrorWaitMs = 0;
    // Set before the start so that an early drop is not overwritten.
    m_bConnected = 1;
    if (!m_SocketClient.Start(nullptr, szIP, szPort, kAfInet, kSockStream, dwTimeoutMs)) {
        m_bConnected = 0;
        return 0;
    }
    return 1;
}

void TCPClient::StopReceiveThread() {
    // The close comes first because it ends the blocked read; the join has no time limit and would
    // otherwise wait for the peer.
    m_sockHandle.CloseSocket();
    if (m_SocketClient.m_hThread) {
        ThreadJoin(m_SocketClient.m_hThread);
        m_SocketClient.m_hThread = nullptr;
    }
}

void TCPClient::Disconnect() {
    StopReceiveThread();
    m_bConnected = 0;
}

void TCPClient::OnThreadBegin(SocketHandle&) {}

void TCPClient::OnThreadExit(SocketHandle&) {}

void TCPClient::OnDataReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwCount,
                               const SocketAddress&) {
    try {
        if (!m_sockHandle.IsValid()) return;
        // Data ends a run of errors: the next one is logged even if its code is the same, and the
        // waits start again from 1 ms.
        m_bErrorLogged = false;
        m_dwErrorWaitMs = 0;
        m_pacer.OnBlock(sockHandle, pData, dwCount);
    } catch (...) {
        ZEL_LOG("OnDataReceived failed");
    }
}

Codec* TCPClient::CodecOf(Family family) {
    switch (family) {
    case Family::ModbusRtu: return &m_ModbusRtuParse;
    case Family::ModbusAscii: return &m_ModbusAscParse;
    case Family::ModbusTcp: return m_pModbusTcpParse.get();
    case Family::Ydt: return &m_DZParse;
    case Family::Dcon: return &m_HGDioParse;
    case Family::None: break;
    }
    return nullptr;
}

// A zero time-out only looks at the event. Without an event, before the first connect, the answer
// is false.
bool TCPClient::Signalled() { return m_hSemTcp && EventWait(m_hSemTcp, 0) == WaitResult::Signalled; }

void TCPClient::Signal() {
    if (m_hSemTcp) {
        MTVERIFY(EventSet(m_hSemTcp), "SetEvent(m_hSemTcp)");
    } else {
        ZEL_LOG("m_hSemTcp is null");
    }
}

void TCPClient::Unsignal() {
    if (m_hSemTcp) EventReset(m_hSemTcp);
}

bool TCPClient::WaitSignal(uint32_t spinUs, uint32_t timeoutMs) {
    return m_hSemTcp && EventWaitSpinning(m_hSemTcp, spinUs, timeoutMs) == WaitResult::Signalled;
}

void TCPClient::Pause(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t TCPClient::NowUs() const { return MicroTicks(); }

void TCPClient::OnConnectionDropped(SocketHandle&) {
    m_bConnected = 0;
    // A close of our own (Disconnect) ends the read too; nothing was lost.
    if (!m_sockHandle.IsValid()) return;
    ZEL_LOG("Connection lost with server. Need restart.");
}

void TCPClient::OnConnectionError(SocketHandle&, uint32_t dwError) {
    m_bConnected = 0;
    if (!m_sockHandle.IsValid()) return;
    // Only a repeat of the code logged last is silent and delayed; a different code is logged at
    // once.
    if (m_bErrorLogged.load() && m_dwLoggedError.load() == dwError) {
        WaitBeforeNextRead();
        return;
    }
    m_dwLoggedError = dwError;
    m_bErrorLogged = true;
    try {
        const std::string text = GetErrorText(dwError);
        ZEL_LOG("Communication Error, %s", text.c_str());
    } catch (...) {
        ZEL_LOG("Communication Error, %s", "");
    }
}

// The same error again with no data between: the read fails at once, and
// the receive loop, which reads again, would burn a core. Wait longer each
// time, up to a tenth of a second; a close ends the wait.
void TCPClient::WaitBeforeNextRead() {
    const uint32_t dwLast = m_dwErrorWaitMs.load();
    // Doubles from 1 ms: 1, 2, 4, 8, 16, 32, 64, then 100, since 128 would pass the limit.
    const uint32_t dwWait = dwLast == 0 ? 1 : (dwLast * 2 < kMaxErrorWaitMs ? dwLast * 2 : kMaxErrorWaitMs);
    m_dwErrorWaitMs = dwWait;
    const uint32_t dwStart = TickCount();
    // The unsigned difference stays right when the tick count wraps. Sleeping at most 10 ms at a
    // time lets a close, and the join behind it, go through soon.
    while (m_sockHandle.IsValid() && TickCount() - dwStart < dwWait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwWait < 10 ? dwWait : 10));
    }
}

std::string TCPClient::GetErrorText(uint32_t dwError) {
    std::string text;
    if (SystemErrorText(dwError, text)) {
        // Takes off one line end, "\r\n" or "\n"; a text that is a lone "\n" stays as it is.
        if (text.size() > 1 && text.back() == '\n') {
            text.pop_back();
            if (!text.empty() && text.back() == '\r') text.pop_back();
        }
        return text;
    }
    char buffer[64];
    // The low word less 0x200 is the number shown: 0x80040201 gives 1, while 0x80040200 itself
    // falls to the unknown text.
    if (dwError > 0x80040200u && dwError <= 0x8004FFFFu) {
        std::snprintf(buffer, sizeof(buffer), "IDispatch error #%d", static_cast<int>((dwError & 0xFFFFu) - 0x200u));
    } else {
        std::snprintf(buffer, sizeof(buffer), "Unknown error 0x%0lX", static_cast<unsigned long>(dwError));
    }
    return buffer;
}

void ReportCallFailure(const char* szCall, const char* szFile, int iLine, uint32_t dwError) {
    std::string reason;
    // If building the reason throws, it stays empty and the failure is still reported.
    try {
        reason = TCPClient::GetErrorText(dwError);
    } catch (...) {
    }
    char text[kLogMaxText + 1];
    std::snprintf(text, sizeof(text), "\nThe following call failed at line %d in %s:\n\n    %s\n\nReason: %s\n", iLine,
                  szFile, szCall, reason.c_str());
    // Passed through "%s" because the call's source text may hold percent signs. It is logged
    // before FatalExit, which gets the same text.
    LogWrite(MtVerifyHeaderPath(), MtVerifyHeaderLine(), "%s", text);
    std::string caption;
    try {
        caption = HostExecutablePath();
    } catch (...) {
    }
    FatalExit(text, caption.c_str());
}

}  // namespace zel
