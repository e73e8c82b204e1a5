// termios2 with BOTHER; kept apart because <asm/termbits.h> and the C
// library's <termios.h> define the same names.
#include "platform/posix/serial_speed.h"

#include <asm/termbits.h>
#include <errno.h>
#include <sys/ioctl.h>

namespace zel {

bool SetOtherSpeed(int fd, uint32_t dwBaud) {
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = dwBaud;
    tio.c_ospeed = dwBaud;
    if (ioctl(fd, TCSETS2, &tio) != 0) return false;
    // A driver sets the nearest rate its clock gives; one more than 2 % off
    // would garble every byte.
    if (ioctl(fd, TCGETS2, &tio) != 0) return false;
    const uint32_t dwOff = tio.c_ospeed > dwBaud ? tio.c_ospeed - dwBaud : dwBaud - tio.c_ospeed;
    if (static_cast<uint64_t>(dwOff) * 50 > dwBaud) {
        errno = EINVAL;
        return false;
    }
    return true;
}

}  // namespace zel
