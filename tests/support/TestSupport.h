// Helpers shared by the suites.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "codecs/Clock.h"
#include "diag/Log.h"

namespace zel::test {

// Initialises the socket subsystem where the platform needs it (the host's
// duty in production, so the library never does it).
void InitSockets();

// A port on 127.0.0.1 that refuses connections for as long as this lives:
// bound but not listening, so that neither another program nor a client's
// own end can take it.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }

private:
    std::uintptr_t m_socket;
    int m_port = 0;
};

// Captures log lines while alive; restores the default sink afterwards.
class LogCapture final : public ILogSink {
public:
    struct Line {
        std::string module;
        int line;
        std::string category;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    void Write(const char* module, int line, const char* category, const char* text) override;

    std::vector<Line> Lines() const;
    std::vector<std::string> Texts() const;
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// A clock the test sets by hand.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint32_t start = 1000) : m_now(start) {}
    uint32_t Now() const override { return m_now; }
    void Set(uint32_t now) { m_now = now; }
    void Advance(uint32_t ms) { m_now += ms; }

private:
    uint32_t m_now;
};

// Bytes from text, e.g. Bytes("~2101...\r").
std::vector<unsigned char> Bytes(const std::string& text);
// Bytes from hex pairs separated by blanks, e.g. Hex("01 03 04 00 0A").
std::vector<unsigned char> Hex(const std::string& pairs);

}  // namespace zel::test
