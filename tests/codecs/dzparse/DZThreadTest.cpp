// A read-out on a host thread while the receive thread refiles the entry.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "DzFixture.h"

namespace zel {
namespace {

using dztest::DzTest;
using dztest::Frame;

// Two answers to request 1 from address 1 whose INFO differ in every
// character, so a read of a half-written entry shows as a mix (or fails its
// checksum, which is no torn read either: the value must be one or the other).
//   INFO 0000803F0102 -> cmd-ALL 0000803F0102
//   INFO CDCC8C3FFFFF -> cmd-ALL CDCC8C3FFFFF
TEST_F(DzTest, ReadOutWhileFiling) {
    Load("[request]\nrequest_count=1\n"
         "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\ncmdcount=1\ncmdlist=ALL,\n"
         "[cmd-ALL]\nIndex=13\nLen=12\nType=UINT\n");
    const std::string infoA = "0000803F0102";
    const std::string infoB = "CDCC8C3FFFFF";
    const std::string replies[] = {Frame("01", "00", infoA), Frame("01", "00", infoB)};
    m_dz->m_nCurRequest = 0;
    m_dz->m_nCurAddr = 1;
    Feed(replies[0]);

    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        // Cut each reply in two at a moving point, as TCP might.
        for (unsigned i = 0; !stop.load(); ++i) {
            const std::string& reply = replies[i % 2];
            const size_t cut = 1 + i % (reply.size() - 1);
            const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
            m_dz->ParseReceived(*m_sock, p, static_cast<uint32_t>(cut));
            m_dz->ParseReceived(*m_sock, p + cut, static_cast<uint32_t>(reply.size() - cut));
            m_dz->m_nCurAddr = 1;  // the poll thread's writes
            m_dz->m_nCurRequest = 0;
        }
    });

    std::set<std::string> seen;
    int nFailed = 0;
    for (int i = 0; i < 3000; ++i) {
        char value[16] = {};
        if (m_dz->GetResponse(m_dir.Path(), kProfile, 1, "cmd-ALL", value) != 0) {
            ++nFailed;
            continue;
        }
        const std::string text(value);
        EXPECT_TRUE(text == infoA || text == infoB) << text;
        seen.insert(text);
    }
    stop = true;
    receiver.join();
    EXPECT_EQ(nFailed, 0);
    EXPECT_FALSE(seen.empty());
    EXPECT_TRUE(m_log.Texts().empty());
}

}  // namespace
}  // namespace zel
