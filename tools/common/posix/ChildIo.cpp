/*
 * Supplies a clock for time limits that changes of the system time do not disturb, and one integer
 * for either way a process ends.
 */
#include "tools/common/posix/ChildIo.h"

#include <sys/wait.h>
#include <time.h>

namespace zeltool {

uint64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace zeltool
