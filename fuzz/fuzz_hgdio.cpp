// Digital I/O replies cut into random blocks: whatever the cuts, the codec
// must end in the same state as when the stream comes in one block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/HGDioParse.h"
#include "diag/Log.h"

namespace {

class QuietSink final : public zel::ILogSink {
public:
    void Write(const char*, int, const char*, const char*) override {}
};

class FixedClock final : public zel::Clock {
public:
    uint32_t Now() const override { return 777; }
};

// Bytes 0xF0 to 0xFF stand for whole frames and frame pieces, so that short
// inputs reach deep into the stream; other bytes stand for themselves.
const char* const kTokens[16] = {
    ">0F00\r", ">\r", "?01\r", "!01\r", ">", "\r", "?", "!",
    ">FFFF\r", ">0A01\r", ">0F", "00\r", "?0", ">0F00", ">>", "@01\r",
};

constexpr int kLongestHeld = 5;

void Check(bool bOk) {
    if (!bOk) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static QuietSink sink;
    static FixedClock clock;
    static zel::SocketHandle cutSock, wholeSock;
    static zel::HGDioParse cut, whole;
    if (nSize < 3) return 0;
    zel::LogSetSink(&sink);

    const int iCurAddr = static_cast<int>(pData[0] % 103) - 1;  // -1 to 101
    uint32_t dwCutState = (static_cast<uint32_t>(pData[1]) << 8 | pData[2]) * 2654435761u + 1;

    std::string stream;
    for (size_t i = 3; i < nSize && stream.size() < 4096; ++i) {
        if (pData[i] >= 0xF0)
            stream += kTokens[pData[i] - 0xF0];
        else
            stream += static_cast<char>(pData[i]);
    }
    const auto* pStream = reinterpret_cast<const unsigned char*>(stream.data());

    for (zel::HGDioParse* pDio : {&cut, &whole}) {
        pDio->SetClock(&clock);
        pDio->LoadProfile("", "icpdas.ini");
        pDio->m_nCurAddr = iCurAddr;
    }
    for (zel::SocketHandle* pSock : {&cutSock, &wholeSock}) {
        std::memset(pSock->m_btPending, 0, sizeof(pSock->m_btPending));
        pSock->m_nPendingSize = 0;
    }

    for (size_t nFrom = 0; nFrom < stream.size();) {
        dwCutState ^= dwCutState << 13;
        dwCutState ^= dwCutState >> 17;
        dwCutState ^= dwCutState << 5;
        size_t nBlock = 1 + dwCutState % 9;  // 1 to 9 bytes, some blocks span frames
        if (nBlock > stream.size() - nFrom) nBlock = stream.size() - nFrom;
        cut.ParseReceived(cutSock, pStream + nFrom, static_cast<uint32_t>(nBlock));
        Check(cutSock.m_nPendingSize >= 0 && cutSock.m_nPendingSize <= kLongestHeld);
        nFrom += nBlock;
    }
    whole.ParseReceived(wholeSock, pStream, static_cast<uint32_t>(stream.size()));
    Check(wholeSock.m_nPendingSize >= 0 && wholeSock.m_nPendingSize <= kLongestHeld);

    Check(cutSock.m_nPendingSize == wholeSock.m_nPendingSize);
    Check(std::memcmp(cutSock.m_btPending, wholeSock.m_btPending, cutSock.m_nPendingSize) == 0);
    // What is held is the stream's own tail.
    Check(stream.size() >= static_cast<size_t>(cutSock.m_nPendingSize) &&
          std::memcmp(cutSock.m_btPending, pStream + stream.size() - cutSock.m_nPendingSize,
                      cutSock.m_nPendingSize) == 0);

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
