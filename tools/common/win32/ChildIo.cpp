/*
 * Runs a child process and collects its output: CommandLine() builds the text StartChild()
 * launches, MakeChildPipe() supplies the handle the child writes to, and a PipeReader drains the
 * other end while WaitChild() waits. The caller has to close its own copy of the write end after
 * the start, or the reader sees no end of the pipe.
 */
#include "tools/common/win32/ChildIo.h"

namespace zeltool {

namespace {
std::string Quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: one backslash and a quote become three
        // backslashes and the quote, while the one in C:\x stays single.
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // The closing quote follows, so trailing backslashes are doubled to keep them from escaping
    // it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}
}  // namespace

std::string CommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        line += Quote(a);
    }
    return line;
}

bool MakeChildPipe(HANDLE& readEnd, HANDLE& writeEnd) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return false;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    return true;
}

bool StartChild(std::string line, HANDLE stdOut, HANDLE stdErr, PROCESS_INFORMATION& pi) {
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof(si));
    si.cb = sizeof(si);
    if (stdOut || stdErr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = stdOut;
        si.hStdError = stdErr;
    }
    ZeroMemory(&pi, sizeof(pi));
    return CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != FALSE;
}

int WaitChild(HANDLE process, DWORD timeoutMs, UINT killCode, bool& timedOut) {
    timedOut = false;
    if (WaitForSingleObject(process, timeoutMs ? timeoutMs : INFINITE) == WAIT_TIMEOUT) {
        TerminateProcess(process, killCode);
        // TerminateProcess only starts the end; the exit code is final after this wait.
        WaitForSingleObject(process, INFINITE);
        timedOut = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

PipeReader::PipeReader(HANDLE pipe, std::string& sink)
    : m_pipe(pipe), m_sink(sink), m_thread(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}

PipeReader::~PipeReader() { Finish(); }

void PipeReader::Finish(DWORD waitMs) {
    if (!m_thread) return;
    if (WaitForSingleObject(m_thread, waitMs) == WAIT_TIMEOUT) CancelSynchronousIo(m_thread);
    // The sink may be read only after this wait, as the thread appends to it without a lock.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
}

DWORD WINAPI PipeReader::Run(void* self) {
    PipeReader* reader = static_cast<PipeReader*>(self);
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(reader->m_pipe, buf, sizeof(buf), &n, nullptr) && n > 0) reader->m_sink.append(buf, n);
    return 0;
}

}  // namespace zeltool
