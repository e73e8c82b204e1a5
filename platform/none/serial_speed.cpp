/*
 * Refuses every rate it is asked for, leaving EINVAL in errno.
 */
#include "platform/posix/serial_speed.h"

#include <errno.h>

namespace zel {

bool SetOtherSpeed(int, uint32_t) {
    errno = EINVAL;
    return false;
}

}  // namespace zel
