/*
 * Holds one error number per thread and turns the library's conditions into errno values. The
 * number is separate from errno, so later system calls do not disturb it; it stays until the same
 * thread sets another. A thread that has set none reads 0.
 */
#include "platform/last_error.h"

#include <errno.h>

namespace zel {

namespace {
thread_local uint32_t t_lastError = 0;
}

uint32_t GetLastErrorValue() { return t_lastError; }

void SetLastErrorValue(uint32_t code) { t_lastError = code; }

// With no default label, a compiler can warn when a new condition has no case here.
uint32_t ErrorCode(ErrorCondition condition) {
    switch (condition) {
        case ErrorCondition::AccessDenied: return EACCES;
        case ErrorCondition::InvalidParameter: return EINVAL;
        case ErrorCondition::InsufficientBuffer: return ENAMETOOLONG;
        case ErrorCondition::NotSocket: return ENOTSOCK;
        case ErrorCondition::NetDown: return ENETDOWN;
        case ErrorCondition::NetUnreachable: return ENETUNREACH;
        case ErrorCondition::NetReset: return ENETRESET;
        case ErrorCondition::ConnectionAborted: return ECONNABORTED;
        case ErrorCondition::ConnectionReset: return ECONNRESET;
        case ErrorCondition::Shutdown: return ESHUTDOWN;
        case ErrorCondition::HostDown: return EHOSTDOWN;
        case ErrorCondition::HostUnreachable: return EHOSTUNREACH;
        case ErrorCondition::ConnectionRefused: return ECONNREFUSED;
        case ErrorCondition::TimedOut: return ETIMEDOUT;
    }
    // Reached only by a value outside the enumeration.
    return 0;
}

// ETIMEDOUT is not in the list, so a receive that merely ran out of time does not count as a drop.
bool IsDropError(uint32_t code) {
    switch (code) {
        case ENOTSOCK:
        case EBADF:  // a descriptor closed under a blocked read
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case ESHUTDOWN:
        case EPIPE:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace zel
