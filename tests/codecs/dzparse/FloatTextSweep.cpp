// Every one of the 2^32 single bit patterns through FloatToText against the C
// library's "%f" in the C locale. Not a test (it runs for minutes): run by
// hand as float_text_sweep [threads [part parts]]; the exit status is 0 when
// all match. Under Wine mingw's snprintf holds a lock that threads fight
// over, so there run one process per part, each with one thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "codecs/FloatText.h"

namespace {

constexpr uint64_t kPatterns = uint64_t{1} << 32;
constexpr uint64_t kChunk = uint64_t{1} << 20;
constexpr uint64_t kChunks = kPatterns / kChunk;

std::atomic<uint64_t> g_nNextChunk{0};
uint64_t g_nPart = 0;
uint64_t g_nParts = 1;
std::atomic<uint64_t> g_nSwept{0};
std::atomic<uint64_t> g_nMismatches{0};
std::mutex g_csReport;

void SweepChunks() {
    char szMine[zel::kFloatTextSize];
    char szLibrary[64];
    for (uint64_t nChunk; (nChunk = g_nNextChunk.fetch_add(1)) < kChunks;) {
        if (nChunk % g_nParts != g_nPart) continue;
        for (uint64_t n = nChunk * kChunk; n < (nChunk + 1) * kChunk; ++n) {
            const uint32_t dwBits = static_cast<uint32_t>(n);
            float fValue;
            std::memcpy(&fValue, &dwBits, sizeof fValue);
            zel::FloatToText(fValue, szMine);
            std::snprintf(szLibrary, sizeof szLibrary, "%f", static_cast<double>(fValue));
            if (std::strcmp(szMine, szLibrary) != 0 && g_nMismatches.fetch_add(1) < 20) {
                std::lock_guard<std::mutex> lock(g_csReport);
                std::printf("0x%08lX: \"%s\", \"%%f\" gives \"%s\"\n", static_cast<unsigned long>(dwBits), szMine,
                            szLibrary);
            }
        }
        g_nSwept += kChunk;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned nHardware = std::thread::hardware_concurrency();
    const int nThreads = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(nHardware > 1 ? nHardware / 2 : 1);
    if (argc > 3) {
        g_nPart = std::strtoull(argv[2], nullptr, 10);
        g_nParts = std::strtoull(argv[3], nullptr, 10);
    }
    if (nThreads < 1 || g_nParts < 1 || g_nPart >= g_nParts || g_nParts > kChunks) {
        std::fprintf(stderr, "usage: float_text_sweep [threads [part parts]]\n");
        return 2;
    }
    const auto tStart = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < nThreads; ++i) threads.emplace_back(SweepChunks);
    for (std::thread& t : threads) t.join();
    const double dSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    std::printf("part %llu of %llu: %llu patterns, %llu differ, %.0f s on %d threads\n",
                static_cast<unsigned long long>(g_nPart), static_cast<unsigned long long>(g_nParts),
                static_cast<unsigned long long>(g_nSwept.load()), static_cast<unsigned long long>(g_nMismatches.load()),
                dSeconds, nThreads);
    return g_nMismatches.load() == 0 ? 0 : 1;
}
