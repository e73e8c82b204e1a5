// Running a child process and waiting for it, as zelsim's --run and the
// programs' tests do.
#pragma once
#include <cstdint>

namespace zeltool {

// Milliseconds of a monotonic clock.
uint64_t NowMs();

// The exit code of a waitpid status: 128 + the signal when one ended the
// process, -1 when it has not ended.
int ExitCodeOf(int status);

}  // namespace zeltool
