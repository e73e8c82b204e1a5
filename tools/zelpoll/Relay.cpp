/*
 * Copies bytes both ways between the library and the gateway through a loopback port and traces
 * them on the way. Start makes the gateway link and the listener on the caller's thread, then
 * starts the thread on which Run accepts one library connection at a time and hands it to Pump
 * with a gateway socket. Stop raises the flag that both loops test, and joins the thread before
 * closing the sockets that are left.
 */
#include "tools/zelpoll/Relay.h"

#include "tools/zelpoll/Console.h"

namespace zelpoll {

namespace {
constexpr int kPollMs = 100;  // how soon Stop is noticed
}

bool Relay::Start(std::string& error) {
    m_firstGateway = NetConnect(m_host, m_port, error);
    if (m_firstGateway == kNoSocket) return false;
    m_listener = NetListenLoopback(m_localPort, error);
    if (m_listener == kNoSocket) {
        error = "cannot listen on 127.0.0.1 for the trace: " + error;
        // Closed and cleared here, so that the destructor's Stop does not close it a second time.
        NetClose(m_firstGateway);
        m_firstGateway = kNoSocket;
        return false;
    }
    Console::Get().Trace(Format("relay 127.0.0.1:%d <-> %s:%d (the library connects to the relay)", m_localPort,
                                m_host.c_str(), m_port));
    // Cleared before the thread starts, since Run ends at once when it finds the flag set.
    m_stop = false;
    m_thread = std::thread([this] { Run(); });
    return true;
}

// Can run more than once, as the destructor calls it too, so each step tests whether there is
// something left to do. The join comes first because Run uses both sockets.
void Relay::Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listener != kNoSocket) NetClose(m_listener);
    if (m_firstGateway != kNoSocket) NetClose(m_firstGateway);
    m_listener = m_firstGateway = kNoSocket;
}

void Relay::Run() {
    while (!m_stop) {
        const Socket library = NetAccept(m_listener, kPollMs);
        if (library == kNoSocket) continue;
        // The socket moves out of the member, so this loop alone closes it and the next session
        // finds none and connects anew.
        Socket gateway = m_firstGateway;
        m_firstGateway = kNoSocket;
        if (gateway == kNoSocket) {
            // A reconnection: the library's new link needs a new one onward.
            std::string error;
            gateway = NetConnect(m_host, m_port, error);
            if (gateway == kNoSocket) {
                Console::Get().Trace("relay: cannot connect to the gateway: " + error);
                // Dropping the library's side ends its connection too; the loop then waits for its
                // next attempt.
                NetClose(library);
                continue;
            }
        }
        Pump(library, gateway);
        NetClose(library);
        NetClose(gateway);
    }
}

void Relay::Pump(Socket library, Socket gateway) {
    std::uint8_t buffer[4096];
    while (!m_stop) {
        bool fromLibrary = false, fromGateway = false;
        if (!NetWaitReadable(library, gateway, kPollMs, fromLibrary, fromGateway)) continue;
        if (fromLibrary) {
            const int n = NetRecv(library, buffer, sizeof(buffer));
            if (n <= 0) {
                Console::Get().Trace(n == 0 ? "relay: the library closed its connection"
                                            : "relay: the library's connection failed");
                return;
            }
            // Traced before it is passed on, so the bytes are shown even if the send fails.
            Console::Get().TraceBytes(true, buffer, static_cast<std::size_t>(n));
            if (!NetSendAll(gateway, buffer, n)) {
                Console::Get().Trace("relay: cannot send to the gateway; closing the library's connection");
                return;
            }
        }
        if (fromGateway) {
            const int n = NetRecv(gateway, buffer, sizeof(buffer));
            if (n <= 0) {
                Console::Get().Trace(n == 0 ? "relay: the gateway closed the connection"
                                            : "relay: the gateway's connection failed");
                return;
            }
            Console::Get().TraceBytes(false, buffer, static_cast<std::size_t>(n));
            if (!NetSendAll(library, buffer, n)) return;
        }
    }
}

}  // namespace zelpoll
