// Per-thread last-error value and the error conditions the library reports.
// Windows keeps the Winsock/Win32 numbers; POSIX uses errno values.
#pragma once
#include <cstdint>

namespace zel {

uint32_t GetLastErrorValue();
void SetLastErrorValue(uint32_t code);

enum class ErrorCondition {
    AccessDenied,        // ERROR_ACCESS_DENIED / EACCES
    InvalidParameter,    // ERROR_INVALID_PARAMETER / EINVAL
    InsufficientBuffer,  // ERROR_INSUFFICIENT_BUFFER / ENAMETOOLONG
    NotSocket,
    NetDown,
    NetUnreachable,
    NetReset,
    ConnectionAborted,
    ConnectionReset,
    Shutdown,
    HostDown,
    HostUnreachable,
    ConnectionRefused,
    TimedOut,
};

uint32_t ErrorCode(ErrorCondition condition);

// The errors after which a receive loop gives the connection up.
bool IsDropError(uint32_t code);

}  // namespace zel
