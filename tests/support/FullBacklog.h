// A gateway that drops connection attempts: a listener on 127.0.0.1 that
// never accepts, whose queue is filled by connects of its own until one
// more stays pending (Linux drops SYNs to a full accept queue).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/socket.h"
#include "support/LoopbackClient.h"

namespace zel::test {

class FullBacklogListener {
public:
    // Throws std::runtime_error when no port can be had.
    FullBacklogListener();
    ~FullBacklogListener();
    FullBacklogListener(const FullBacklogListener&) = delete;
    FullBacklogListener& operator=(const FullBacklogListener&) = delete;

    // How filling ended: a connect stays pending; one was refused (Windows
    // refuses connects to a full queue, Linux and Wine drop them); anything
    // else, or a queue that never filled.
    enum class Filled { Pending, Refused, Failed };

    int Port() const { return m_listener.Port(); }
    // Connects until one stays pending for probeMs, keeping the connections
    // the queue took; again after others have connected.
    Filled Fill(uint32_t probeMs = 1000);

private:
    LoopbackListener m_listener{0};
    std::vector<SocketFd> m_queued;
};

}  // namespace zel::test
