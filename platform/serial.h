// A serial port, raw bytes, no flow control.
#pragma once
#include <cstdint>

namespace zel {

using SerialFd = std::uintptr_t;
constexpr SerialFd kInvalidSerial = ~static_cast<SerialFd>(0);

enum class Parity { None, Even, Odd };

struct SerialSettings {
    uint32_t dwBaud = 9600;  // any rate the system takes
    int iDataBits = 8;       // 5..8
    Parity parity = Parity::None;
    int iStopBits = 1;  // 1 or 2
};

// Opens the port by its system name (/dev/ttyUSB0; COM3, opened as \\.\COM3)
// in raw mode. kInvalidSerial with the last error value set
// (SetLastErrorValue) on failure; settings the port refuses fail with
// ErrorCondition::InvalidParameter.
SerialFd SerialOpen(const char* szPort, const SerialSettings& settings);

// Bytes read (1..iLen), 0 when none came within dwTimeoutMs (0: look only),
// -1 on failure with the last error set. A line that is gone (adapter
// unplugged, a pseudo-terminal's other side closed) fails with
// ErrorCondition::ConnectionReset, so that a receive loop takes it for a drop.
int SerialRead(SerialFd h, void* pBuffer, int iLen, uint32_t dwTimeoutMs);

// Bytes written (all of them), or -1 with the last error set.
int SerialWrite(SerialFd h, const void* pData, int iLen);

void SerialClose(SerialFd h);

}  // namespace zel
