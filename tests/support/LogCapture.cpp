/*
 * Collects log lines from whichever thread logs them and answers questions about them from the
 * test's thread. Both ways of registering end in Write, which updates the total, the count per
 * text and the kept lines under one mutex. Readers take copies under that mutex and format them
 * after releasing it.
 */
#include "support/LogCapture.h"

#include "support/Eventually.h"

namespace zel::test {

LogCapture::LogCapture() { LogSetSink(this); }

LogCapture::LogCapture(SetHandler setHandler) : m_setHandler(setHandler) { m_setHandler(&LogCapture::Handler, this); }

LogCapture::~LogCapture() {
    if (m_setHandler) {
        // The registration holds a plain pointer to this object, so it has to go before the
        // members do.
        m_setHandler(nullptr, nullptr);
    } else {
        LogSetSink(nullptr);
    }
}

void ZEL_CALL LogCapture::Handler(void* context, const char* module, int line, const char* category,
                                  const char* text) {
    static_cast<LogCapture*>(context)->Write(module, line, category, text);
}

void LogCapture::Write(const char* module, int line, const char* category, const char* text) {
    const std::string body = text ? text : "";
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_total;
    const auto it = m_counts.find(body);
    if (it != m_counts.end()) {
        ++it->second;
    } else if (m_counts.size() < kCountedTexts) {
        m_counts.emplace(body, 1);
    }
    if (m_lines.size() < kKeptLines) m_lines.push_back({module ? module : "", line, category ? category : "", body});
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> texts;
    for (const auto& line : Lines()) texts.push_back(line.text);
    return texts;
}

std::size_t LogCapture::Total() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

std::size_t LogCapture::Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_counts.find(text);
    return it == m_counts.end() ? 0 : it->second;
}

std::map<std::string, std::size_t> LogCapture::Counts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

std::string LogCapture::Sample(std::size_t lines) const {
    std::string all;
    for (const auto& line : Lines()) {
        // Compares before it decrements: 0 gives an empty string, 2 gives two lines.
        if (lines-- == 0) break;
        all += "  " + line.module + ":" + std::to_string(line.line) + " " + line.text + "\n";
    }
    return all;
}

std::string LogCapture::Summary() const {
    std::string all;
    for (const auto& [text, n] : Counts()) all += "\"" + text + "\" x " + std::to_string(n) + "\n";
    return all;
}

bool LogCapture::WaitFor(const std::string& text, uint32_t timeoutMs) const {
    // Each poll takes and releases the mutex inside Count, so logging threads can get in between
    // polls.
    return Eventually([&] { return Contains(text); }, timeoutMs);
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
    m_counts.clear();
    m_total = 0;
}

}  // namespace zel::test
