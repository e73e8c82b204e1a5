// Digital I/O replies cut into random blocks: whatever the cuts, the codec
// must end in the same state as when the stream comes in one block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzHarness.h"
#include "codecs/HGDioParse.h"

namespace {

using zelfuzz::Check;

// Bytes 0xF0 to 0xFF stand for whole frames and frame pieces, so that short
// inputs reach deep into the stream; other bytes stand for themselves.
const std::string kTokens[16] = {
    ">0F00\r", ">\r", "?01\r", "!01\r", ">", "\r", "?", "!",
    ">FFFF\r", ">0A01\r", ">0F", "00\r", "?0", ">0F00", ">>", "@01\r",
};

constexpr int kLongestHeld = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static zelfuzz::QuietSink sink;
    static zelfuzz::FixedClock clock(777);
    static zel::SocketHandle cutSock, wholeSock;
    static zel::HGDioParse cut, whole;
    if (nSize < 3) return 0;
    zel::LogSetSink(&sink);

    const int iCurAddr = static_cast<int>(pData[0] % 103) - 1;  // -1 to 101
    const uint32_t dwCutState = zelfuzz::CutSeed(pData[1], pData[2]);
    const std::string stream = zelfuzz::Expand<std::string>(pData, nSize, 3, 4096, kTokens);
    const auto* pStream = reinterpret_cast<const unsigned char*>(stream.data());

    for (zel::HGDioParse* pDio : {&cut, &whole}) {
        pDio->SetClock(&clock);
        pDio->LoadProfile("", "icpdas.ini");
        pDio->m_nCurAddr = iCurAddr;
    }
    zelfuzz::FeedCutAndWhole(
        cut, cutSock, whole, wholeSock, pStream, stream.size(), dwCutState,
        [](uint32_t s) -> size_t { return 1 + s % 9; },  // 1 to 9 bytes, some blocks span frames
        [](const zel::SocketHandle& sock) { return sock.m_nPendingSize >= 0 && sock.m_nPendingSize <= kLongestHeld; });
    zelfuzz::CheckSameBookkeeping(cut, whole);

    for (int iAddr = -1; iAddr <= 101; ++iAddr) {
        char cutValue[4] = {}, wholeValue[4] = {};
        const int iCut = cut.GetResponse(iAddr, "DI", cutValue);
        const int iWhole = whole.GetResponse(iAddr, "DI", wholeValue);
        Check(iCut == 0 || iCut == -1);
        Check(iCut == iWhole && std::memcmp(cutValue, wholeValue, 4) == 0);
        if (iAddr != iCurAddr || iAddr < 1 || iAddr > zel::kDioMaxAddr) {
            Check(iCut == -1);
        } else if (iCut == 0) {
            // the status came from a whole reply in the stream
            const std::string reply = std::string(">") + std::string(cutValue, 4) + "\r";
            Check(stream.find(reply) != std::string::npos);
        }
    }

    zel::LogSetSink(nullptr);
    return 0;
}
