/*
 * Looks up error texts, the executable's path and the local time, and writes diagnostics to
 * stderr. A failed lookup gives false or an empty string.
 */
#include "platform/process.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace zel {

bool SystemErrorText(uint32_t code, std::string& text) {
    char buffer[256];
    // GNU strerror_r returns the text, which may not live in buffer.
    const char* message = strerror_r(static_cast<int>(code), buffer, sizeof(buffer));
    // The C library makes up an "Unknown error" text for numbers it does not know; that counts as
    // no text, and the caller's string stays as it was.
    if (!message || strncmp(message, "Unknown error", 13) == 0) return false;
    text = message;
    return true;
}

std::string HostExecutablePath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating zero, so the length it returned bounds the string.
    return std::string(path, static_cast<std::size_t>(n));
}

void LocalTimeText(char* out, std::size_t size) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    tm parts;
    localtime_r(&tv.tv_sec, &parts);
    snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d.%03d", parts.tm_year + 1900, parts.tm_mon + 1,
             parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

char PathSeparator() { return '/'; }

void DebugOutput(const char* line) {
    // stderr is unbuffered: hold it so that lines of two threads never mix.
    flockfile(stderr);
    fputs(line, stderr);
    fputc('\n', stderr);
    funlockfile(stderr);
}

void FatalExit(const char* text, const char* caption) {
    fprintf(stderr, "%s: %s\n", caption, text);
    fflush(stderr);
    // _exit runs no exit handlers or static destructors, so other threads cannot trip over objects
    // being torn down.
    _exit(1);
}

}  // namespace zel
