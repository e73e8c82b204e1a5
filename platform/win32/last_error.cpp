/*
 * Keeps error values in the thread's Win32 last error and translates the library's conditions into
 * system codes. Network conditions become Winsock codes, so they compare directly with what socket
 * calls report.
 */
#include "platform/last_error.h"

#include <winsock2.h>
#include <windows.h>

namespace zel {

uint32_t GetLastErrorValue() { return GetLastError(); }

void SetLastErrorValue(uint32_t code) { SetLastError(code); }

uint32_t ErrorCode(ErrorCondition condition) {
    switch (condition) {
        case ErrorCondition::AccessDenied: return ERROR_ACCESS_DENIED;
        case ErrorCondition::InvalidParameter: return ERROR_INVALID_PARAMETER;
        case ErrorCondition::InsufficientBuffer: return ERROR_INSUFFICIENT_BUFFER;
        case ErrorCondition::NotSocket: return WSAENOTSOCK;
        case ErrorCondition::NetDown: return WSAENETDOWN;
        case ErrorCondition::NetUnreachable: return WSAENETUNREACH;
        case ErrorCondition::NetReset: return WSAENETRESET;
        case ErrorCondition::ConnectionAborted: return WSAECONNABORTED;
        case ErrorCondition::ConnectionReset: return WSAECONNRESET;
        case ErrorCondition::Shutdown: return WSAESHUTDOWN;
        case ErrorCondition::HostDown: return WSAEHOSTDOWN;
        case ErrorCondition::HostUnreachable: return WSAEHOSTUNREACH;
        case ErrorCondition::ConnectionRefused: return WSAECONNREFUSED;
        case ErrorCondition::TimedOut: return WSAETIMEDOUT;
    }
    // Reached only by a value outside the cases above; without a default, a compiler can warn
    // about an enumerator that was left out.
    return 0;
}

// True for codes that mean an existing connection or its network is lost. WSAECONNREFUSED and
// WSAETIMEDOUT are not among them, so a refused or timed-out attempt doesn't count as a drop.
bool IsDropError(uint32_t code) {
    switch (code) {
        case WSAENOTSOCK:
        case WSAENETDOWN:
        case WSAENETUNREACH:
        case WSAENETRESET:
        case WSAECONNABORTED:
        case WSAECONNRESET:
        case WSAESHUTDOWN:
        case WSAEHOSTDOWN:
        case WSAEHOSTUNREACH:
            return true;
        default:
            return false;
    }
}

}  // namespace zel
