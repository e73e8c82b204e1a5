// zelpoll's output: values on stdout; messages, library log lines and the
// trace on stderr. The library's receive threads and the relay write here
// too, so every line goes out whole and in order.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelpoll {

std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Local wall-clock time as HH:MM:SS.mmm.
std::string TimeStamp();

// hexdump -C style: offset, 16 bytes in hex, the printable text; each line
// starts with indent and ends with a newline.
std::string HexDump(const std::uint8_t* data, std::size_t size, const std::string& indent);

class Console {
public:
    static Console& Get();

    void SetTracing(bool tracing) { m_tracing = tracing; }
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    bool Tracing() const { return m_tracing; }
    // While zelpoll closes the channel itself, the library's report of the
    // ended connection is expected and shown only in the trace.
    void SetClosing(bool closing) { m_closing = closing; }

    void Out(const std::string& line);    // one line to stdout
    void Error(const std::string& text);  // "zelpoll: text" to stderr
    void Note(const std::string& text);   // "zelpoll: note: text", unless quiet
    // A time-stamped trace line (only while tracing), and bytes on the wire.
    void Trace(const std::string& text);
    void TraceBytes(bool toGateway, const std::uint8_t* data, std::size_t size);
    // A line of the library's log.
    void LibraryLog(const char* module, int line, const char* category, const char* text);
    void Flush();

private:
    Console() = default;
    void WriteErr(const std::string& text);

    bool m_tracing = false;
    bool m_quiet = false;
    std::atomic<bool> m_closing{false};
};

}  // namespace zelpoll
