// The library's log lines while the capture lives, taken either through the
// library's own sink (tests that link its parts) or through the handler a
// host installs (tests of the shared library, whose copy of the log is not
// the test program's):
//
//   test::LogCapture log;                        // internal sink
//   test::LogCapture log{DLL_ZelSetLogHandler};  // exported handler
//
// Every line is counted; the first kKeptLines are kept whole, so that a
// flood costs no more than that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "diag/Log.h"
#include "zelvane.h"

namespace zel::test {

class LogCapture final : private ILogSink {
public:
    struct Line {
        std::string module;
        int line;
        std::string category;
        std::string text;
    };
    using SetHandler = int(ZEL_CALL*)(ZelLogHandler handler, void* context);
    static constexpr std::size_t kKeptLines = 10000;
    static constexpr std::size_t kCountedTexts = 1000;  // distinct texts with a count of their own

    LogCapture();
    explicit LogCapture(SetHandler setHandler);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> Lines() const;  // the kept lines, in order
    std::vector<std::string> Texts() const;
    std::size_t Total() const;  // every line since the start or Clear
    std::size_t Count(const std::string& text) const;
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    std::map<std::string, std::size_t> Counts() const;
    // The first lines as "module:line text", one a line, for a failure message.
    std::string Sample(std::size_t lines = 20) const;
    // Each text with its count, '"text" x n' one a line.
    std::string Summary() const;
    // True once the text has been logged, within timeoutMs.
    bool WaitFor(const std::string& text, uint32_t timeoutMs) const;
    void Clear();

private:
    void Write(const char* module, int line, const char* category, const char* text) override;
    static void ZEL_CALL Handler(void* context, const char* module, int line, const char* category,
                                 const char* text);

    SetHandler m_setHandler = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
    std::map<std::string, std::size_t> m_counts;
    std::size_t m_total = 0;
};

}  // namespace zel::test
