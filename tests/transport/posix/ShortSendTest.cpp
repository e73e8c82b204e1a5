// POSIX only: a blocking send there stops part-way when the connection ends
// under it and reports the bytes it took. Winsock completes blocking sends
// whole, and Wine's does not always wake when the connection ends.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "LoopbackPeer.h"
#include "support/TestSupport.h"
#include "transport/SocketHandle.h"

namespace zel::test {
namespace {

struct Ending {
    const char* name;
    bool ownerCloses;  // else the peer vanishes with bytes unread (a reset)
};

class ShortSendTest : public ::testing::TestWithParam<Ending> {};

TEST_P(ShortSendTest, ReturnsTheCountTheSystemTook) {
    LoopbackListener listener;
    SocketHandle handle;
    ASSERT_TRUE(handle.OpenConnected(nullptr, "127.0.0.1", listener.PortText().c_str(), kAfInet, kSockStream));
    LoopbackClient peer = listener.Accept();
    ASSERT_TRUE(peer.IsOpen());

    // Far more than any socket buffers hold, to a peer that stops reading:
    // the write blocks part-way.
    const std::string block(64 * 1024 * 1024, 'z');
    std::atomic<int> result{0};
    std::thread writer([&] { result = handle.Send(block.data(), static_cast<int>(block.size())); });
    // A first byte at the peer means the write is under way.
    EXPECT_EQ(AsText(peer.Read(1)), "z");
    if (GetParam().ownerCloses) {
        handle.CloseSocket();
    } else {
        peer.Close();
    }
    writer.join();

    const int n = result.load();
    EXPECT_GT(n, 0);
    EXPECT_LT(n, static_cast<int>(block.size()));
    EXPECT_EQ(handle.IsValid(), !GetParam().ownerCloses);
}

INSTANTIATE_TEST_SUITE_P(Endings, ShortSendTest,
                         ::testing::Values(Ending{"OwnerCloses", true}, Ending{"PeerResets", false}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

}  // namespace
}  // namespace zel::test
