#include "SoakSupport.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zel::soak {

Resources Snapshot() {
    Resources r;
    r.threads = ThreadCount();
    r.handles = HandleCount();
    r.rssKb = ResidentKb();
    return r;
}

Resources SettleTo(const Resources& base) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Resources now = Snapshot();
    while ((now.threads > base.threads || now.handles > base.handles) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = Snapshot();
    }
    return now;
}

long EnvLong(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (*end == '\0' && value > 0) ? value : fallback;
}

bool RssJudged() {
#if defined(ZEL_SOAK_SANITIZED)
    return false;
#else
    const char* text = std::getenv("ZEL_SOAK_RSS_CHECK");
    return !(text && text[0] == '0');
#endif
}

void Report(const char* what, long count, const char* unit, const Resources& before, const Resources& after) {
    std::printf("[soak] %s: %ld %s; threads %d -> %d, handles %d -> %d, resident %ld kB -> %ld kB (%+ld kB)\n",
                what, count, unit, before.threads, after.threads, before.handles, after.handles, before.rssKb,
                after.rssKb, after.rssKb - before.rssKb);
    std::fflush(stdout);
}

LogCounter::LogCounter() { DLL_ZelSetLogHandler(&LogCounter::Handler, this); }

LogCounter::~LogCounter() { DLL_ZelSetLogHandler(nullptr, nullptr); }

void ZEL_CALL LogCounter::Handler(void* context, const char*, int, const char*, const char* text) {
    LogCounter* self = static_cast<LogCounter*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    ++self->m_count;
    auto it = self->m_texts.find(text);
    if (it != self->m_texts.end()) {
        ++it->second;
    } else if (self->m_texts.size() < 64) {
        self->m_texts.emplace(text, 1);
    }
}

long LogCounter::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

long LogCounter::CountOf(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_texts.find(text);
    return it == m_texts.end() ? 0 : it->second;
}

std::string LogCounter::Summary() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    for (const auto& [text, n] : m_texts) out += "\"" + text + "\" x " + std::to_string(n) + "\n";
    return out;
}

void LogCounter::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_count = 0;
    m_texts.clear();
}

}  // namespace zel::soak
