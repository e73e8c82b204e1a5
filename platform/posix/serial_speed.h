// Rates without a Bxxx constant, where the system takes them.
#pragma once
#include <cstdint>

namespace zel {

// Sets both speeds of the open terminal fd to dwBaud. False with errno set
// when the system has no way to (EINVAL) or refuses the rate.
bool SetOtherSpeed(int fd, uint32_t dwBaud);

}  // namespace zel
