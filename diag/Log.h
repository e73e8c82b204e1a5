// Diagnostics: every line carries its module's source-file name, the line
// number, the category "root" and at most 500 characters of text.
#pragma once

namespace zel {

constexpr int kLogMaxText = 500;
constexpr const char kLogCategory[] = "root";

class ILogSink {
public:
    virtual void Write(const char* module, int line, const char* category, const char* text) = 0;

protected:
    ~ILogSink() = default;
};

// Replaces the sink; null restores the default (stderr on POSIX,
// OutputDebugStringA on Windows). The caller keeps the sink alive until it
// has been replaced.
void LogSetSink(ILogSink* sink);

// Safe from any number of threads.
void LogWrite(const char* module, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace zel

// A module defines ZEL_LOG_MODULE (for example ".\\DZParse.cpp") before use.
#define ZEL_LOG(...) ::zel::LogWrite(ZEL_LOG_MODULE, __LINE__, __VA_ARGS__)
