// Filing on one thread while others poll and read.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ModbusFixture.h"

namespace zel {
namespace {

using mbtest::Frame;

// The receive thread files two alternating replies, cut so that every block
// completes one and starts the other, while a poller sets the current
// request. A read on this thread must see one reply or the other whole:
// never a mix, and never a refusal once something was filed (a torn slot
// fails its CRC or LRC). Returns what went wrong, or "".
template <class Codec, class ReadFn>
std::string Race(Codec& codec, SocketHandle& sock, const Frame& a, const Frame& b, ReadFn read,
                 const std::string& okA, const std::string& okB) {
    const long k = static_cast<long>(a.size() / 2);
    const Frame first(a.begin(), a.begin() + k);
    Frame ab(a.begin() + k, a.end());
    ab.insert(ab.end(), b.begin(), b.begin() + k);
    Frame ba(b.begin() + k, b.end());
    ba.insert(ba.end(), a.begin(), a.begin() + k);

    constexpr int kBlocks = 20000;
    std::atomic<bool> bDone{false};
    std::thread receiver([&] {
        codec.ParseReceived(sock, first.data(), static_cast<uint32_t>(first.size()));
        for (int i = 0; i < kBlocks; ++i) {
            const Frame& block = (i % 2 == 0) ? ab : ba;
            codec.ParseReceived(sock, block.data(), static_cast<uint32_t>(block.size()));
        }
        bDone = true;
    });
    std::thread poller([&] {
        while (!bDone) codec.m_nCurRequest = 0;
    });
    std::string bad;
    bool bFiled = false;
    while (!bDone && bad.empty()) {
        std::string seen;
        if (!read(seen)) {
            if (bFiled) bad = "refused after filing";
            continue;
        }
        bFiled = true;
        if (seen != okA && seen != okB) bad = seen;
    }
    receiver.join();
    poller.join();
    return bad;
}

class RtuThreadTest : public mbtest::ModbusTest<ModbusRtuParse> {};
class AscThreadTest : public mbtest::ModbusTest<ModbusAscParse> {};

TEST_F(RtuThreadTest, ReadNeverSeesHalfFiledSlot) {
    const Frame a = mbtest::Rtu("01 03 04 AA AA BB BB");
    const Frame b = mbtest::Rtu("01 03 04 CC CC DD DD");
    const auto read = [&](std::string& seen) {
        unsigned char data[4];
        if (m_codec->GetResponse(1, 0, 2, 3, data) != 0) return false;
        seen = mbtest::HexOf(Frame(data, data + 4));
        return true;
    };
    EXPECT_EQ(Race(*m_codec, *m_sock, a, b, read, "AA AA BB BB", "CC CC DD DD"), "");
    EXPECT_FALSE(m_log.Contains("rtu Lrc code error"));
    EXPECT_EQ(m_sock->m_nPendingSize, static_cast<int>(a.size() / 2));
}

TEST_F(AscThreadTest, ReadNeverSeesHalfFiledSlot) {
    const std::string a = mbtest::Asc("01 03 04 AA AA BB BB");
    const std::string b = mbtest::Asc("01 03 04 CC CC DD DD");
    const auto read = [&](std::string& seen) {
        char data[4];
        if (m_codec->GetResponse(1, 0, 2, 3, data) != 0) return false;
        seen.assign(data, 4);
        return true;
    };
    EXPECT_EQ(Race(*m_codec, *m_sock, Frame(a.begin(), a.end()), Frame(b.begin(), b.end()), read, "AAAA", "CCCC"),
              "");
    EXPECT_FALSE(m_log.Contains("asc Lrc error"));
    EXPECT_EQ(m_sock->m_nPendingSize, static_cast<int>(a.size() / 2));
}

}  // namespace
}  // namespace zel
