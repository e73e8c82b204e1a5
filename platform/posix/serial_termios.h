// The terminal settings of a raw serial line, apart from the open port so
// that every frame can be checked: pseudo-terminals keep no data bits or
// parity of their own.
#pragma once
#include <termios.h>

#include "platform/serial.h"

namespace zel {

// Makes tio raw with the frame of settings (data bits, parity, stop bits),
// no flow control, reads that never wait in the driver; the rate is left
// alone. False with errno EINVAL when a value is out of range.
bool MakeRawFrame(const SerialSettings& settings, termios& tio);

}  // namespace zel
