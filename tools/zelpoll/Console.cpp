/*
 * Formats and writes the program's text: results to stdout; errors, notes and the trace to stderr.
 * The writers share one process-wide lock and flush before they release it, so lines from several
 * threads do not mix. WriteErr() and TimeStamp() take no lock themselves and rely on a caller that
 * holds it. LibraryLog() goes to the trace while tracing, else to stderr unless quiet or closing.
 */
#include "tools/zelpoll/Console.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace zelpoll {

namespace {
std::mutex& OutputLock() {
    static std::mutex* lock = new std::mutex;  // receive threads may log at exit
    return *lock;
}
}  // namespace

std::string Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) return std::string();
    // vsnprintf returns the full length without the terminator: 1023 characters still fit the
    // buffer, 1024 take the second pass.
    if (static_cast<std::size_t>(n) < sizeof(buffer)) return std::string(buffer, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    // The first pass has used up args, so the list is started afresh.
    va_start(args, format);
    std::vsnprintf(&out[0], out.size(), format, args);
    va_end(args);
    // Cuts off the extra byte that held the terminator.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string TimeStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const long ms = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    char text[32] = "??:??:??";
    {
        // std::localtime shares one buffer; the output lock is held by every caller.
        if (const std::tm* local = std::localtime(&seconds)) std::strftime(text, sizeof(text), "%H:%M:%S", local);
    }
    return Format("%s.%03ld", text, ms);
}

std::string HexDump(const std::uint8_t* data, std::size_t size, const std::string& indent) {
    std::string out;
    for (std::size_t row = 0; row < size; row += 16) {
        out += indent + Format("%04lx  ", static_cast<unsigned long>(row));
        std::string text;
        // Runs to 16 even in a short last row, so that the text column stays aligned: 18 bytes
        // give a second row of two bytes and fourteen blanks.
        for (std::size_t i = 0; i < 16; ++i) {
            if (row + i < size) {
                const std::uint8_t b = data[row + i];
                out += Format("%02x ", b);
                text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
            } else {
                out += "   ";
            }
            if (i == 7) out += ' ';
        }
        out += " |" + text + "|\n";
    }
    return out;
}

Console& Console::Get() {
    // Not destroyed at exit, so a thread that still logs then finds a live object.
    static Console* console = new Console;
    return *console;
}

void Console::Out(const std::string& line) {
    std::lock_guard<std::mutex> guard(OutputLock());
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void Console::WriteErr(const std::string& text) {
    std::fflush(stdout);  // keeps the two streams in order on a terminal
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void Console::Error(const std::string& text) {
    std::lock_guard<std::mutex> guard(OutputLock());
    WriteErr("zelpoll: " + text + "\n");
}

void Console::Note(const std::string& text) {
    if (m_quiet) return;
    std::lock_guard<std::mutex> guard(OutputLock());
    WriteErr("zelpoll: note: " + text + "\n");
}

void Console::Trace(const std::string& text) {
    if (!m_tracing) return;
    std::lock_guard<std::mutex> guard(OutputLock());
    WriteErr(TimeStamp() + " " + text + "\n");
}

void Console::TraceBytes(bool toGateway, const std::uint8_t* data, std::size_t size) {
    if (!m_tracing) return;
    std::lock_guard<std::mutex> guard(OutputLock());
    WriteErr(TimeStamp() + Format(toGateway ? " -> gateway %lu bytes\n" : " <- gateway %lu bytes\n", static_cast<unsigned long>(size)) +
             HexDump(data, size, "    "));
}

void Console::LibraryLog(const char* module, int line, const char* category, const char* text) {
    const std::string where = Format("%s:%d %s", module ? module : "?", line, category ? category : "?");
    if (m_tracing) {
        // Trace() takes the output lock itself and std::mutex is not recursive, so the lock must
        // not be held here.
        Trace("log   " + where + ": " + (text ? text : ""));
    } else if (!m_quiet && !m_closing) {
        std::lock_guard<std::mutex> guard(OutputLock());
        WriteErr("zelpoll: library: " + std::string(text ? text : "") + " (" + where + ")\n");
    }
}

void Console::Flush() {
    std::lock_guard<std::mutex> guard(OutputLock());
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace zelpoll
