/*
 * Fills the queue of a listener that never accepts, by connecting to it until an attempt times out
 * or fails, and keeps the connections that succeeded open so that they go on holding their places.
 */
#include "support/FullBacklog.h"

#include <string>

#include "platform/last_error.h"

namespace zel::test {

namespace {
constexpr int kMostQueued = 64;  // far beyond any backlog of 0
}  // namespace

FullBacklogListener::FullBacklogListener() = default;

FullBacklogListener::~FullBacklogListener() {
    for (SocketFd s : m_queued) SockClose(s);
}

FullBacklogListener::Filled FullBacklogListener::Fill(uint32_t probeMs) {
    unsigned char record[kSockAddrStorageSize] = {};
    int len = 0;
    if (!SockResolveFirst("127.0.0.1", std::to_string(Port()).c_str(), kAfInet, record, &len)) return Filled::Failed;
    // Connections from earlier calls count too, so the limit holds for the object's whole life.
    while (m_queued.size() < kMostQueued) {
        const SocketFd s = SockCreate(kAfInet, kSockStream);
        if (s == kInvalidSocket) return Filled::Failed;
        if (SockConnectWithin(s, record, len, probeMs) == 0) {
            m_queued.push_back(s);
            continue;
        }
        // Read before SockClose, which may overwrite the last error.
        const uint32_t dwError = LastSocketError();
        SockClose(s);
        if (dwError == ErrorCode(ErrorCondition::TimedOut)) return Filled::Pending;
        return dwError == ErrorCode(ErrorCondition::ConnectionRefused) ? Filled::Refused : Filled::Failed;
    }
    return Filled::Failed;
}

}  // namespace zel::test
