#include "tools/zelsim/spawn.h"

#include <winsock2.h>
#include <windows.h>

namespace zelsim {

namespace {
// Quoting that CommandLineToArgvW and the C runtime undo.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            out.append(backslashes * 2 + 1, '\\');
        else
            out.append(backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

struct Reader {
    HANDLE pipe;
    std::string* output;
};

DWORD WINAPI ReadAll(void* arg) {
    Reader* r = static_cast<Reader*>(arg);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(r->pipe, buf, sizeof(buf), &n, nullptr) && n > 0) r->output->append(buf, n);
    return 0;
}

std::string LastErrorText() {
    char* text = nullptr;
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
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        line += Quote(a);
    }
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (capture) {
        SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
        if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
            result.error = "pipe: " + LastErrorText();
            return result;
        }
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
    }
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    const BOOL ok = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    if (capture) CloseHandle(writeEnd);
    if (!ok) {
        result.error = argv[0] + ": " + LastErrorText();
        if (capture) CloseHandle(readEnd);
        return result;
    }
    result.started = true;
    CloseHandle(pi.hThread);
    Reader reader = {readEnd, &result.output};
    HANDLE readThread = capture ? CreateThread(nullptr, 0, ReadAll, &reader, 0, nullptr) : nullptr;
    if (WaitForSingleObject(pi.hProcess, timeoutMs ? timeoutMs : INFINITE) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 137);
        WaitForSingleObject(pi.hProcess, INFINITE);
        result.timedOut = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(pi.hProcess);
    if (readThread) {
        // A grandchild may hold the pipe open; give it a bounded while.
        if (WaitForSingleObject(readThread, timeoutMs ? timeoutMs : INFINITE) == WAIT_TIMEOUT)
            CancelSynchronousIo(readThread);
        WaitForSingleObject(readThread, INFINITE);
        CloseHandle(readThread);
    }
    if (readEnd) CloseHandle(readEnd);
    return result;
}

bool StartSocketLayer() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

}  // namespace zelsim
