/*
 * Gives the library its host's error texts, path, local time, debug output and fatal exit through
 * Win32 calls.
 */
#include "platform/process.h"

#include <windows.h>

#include <stdio.h>

namespace zel {

bool SystemErrorText(uint32_t code, std::string& text) {
    char* buffer = nullptr;
    // The system allocates the text, hence the LocalFree below. Inserts such as %1 stay as they
    // are, since no arguments are passed for them.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                   reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (n == 0 || !buffer) return false;
    text.assign(buffer, n);
    LocalFree(buffer);
    return true;
}

std::string HostExecutablePath() {
    char path[MAX_PATH + 1];
    // A failure returns 0, which makes the string empty.
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

void LocalTimeText(char* out, std::size_t size) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    snprintf(out, size, "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
             t.wSecond, t.wMilliseconds);
}

char PathSeparator() { return '\\'; }

void DebugOutput(const char* line) {
    // One call per line, so that lines of two threads never mix.
    char buffer[2048];
    const int n = snprintf(buffer, sizeof(buffer), "%s\n", line);
    // snprintf returns the length it wanted, so a line of up to 2046 characters fits with its
    // newline and final zero; a longer one goes out whole in two calls.
    if (n >= 0 && static_cast<std::size_t>(n) < sizeof(buffer)) {
        OutputDebugStringA(buffer);
    } else {
        OutputDebugStringA(line);
        OutputDebugStringA("\n");
    }
}

void FatalExit(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL | MB_SETFOREGROUND);
    ExitProcess(1);
}

}  // namespace zel
