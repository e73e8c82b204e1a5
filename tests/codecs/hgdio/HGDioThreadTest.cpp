// Filing on one thread while others poll and read.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "codecs/HGDioParse.h"
#include "support/TestSupport.h"

namespace zel {
namespace {

// The receive thread files two alternating replies whose halves differ;
// a read must see one or the other whole, never a mix.
TEST(HGDioThreadTest, ReadNeverSeesHalfFiledSlot) {
    test::LogCapture log;  // each first half logs its held start
    HGDioParse dio;
    test::ManualClock clock(1000);
    dio.SetClock(&clock);
    dio.LoadProfile("", "icpdas.ini");
    dio.m_nCurAddr = 1;
    auto sock = std::make_unique<SocketHandle>();

    constexpr int kBlocks = 20000;
    std::atomic<bool> bDone{false};
    std::thread receiver([&] {
        const std::string replies[2] = {">AAAA\r>BB", "BB\r"};
        for (int i = 0; i < kBlocks; ++i) {
            const std::string& block = replies[i % 2];
            dio.ParseReceived(*sock, reinterpret_cast<const unsigned char*>(block.data()),
                              static_cast<uint32_t>(block.size()));
        }
        bDone = true;
    });
    std::thread poller([&] {
        // the poll switches the current address while replies are filed
        for (int i = 0; !bDone; ++i) dio.m_nCurAddr = 1 + (i % 2);
    });

    std::string mixed;
    while (!bDone && mixed.empty()) {
        for (int iAddr = 1; iAddr <= 2; ++iAddr) {
            char value[4];
            if (dio.GetResponse(iAddr, "DI", value) != 0) continue;
            const std::string status(value, 4);
            if (status != "AAAA" && status != "BBBB") mixed = status;
        }
    }
    receiver.join();
    poller.join();
    EXPECT_EQ(mixed, "");
    EXPECT_EQ(sock->m_nPendingSize, 0);
}

}  // namespace
}  // namespace zel
