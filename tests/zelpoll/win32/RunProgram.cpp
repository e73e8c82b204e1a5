#include "RunProgram.h"

#include <windows.h>

namespace zelpoll::test {

namespace {
// Quoting that the C runtime of the child undoes.
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

struct Reader {
    HANDLE pipe;
    std::string* sink;
};

DWORD WINAPI ReadAll(void* arg) {
    Reader* r = static_cast<Reader*>(arg);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(r->pipe, buf, sizeof(buf), &n, nullptr) && n > 0) r->sink->append(buf, n);
    return 0;
}

constexpr int kDllInitFailed = static_cast<int>(0xC0000142);

bool MakePipe(HANDLE& readEnd, HANDLE& writeEnd) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

ProgramResult RunOnce(const std::vector<std::string>& argv, uint32_t timeoutMs) {
    ProgramResult result;
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + Quote(a);

    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!MakePipe(outRead, outWrite) || !MakePipe(errRead, errWrite)) {
        result.error = "CreatePipe failed: " + std::to_string(GetLastError());
        for (HANDLE h : {outRead, outWrite, errRead, errWrite})
            if (h) CloseHandle(h);
        return result;
    }
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof(pi));
    const BOOL started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        result.error = argv[0] + ": CreateProcess failed: " + std::to_string(GetLastError());
        CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }
    result.started = true;
    Reader readers[2] = {{outRead, &result.out}, {errRead, &result.err}};
    HANDLE threads[2] = {CreateThread(nullptr, 0, ReadAll, &readers[0], 0, nullptr),
                         CreateThread(nullptr, 0, ReadAll, &readers[1], 0, nullptr)};
    if (WaitForSingleObject(pi.hProcess, timeoutMs ? timeoutMs : INFINITE) == WAIT_TIMEOUT) {
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        result.timedOut = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    for (HANDLE t : threads) {
        if (!t) continue;
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, uint32_t timeoutMs) {
    // A process that Wine starts while its desktop is still coming up can
    // fail in its DLL initialisation, before main runs: start it again.
    ProgramResult result;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = RunOnce(argv, timeoutMs);
        if (result.exitCode != kDllInitFailed || !result.out.empty() || !result.err.empty()) break;
        Sleep(500);
    }
    return result;
}

}  // namespace zelpoll::test
