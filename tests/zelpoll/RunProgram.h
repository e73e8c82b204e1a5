// Runs a program as a user does from a shell, with its standard output and
// standard error kept apart.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelpoll::test {

struct ProgramResult {
    bool started = false;
    bool timedOut = false;  // killed after the time-out
    int exitCode = -1;      // 128 + signal when a signal ended it
    std::string out;
    std::string err;
    std::string error;  // why it did not start
};

ProgramResult RunProgram(const std::vector<std::string>& argv, uint32_t timeoutMs);

}  // namespace zelpoll::test
