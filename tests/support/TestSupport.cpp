#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "platform/socket.h"

namespace zel::test {

RefusingPort::RefusingPort() : m_socket(static_cast<std::uintptr_t>(kInvalidSocket)) {
    InitSockets();
    unsigned char addr[128] = {};
    int len = sizeof(addr);
    const SocketFd s = SockCreate(kAfInet, kSockStream);
    if (s == kInvalidSocket || !SockResolveFirst("127.0.0.1", "0", kAfInet, addr, &len) ||
        SockBind(s, addr, len) != 0 || SockGetSockName(s, addr, &len) != 0) {
        if (s != kInvalidSocket) SockClose(s);
        throw std::runtime_error("no loopback port to hold");
    }
    m_socket = static_cast<std::uintptr_t>(s);
    m_port = (addr[2] << 8) | addr[3];  // sockaddr_in: family, then the port in network order
}

RefusingPort::~RefusingPort() { SockClose(static_cast<SocketFd>(m_socket)); }

LogCapture::LogCapture() { LogSetSink(this); }

LogCapture::~LogCapture() { LogSetSink(nullptr); }

void LogCapture::Write(const char* module, int line, const char* category, const char* text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back({module, line, category, text});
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

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

size_t LogCapture::Count(const std::string& text) const {
    const auto texts = Texts();
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

std::vector<unsigned char> Bytes(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

std::vector<unsigned char> Hex(const std::string& pairs) {
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : pairs) {
        if (c == ' ') continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            out.push_back(static_cast<unsigned char>(std::strtoul(digits.c_str(), nullptr, 16)));
            digits.clear();
        }
    }
    if (!digits.empty()) throw std::invalid_argument("odd number of hex digits");
    return out;
}

}  // namespace zel::test
