// What soak and churn tests share: the process's resources and run lengths
// from the environment.
//
// ZEL_SOAK_CHANNELS      channels polled at once (default 200; 100 in 32 bits)
// ZEL_SOAK_HOST_THREADS  host threads polling them (default 8)
// ZEL_SOAK_SECONDS       how long they poll (default 3)
// ZEL_SOAK_CYCLES        open/close and disconnect/reconnect cycles (default 1000)
// ZEL_SOAK_RSS_CHECK     0: print the resident size but do not judge it
//                        (valgrind; sanitizer builds never judge it)
#pragma once
#include <cstdint>

#include "support/ProcessCounts.h"

namespace zel::soak {

using test::HandleCount;
using test::ResidentKb;
using test::ThreadCount;
using test::UnderWine;

struct Resources {
    int threads = 0;
    int handles = 0;
    long rssKb = 0;
};
Resources Snapshot();

// Waits (10 s at most) until threads and handles are back to at most those
// of base: peers in this process end their side of a connection on their own
// time. Returns the snapshot it ended with.
Resources SettleTo(const Resources& base);

long EnvLong(const char* name, long fallback);
// Whether the resident size is judged in this run.
bool RssJudged();
// Allowed growth of the resident size after a warm-up: allocator caches.
constexpr long kRssSlackKb = 8 * 1024;

// One line of figures on stdout, e.g. "[soak] open/close: 1000 cycles ...".
void Report(const char* what, long count, const char* unit, const Resources& before, const Resources& after);

}  // namespace zel::soak
