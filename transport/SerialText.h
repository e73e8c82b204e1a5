// The IP text of a channel on a local serial line instead of a gateway:
//
//   serial:PORT[,BAUD[,FRAME]]     serial:/dev/ttyUSB0,9600,8N1   serial:COM3
//
// PORT is the system's name of the port (a path on POSIX, COM3 on Windows),
// BAUD a rate in decimal, FRAME data bits 5-8, parity N/E/O, stop bits 1/2.
// A rate or frame left out is 9600 or 8N1: the text keeps the 31 characters
// of an IP text, and long device paths need the room. The prefix and the
// parity letter take either case. Pure text: nothing is opened here.
#pragma once
#include <cstddef>

#include "platform/serial.h"

namespace zel {

constexpr const char* kSerialPrefix = "serial:";

struct SerialLine {
    char szPort[32] = {};
    SerialSettings settings;
};

// Whether the text names a serial line (begins with the prefix); the rest
// may still be wrong.
bool IsSerialText(const char* szText);

// The line the text names; false with the reason in szWhy (which may be
// null) when the text does not hold.
bool ParseSerialText(const char* szText, SerialLine& line, char* szWhy, std::size_t nWhy);

}  // namespace zel
