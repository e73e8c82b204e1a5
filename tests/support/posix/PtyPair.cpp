/*
 * Runs one socat child that joins two pseudo-terminals and makes a link to each in the object's
 * folder. Start() forks and executes it, then waits for both links; Stop() ends and reaps it and
 * clears the links, so that Start() can use the same names again. m_pid carries the state between
 * them: positive while there is a child to reap, -1 otherwise.
 */
#include "support/PtyPair.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/Eventually.h"

namespace zel::test {

namespace {

const char* SocatPath() {
    static const char* const kCandidates[] = {"/usr/bin/socat", "/usr/local/bin/socat", "/bin/socat"};
    for (const char* path : kCandidates)
        if (access(path, X_OK) == 0) return path;
    return nullptr;
}

bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself and does not follow it to the terminal.
    return lstat(path.c_str(), &st) == 0;
}

// Whether the child has ended; reaps it if so.
bool Ended(int pid) {
    int status = 0;
    // With WNOHANG the call gives 0 while the child runs. ECHILD means there is no such child left
    // to wait for, so asking again after the reaping call still says it has ended.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
}

}  // namespace

bool PtyPair::Available(std::string* reason) {
    if (SocatPath()) return true;
    if (reason) *reason = "socat not found (Debian: socat)";
    return false;
}

PtyPair::PtyPair() {
    char pattern[] = "/tmp/zXXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    m_dir = pattern;
    m_endA = m_dir + "/a";
    m_endB = m_dir + "/b";
    try {
        Start();
    } catch (...) {
        rmdir(m_dir.c_str());
        throw;
    }
}

PtyPair::~PtyPair() {
    // socat has to end before the folder is emptied, and rmdir removes only an empty folder, so
    // the log goes first too.
    Stop();
    unlink(m_endA.c_str());
    unlink(m_endB.c_str());
    unlink((m_dir + "/socat.log").c_str());
    rmdir(m_dir.c_str());
}

void PtyPair::Start() {
    if (m_pid > 0) return;
    const char* socat = SocatPath();
    if (!socat) throw std::runtime_error("socat not found");
    const std::string a = "PTY,raw,echo=0,link=" + m_endA;
    const std::string b = "PTY,raw,echo=0,link=" + m_endB;
    const std::string log = m_dir + "/socat.log";
    // Made before the fork: between fork and exec only async-signal-safe calls.
    std::vector<char*> argv = {const_cast<char*>(socat), const_cast<char*>(a.c_str()), const_cast<char*>(b.c_str()),
                               nullptr};
    // O_APPEND keeps the messages of earlier pairs of this object. O_CLOEXEC closes this
    // descriptor at an exec, while the copy that dup2 makes as descriptor 2 stays open for socat.
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid < 0) {
        if (logFd >= 0) close(logFd);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        if (logFd >= 0) dup2(logFd, 2);
        // Descriptors of the test (ports, other lines) are not socat's to hold open.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied from the test process.
        _exit(127);
    }
    if (logFd >= 0) close(logFd);
    m_pid = pid;
    // The wait also ends when the child does, so a socat that fails at once does not use up the
    // whole time. That is why the links are checked again below.
    const bool up = Eventually([&] { return (Exists(m_endA) && Exists(m_endB)) || Ended(m_pid); }, 15000, 5);
    if (!up || !Exists(m_endA) || !Exists(m_endB)) {
        // Once reaped, the number may belong to another process. With -1, Stop() returns without
        // sending it a signal.
        if (Ended(m_pid)) m_pid = -1;  // reaped already
        Stop();
        throw std::runtime_error("socat did not make " + m_endA + " and " + m_endB);
    }
}

void PtyPair::Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    if (!Eventually([&] { return Ended(m_pid); }, 5000, 2)) {
        kill(m_pid, SIGKILL);
        // SIGKILL cannot be caught or ignored, so this waits without a limit, and it reaps the
        // child.
        waitpid(m_pid, nullptr, 0);
    }
    m_pid = -1;
    // socat removes its links as it ends; one killed does not.
    unlink(m_endA.c_str());
    unlink(m_endB.c_str());
}

}  // namespace zel::test
