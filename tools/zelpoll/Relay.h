// The frame trace: the library connects to this relay on 127.0.0.1 and the
// relay to the gateway, passing every byte on unchanged and showing it. The
// library itself stays untouched and sees the gateway as it is.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "tools/zelpoll/Net.h"

namespace zelpoll {

class Relay {
public:
    Relay(std::string host, int port) : m_host(std::move(host)), m_port(port) {}
    ~Relay() { Stop(); }
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Connects to the gateway (so that an unreachable gateway shows here, as
    // the library would see it) and listens for the library. False with the
    // reason in error.
    bool Start(std::string& error);
    void Stop();
    int LocalPort() const { return m_localPort; }

private:
    void Run();
    // Passes bytes both ways until one side ends or Stop is called.
    void Pump(Socket library, Socket gateway);

    const std::string m_host;
    const int m_port;
    int m_localPort = 0;
    Socket m_listener = kNoSocket;
    Socket m_firstGateway = kNoSocket;  // made by Start, used by the first session
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace zelpoll
