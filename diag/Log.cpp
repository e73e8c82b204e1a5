/*
 * Formats each message into a buffer on the caller's stack and hands it to the current sink, held
 * in an atomic pointer so that threads can log while it is replaced.
 */
#include "diag/Log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/process.h"
#include "platform/thread.h"

namespace zel {

namespace {

class DefaultSink final : public ILogSink {
public:
    void Write(const char* module, int line, const char* category, const char* text) override {
        char stamp[32];
        LocalTimeText(stamp, sizeof(stamp));
        // The extra 256 bytes hold the prefix; a longer line is cut.
        char out[kLogMaxText + 256];
        std::snprintf(out, sizeof(out), "%s [%u] %s:%d %s %s", stamp, CurrentThreadId(), module, line, category,
                      text);
        DebugOutput(out);
    }
};

DefaultSink g_defaultSink;
std::atomic<ILogSink*> g_sink{&g_defaultSink};

}  // namespace

// Null never gets stored, so LogWrite calls the sink unchecked.
void LogSetSink(ILogSink* sink) { g_sink.store(sink ? sink : &g_defaultSink); }

void LogWrite(const char* module, int line, const char* format, ...) {
    char text[kLogMaxText + 1];
    va_list args;
    va_start(args, format);
    // Cuts the text at kLogMaxText characters.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_sink.load()->Write(module, line, kLogCategory, text);
}

}  // namespace zel
