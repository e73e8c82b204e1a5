// The open with a connect time-out: connected as without one, refused with
// the system's error, and given up on a listener that drops the attempt,
// each failure leaving the handle closed with its error. (That the socket
// blocks again is shown through the exports: the receive thread logs no
// read errors.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/last_error.h"
#include "support/FullBacklog.h"
#include "support/TestSupport.h"
#include "transport/SocketHandle.h"

namespace zel::test {
namespace {

constexpr uint32_t kSentinel = 0x5EED;

TEST(ConnectWithin, OpenEndsAsTheGatewayAnswers) {
    InitSockets();
    LoopbackListener accepting;
    const RefusingPort refusing;
    FullBacklogListener dropping;
    const FullBacklogListener::Filled filled = dropping.Fill();
    ASSERT_NE(FullBacklogListener::Filled::Failed, filled) << "the queue never filled";
    struct Row {
        const char* name;
        int port;
        bool opens;
        ErrorCondition error;
    };
    std::vector<Row> rows = {
        {"accepting", accepting.Port(), true, ErrorCondition::AccessDenied},
        {"refusing", refusing.Port(), false, ErrorCondition::ConnectionRefused},
    };
    // Where a full queue refuses, the refusing row shows that case already.
    if (filled == FullBacklogListener::Filled::Pending)
        rows.push_back({"dropping", dropping.Port(), false, ErrorCondition::TimedOut});
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        SocketHandle handle;
        SetLastErrorValue(kSentinel);
        const std::string port = std::to_string(r.port);
        EXPECT_EQ(r.opens, handle.OpenConnected(nullptr, "127.0.0.1", port.c_str(), kAfInet, kSockStream, 300));
        EXPECT_EQ(r.opens, handle.IsValid());
        if (!r.opens) {
            EXPECT_EQ(ErrorCode(r.error), GetLastErrorValue());
            continue;
        }
        LoopbackClient peer = accepting.Accept();
        ASSERT_TRUE(peer.Send("data"));
        char buffer[4] = {};
        int got = 0;
        while (got < 4) {
            const int n = handle.Receive(buffer + got, 4 - got);
            ASSERT_GT(n, 0) << "last error " << GetLastErrorValue();
            got += n;
        }
        EXPECT_EQ("data", std::string(buffer, 4));
        handle.CloseSocket();
    }
}

}  // namespace
}  // namespace zel::test
