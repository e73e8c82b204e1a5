/*
 * Runs a program with its output captured through two pipes, and starts it again when it died
 * before producing anything. Each attempt builds its own pipes, process and result, so nothing
 * from a failed attempt leaks into the next.
 */
#include "RunProgram.h"

#include <windows.h>

#include "tools/common/win32/ChildIo.h"

namespace zelpoll::test {

namespace {

// Windows reports this status as the exit code when a DLL fails to initialise; the cast makes it
// comparable with the int in the result.
constexpr int kDllInitFailed = static_cast<int>(0xC0000142);

ProgramResult RunOnce(const std::vector<std::string>& argv, uint32_t timeoutMs) {
    ProgramResult result;
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!zeltool::MakeChildPipe(outRead, outWrite) || !zeltool::MakeChildPipe(errRead, errWrite)) {
        result.error = "CreatePipe failed: " + std::to_string(GetLastError());
        for (HANDLE h : {outRead, outWrite, errRead, errWrite})
            if (h) CloseHandle(h);
        return result;
    }
    PROCESS_INFORMATION pi;
    const bool started = zeltool::StartChild(zeltool::CommandLine(argv), outWrite, errWrite, pi);
    // The readers see the end of a pipe only when every write handle is closed, the parent's
    // included.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        result.error = argv[0] + ": CreateProcess failed: " + std::to_string(GetLastError());
        CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }
    result.started = true;
    zeltool::PipeReader outReader(outRead, result.out), errReader(errRead, result.err);
    result.exitCode = zeltool::WaitChild(pi.hProcess, timeoutMs, 1, result.timedOut);
    // Both readers finish before their handles are closed and the result is returned.
    outReader.Finish();
    errReader.Finish();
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
        // Any output shows that the program got going, so that result stands even with this exit
        // code.
        if (result.exitCode != kDllInitFailed || !result.out.empty() || !result.err.empty()) break;
        Sleep(500);
    }
    return result;
}

}  // namespace zelpoll::test
