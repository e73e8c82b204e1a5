/*
 * Runs a program to its end and returns its exit code and everything it wrote to standard output
 * and standard error, each collected separately. One poll loop drains both pipes, so a child that
 * fills one of them cannot block while the parent waits on the other. The child is reaped only
 * after both pipes have closed.
 */
#include "RunProgram.h"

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

namespace zelpoll::test {

using zeltool::NowMs;

ProgramResult RunProgram(const std::vector<std::string>& argv, uint32_t timeoutMs) {
    ProgramResult result;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) close(fd);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so the child keeps descriptors 1 and 2
    // while the original pipe ends close at exec.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, read never reports end of file and the loop below cannot
    // finish.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        result.error = argv[0] + ": " + strerror(rc);
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    result.started = true;

    const uint64_t start = NowMs();
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        // Waking every 100 ms lets the time limit be checked while the child is silent: a limit of
        // 250 is noticed at about 300 ms. A limit of 0 means none.
        if (poll(fds, 2, 100) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[4096];
                const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    // poll ignores a negative descriptor, so the other stream can go on alone.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        if (!killed && timeoutMs && NowMs() - start > timeoutMs) {
            kill(pid, SIGKILL);
            killed = true;
            result.timedOut = true;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = zeltool::ExitCodeOf(status);
    return result;
}

}  // namespace zelpoll::test
