// Running a child process with its output piped back, as zelsim's --run and
// the programs' tests do.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace zeltool {

// argv as one command line that CommandLineToArgvW and the C runtime split
// back into the same arguments.
std::string CommandLine(const std::vector<std::string>& argv);

// A pipe for a child's output: the child inherits the write end, not the
// read end.
bool MakeChildPipe(HANDLE& readEnd, HANDLE& writeEnd);

// Starts the command line with its standard output and error going to
// stdOut and stdErr, or to ours when both are null; the child inherits the
// handles marked so.
bool StartChild(std::string line, HANDLE stdOut, HANDLE stdErr, PROCESS_INFORMATION& pi);

// Waits for the child to end, killing it with killCode once timeoutMs have
// gone (0 waits without limit); its exit code.
int WaitChild(HANDLE process, DWORD timeoutMs, UINT killCode, bool& timedOut);

// Appends what comes through a pipe to a string, on a thread of its own,
// until the pipe's write ends are all closed.
class PipeReader {
public:
    PipeReader(HANDLE pipe, std::string& sink);
    ~PipeReader();
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    // Waits for the end of the pipe, but no longer than waitMs: a grandchild
    // may hold the pipe open, and its read is then cancelled.
    void Finish(DWORD waitMs = INFINITE);

private:
    static DWORD WINAPI Run(void* self);

    HANDLE m_pipe;
    std::string& m_sink;
    HANDLE m_thread;
};

}  // namespace zeltool
