// What the library needs of its host process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zel {

// The system's message text for an error code; false when it has none.
bool SystemErrorText(uint32_t code, std::string& text);

// Full path of the host's executable; empty if unknown.
std::string HostExecutablePath();

// Directory separator of the platform's paths.
char PathSeparator();

// Local time as "YYYY-MM-DD HH:MM:SS.mmm".
void LocalTimeText(char* out, std::size_t size);

// One diagnostic line to the platform's debug channel.
void DebugOutput(const char* line);

// Shows text (a message box on Windows, stderr elsewhere) and ends the
// process with exit code 1.
[[noreturn]] void FatalExit(const char* text, const char* caption);

}  // namespace zel
