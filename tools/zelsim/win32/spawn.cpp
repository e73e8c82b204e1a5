/*
 * Starts a child program and waits for it, collecting its output through a pipe when asked, and
 * starts Winsock. The reader is set up before the wait, since a child facing a full pipe would
 * block and not end. It is given result.output to fill, so it has to finish before the result is
 * returned.
 */
#include "tools/zelsim/spawn.h"

#include <winsock2.h>
#include <windows.h>

#include <optional>

#include "tools/common/win32/ChildIo.h"

namespace zelsim {

namespace {
std::string LastErrorText() {
    char* text = nullptr;
    // Taken before FormatMessageA, which can set a new code.
    const DWORD code = GetLastError();
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = text ? text : "error " + std::to_string(code);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
    return out;
}
}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, bool capture, uint32_t timeoutMs) {
    ChildResult result;
    if (argv.empty()) {
        result.error = "no command";
        return result;
    }
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (capture && !zeltool::MakeChildPipe(readEnd, writeEnd)) {
        result.error = "pipe: " + LastErrorText();
        return result;
    }
    PROCESS_INFORMATION pi;
    const bool ok = zeltool::StartChild(zeltool::CommandLine(argv), writeEnd, writeEnd, pi);
    // The child has its own handle; while ours stays open the output would have no end.
    if (capture) CloseHandle(writeEnd);
    if (!ok) {
        result.error = argv[0] + ": " + LastErrorText();
        if (capture) CloseHandle(readEnd);
        return result;
    }
    result.started = true;
    CloseHandle(pi.hThread);
    std::optional<zeltool::PipeReader> reader;
    if (capture) reader.emplace(readEnd, result.output);
    // 137 is 128 + 9, the form ChildResult uses for a child ended by SIGKILL.
    result.exitCode = zeltool::WaitChild(pi.hProcess, timeoutMs, 137, result.timedOut);
    CloseHandle(pi.hProcess);
    // A grandchild may hold the pipe open; give it a bounded while.
    if (reader) reader->Finish(timeoutMs ? timeoutMs : INFINITE);
    if (readEnd) CloseHandle(readEnd);
    return result;
}

bool StartSocketLayer() {
    WSADATA data;
    // WSAStartup returns 0 on success.
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

}  // namespace zelsim
