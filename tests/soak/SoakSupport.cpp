/*
 * Counts the process's threads, handles and resident memory, waits for the first two to fall back
 * to an earlier snapshot, and reads positive run lengths from the environment.
 */
#include "SoakSupport.h"

#include <cstdio>
#include <cstdlib>

#include "support/Eventually.h"

namespace zel::soak {

Resources Snapshot() {
    Resources r;
    r.threads = ThreadCount();
    r.handles = HandleCount();
    r.rssKb = ResidentKb();
    return r;
}

Resources SettleTo(const Resources& base) {
    Resources now;
    test::Eventually(
        [&] {
            // Kept outside the lambda, so the caller gets the last snapshot judged, even after a
            // time-out.
            now = Snapshot();
            return now.threads <= base.threads && now.handles <= base.handles;
        },
        10000, 20);
    return now;
}

long EnvLong(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Trailing characters, zero and negatives give the fallback: "12x" stops at the x and is
    // dropped whole.
    return (*end == '\0' && value > 0) ? value : fallback;
}

bool RssJudged() {
#if defined(ZEL_SOAK_SANITIZED)
    return false;
#else
    const char* text = std::getenv("ZEL_SOAK_RSS_CHECK");
    // Looks at the first character only; unset or empty keeps the check on.
    return !(text && text[0] == '0');
#endif
}

void Report(const char* what, long count, const char* unit, const Resources& before, const Resources& after) {
    std::printf("[soak] %s: %ld %s; threads %d -> %d, handles %d -> %d, resident %ld kB -> %ld kB (%+ld kB)\n",
                what, count, unit, before.threads, after.threads, before.handles, after.handles, before.rssKb,
                after.rssKb, after.rssKb - before.rssKb);
    std::fflush(stdout);
}

}  // namespace zel::soak
