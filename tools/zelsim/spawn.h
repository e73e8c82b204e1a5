// What the zelsim program needs of its operating system: a child process
// to run and wait for, and the socket layer started.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelsim {

struct ChildResult {
    bool started = false;
    bool timedOut = false;  // killed after the time-out
    int exitCode = -1;      // 128 + signal when a signal ended it
    std::string output;     // stdout and stderr together, when captured
    std::string error;      // why it did not start
};

// Runs argv[0] (looked up on PATH) with the other arguments and waits for
// it. With capture its stdout and stderr are collected, else it shares ours.
// timeoutMs 0 waits without limit.
ChildResult RunChild(const std::vector<std::string>& argv, bool capture, uint32_t timeoutMs);

// Starts the socket layer where the platform wants the program to do so.
bool StartSocketLayer();

}  // namespace zelsim
