// What the codec fuzzers share: a silent log, a fixed clock, a folder of
// their own, the stream an input stands for, and that stream fed in random
// cuts and in one block.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "codecs/Clock.h"
#include "diag/Log.h"
#include "transport/SocketHandle.h"

namespace zelfuzz {

using Bytes = std::vector<unsigned char>;

class QuietSink final : public zel::ILogSink {
public:
    void Write(const char*, int, const char*, const char*) override {}
};

class FixedClock final : public zel::Clock {
public:
    explicit FixedClock(uint32_t now) : m_now(now) {}
    uint32_t Now() const override { return m_now; }

private:
    uint32_t m_now;
};

inline void Check(bool bOk) {
    if (!bOk) std::abort();
}

// A new folder under the temporary directory. The name is random and the
// folder must not exist yet: fuzzers started together, or one target run
// in several processes at once, never share one (and so never remove each
// other's files).
inline std::filesystem::path NewTempFolder(const std::string& prefix) {
    static std::atomic<unsigned> s_count{0};
    std::random_device random;
    for (;;) {
        char name[64];
        std::snprintf(name, sizeof name, "-%08x%08x-%u", random(), random(), s_count.fetch_add(1));
        const std::filesystem::path path = std::filesystem::temp_directory_path() / (prefix + name);
        if (std::filesystem::create_directory(path)) return path;
    }
}

// An application folder holding config/<profile>; removed with the object.
class AppFolder {
public:
    AppFolder(const std::string& prefix, const char* szProfile, const char* szText) : m_root(NewTempFolder(prefix)) {
        std::filesystem::create_directories(m_root / "config");
        std::ofstream(m_root / "config" / szProfile, std::ios::binary) << szText;
        m_app = m_root.string();
    }
    ~AppFolder() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    AppFolder(const AppFolder&) = delete;
    AppFolder& operator=(const AppFolder&) = delete;

    const char* App() const { return m_app.c_str(); }

private:
    std::filesystem::path m_root;
    std::string m_app;
};

// The stream that the input from byte iFrom on stands for, at most about
// nMax bytes. Byte 0xF0 + i stands for tokens[i] (whole frames and pieces of
// them, so that short inputs reach deep into a stream); with fewer than 16
// tokens 0xFF takes the next byte as it is. Other bytes stand for themselves.
template <class Stream, class Token, size_t N>
Stream Expand(const uint8_t* pData, size_t nSize, size_t iFrom, size_t nMax, const Token (&tokens)[N]) {
    static_assert(N <= 16, "tokens are 0xF0 to 0xFF");
    Stream stream;
    for (size_t i = iFrom; i < nSize && stream.size() < nMax; ++i) {
        const size_t iToken = pData[i] >= 0xF0 ? pData[i] - 0xF0u : N;
        if (N < 16 && pData[i] == 0xFF && i + 1 < nSize) {
            stream.push_back(static_cast<typename Stream::value_type>(pData[++i]));
        } else if (iToken < N) {
            stream.insert(stream.end(), std::begin(tokens[iToken]), std::end(tokens[iToken]));
        } else {
            stream.push_back(static_cast<typename Stream::value_type>(pData[i]));
        }
    }
    return stream;
}

// The cut points follow from two input bytes, so that a finding replays.
inline uint32_t CutSeed(uint8_t hi, uint8_t lo) { return (static_cast<uint32_t>(hi) << 8 | lo) * 2654435761u + 1; }

inline uint32_t NextCut(uint32_t& dwState) {
    dwState ^= dwState << 13;
    dwState ^= dwState >> 17;
    dwState ^= dwState << 5;
    return dwState;
}

// Feeds the stream to `cut` in blocks that block(state) sizes, and to
// `whole` in one block, both sockets emptied first; held(socket) must be
// true after every block. Then both must hold the same bytes, and those the
// stream's own tail.
template <class Codec, class BlockFn, class HeldFn>
void FeedCutAndWhole(Codec& cut, zel::SocketHandle& cutSock, Codec& whole, zel::SocketHandle& wholeSock,
                     const unsigned char* pStream, size_t nStream, uint32_t dwCutState, BlockFn block, HeldFn held) {
    for (zel::SocketHandle* pSock : {&cutSock, &wholeSock}) {
        std::memset(pSock->m_btPending, 0, sizeof(pSock->m_btPending));
        pSock->m_nPendingSize = 0;
    }
    for (size_t nFrom = 0; nFrom < nStream;) {
        size_t nBlock = block(NextCut(dwCutState));
        if (nBlock > nStream - nFrom) nBlock = nStream - nFrom;
        cut.ParseReceived(cutSock, pStream + nFrom, static_cast<uint32_t>(nBlock));
        Check(held(cutSock));
        nFrom += nBlock;
    }
    whole.ParseReceived(wholeSock, pStream, static_cast<uint32_t>(nStream));
    Check(held(wholeSock));

    Check(cutSock.m_nPendingSize == wholeSock.m_nPendingSize);
    const size_t nHeld = static_cast<size_t>(cutSock.m_nPendingSize);
    Check(std::memcmp(cutSock.m_btPending, wholeSock.m_btPending, nHeld) == 0);
    Check(nStream >= nHeld && (nHeld == 0 || std::memcmp(cutSock.m_btPending, pStream + nStream - nHeld, nHeld) == 0));
}

// The two codecs counted the same answers and unanswered frames, and hold
// the same copy, whatever the cuts: the connection object acts on these.
template <class Codec>
void CheckSameBookkeeping(Codec& cut, Codec& whole) {
    Check(cut.m_dwAnswers.load() == whole.m_dwAnswers.load());
    Check(cut.Filings().m_dwUnfiled.load() == whole.Filings().m_dwUnfiled.load());
    Check(cut.Filings().HasHeldCopy() == whole.Filings().HasHeldCopy());
}

// Whether n bytes at p all still hold kFill. Compared whole: per-byte loops
// here would swamp the fuzzer's tracing.
template <unsigned char kFill>
bool Untouched(const void* p, size_t n) {
    static unsigned char fill[512];
    static const bool bInit = (std::memset(fill, kFill, sizeof fill), true);
    (void)bInit;
    return n <= sizeof fill && std::memcmp(p, fill, n) == 0;
}

}  // namespace zelfuzz
