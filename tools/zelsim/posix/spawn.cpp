/*
 * Starts a child program and waits for it, reading its stdout and stderr through one pipe when
 * asked. One loop does both jobs, polling the pipe and asking for the child's status in turn, so
 * that a child with much to say does not block on a full pipe. It ends once the child is reaped
 * and the pipe is closed or given up.
 */
#include "tools/zelsim/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/common/posix/ChildIo.h"

extern char** environ;

namespace zelsim {

using zeltool::ExitCodeOf;
using zeltool::NowMs;

ChildResult RunChild(const std::vector<std::string>& argv, bool capture, uint32_t timeoutMs) {
    ChildResult result;
    if (argv.empty()) {
        result.error = "no command";
        return result;
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            result.error = std::string("pipe: ") + strerror(errno);
            posix_spawn_file_actions_destroy(&actions);
            return result;
        }
        // The copies made by dup2 lose the close-on-exec flag, so the child keeps 1 and 2 but
        // neither pipe end.
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While our copy of the write end is open, read would not report the end of the output.
    if (capture) close(pipeFds[1]);
    if (rc != 0) {
        // posix_spawnp returns its error instead of setting errno.
        result.error = argv[0] + ": " + strerror(rc);
        if (capture) close(pipeFds[0]);
        return result;
    }
    result.started = true;

    const uint64_t start = NowMs();
    int status = 0;
    bool reaped = false;
    bool pipeOpen = capture;
    while (!reaped || pipeOpen) {
        if (pipeOpen) {
            pollfd p = {pipeFds[0], POLLIN, 0};
            // The 50 ms limit brings the loop round to waitpid and the time-out even when the
            // child is silent.
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                const ssize_t n = read(pipeFds[0], buf, sizeof(buf));
                if (n > 0)
                    result.output.append(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    pipeOpen = false;
            }
        } else {
            usleep(10000);
        }
        if (!reaped && waitpid(pid, &status, WNOHANG) == pid) reaped = true;
        if (!reaped && timeoutMs && NowMs() - start > timeoutMs) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, so no zombie stays behind.
            waitpid(pid, &status, 0);
            reaped = true;
            result.timedOut = true;
        }
        // A grandchild may hold the pipe open; do not wait for it forever.
        if (reaped && pipeOpen && timeoutMs && NowMs() - start > timeoutMs) pipeOpen = false;
    }
    if (capture) close(pipeFds[0]);
    result.exitCode = ExitCodeOf(status);
    return result;
}

bool StartSocketLayer() { return true; }

}  // namespace zelsim
