// The far end of a serial line as a host or a device sees it: a port opened
// through the platform layer, whole frames written, replies read back.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace zelsim::test {

class SerialEnd {
public:
    explicit SerialEnd(const std::string& port) : m_h(zel::SerialOpen(port.c_str(), zel::SerialSettings())) {}
    ~SerialEnd() { zel::SerialClose(m_h); }
    SerialEnd(const SerialEnd&) = delete;
    SerialEnd& operator=(const SerialEnd&) = delete;

    bool IsOpen() const { return m_h != zel::kInvalidSerial; }
    bool Send(const std::vector<unsigned char>& bytes) {
        return zel::SerialWrite(m_h, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // Until n bytes came, the line failed or timeoutMs passed without them.
    std::vector<unsigned char> Read(std::size_t n, uint32_t timeoutMs = 5000) {
        std::vector<unsigned char> got;
        unsigned char buffer[512];
        const uint32_t kStepMs = 50;
        for (uint32_t waited = 0; got.size() < n && waited < timeoutMs;) {
            const std::size_t want = n - got.size() < sizeof(buffer) ? n - got.size() : sizeof(buffer);
            const int r = zel::SerialRead(m_h, buffer, static_cast<int>(want), kStepMs);
            if (r < 0) break;
            if (r == 0) waited += kStepMs;
            got.insert(got.end(), buffer, buffer + r);
        }
        return got;
    }

private:
    zel::SerialFd m_h;
};

}  // namespace zelsim::test
