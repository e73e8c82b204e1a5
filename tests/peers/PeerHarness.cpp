/*
 * Runs real Modbus peers as child processes for the tests: RTU slaves on pseudo-terminals, reached
 * directly or through a socat TCP gateway, and pymodbus and libmodbus servers. A Start function
 * makes a private work directory, launches the programs through Process, waits until they report
 * ready, and hands back an object that owns them. Errors travel as std::runtime_error, with the
 * peers' logs added while the directory still exists. On destruction the State objects stop their
 * programs first and remove the directory last. The frame helpers at the end build requests by
 * hand, so that a server's registers can be read without the library under test.
 */
#include "PeerHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/Eventually.h"
#include "support/PtyPair.h"

namespace zel::peers {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Upper limit for one start-up wait. It only delays a failing start, since the waits end as soon
// as the peer is ready.
const Millis kStartTimeout(15000);

// The one way errors leave this code. Being noreturn, it can end a branch of a function that must
// return a value.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what);
}

// Reads errno, so it has to be called before a clean-up call such as close() can overwrite it.
std::string ErrnoText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Never negative: poll() takes a negative time-out as "wait for ever", so a deadline that has
// passed must give 0.
int RemainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// socat forks a child per connection; when socat goes, the child must come
// back to us to be reaped rather than linger as a zombie.
void BecomeSubreaper()
{
    // The static makes this happen once per process, however many peers start. SIGPIPE is ignored
    // so that writing to a peer that has gone returns an error instead of ending the test program.
    static const bool done = [] {
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened gives empty text, not an error, so collecting logs cannot hide
    // the failure being reported.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Joins the .log files of a work directory under their names, in whatever order the directory
// lists them. With the error_code, a directory that cannot be opened yields empty text instead of
// an exception.
std::string LogsOf(const fs::path& dir)
{
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().extension() != ".log")
            continue;
        all += "---- " + entry.path().filename().string() + "\n" + ReadFile(entry.path());
    }
    return all;
}

fs::path MakeWorkDir()
{
    // mkdtemp replaces the six X in place, so the pattern must be a writable string and afterwards
    // holds the real path.
    std::string pattern = (fs::temp_directory_path() / "zel-peers-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        Fail(ErrnoText("mkdtemp"));
    return pattern;
}

// Called from the State destructors. An empty path means that the directory was never made. The
// logs are printed only if the running test has failed, and before the files go; errors of the
// removal are dropped because a destructor must not throw.
void RemoveWorkDir(const fs::path& dir)
{
    if (dir.empty())
        return;
    if (::testing::Test::HasFailure())
        std::fprintf(stderr, "peer logs from %s:\n%s", dir.c_str(), LogsOf(dir).c_str());
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// The gateway's port, bound (never listening) for as long as the line lives:
// socat binds it too (both with SO_REUSEADDR), a connect while socat is down
// is refused, and the system hands the port to no other socket. Released, it
// could become the own end of some client on this machine (clients bind to
// a port the system picks): socat's next bind would fail, or the host would
// reach itself.
int HoldPort(uint16_t& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail(ErrnoText("socket"));
    const int on = 1;
    // The port stays 0 in the zeroed address, so bind lets the system choose one and getsockname
    // reads the choice back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // The text is taken before close(), which may change errno.
        const std::string error = ErrnoText("bind");
        close(fd);
        Fail(error);
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Listening on 127.0.0.1:port, judged from /proc/net/tcp: a probe connection
// would itself make socat open the line.
bool Listening(uint16_t port)
{
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    // Skips the line of column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN. The socket from HoldPort is bound to the same port but does not
        // listen, so it cannot be mistaken for the gateway.
        if (local == want && state == "0A")
            return true;
    }
    return false;
}

std::string Join(const std::vector<uint16_t>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? "," : "") + std::to_string(values[i]);
    return text;
}

// Adds one option per block: a block at 0 with the values 10 and 20 becomes "--holding" "0=10,20".
// No blocks add no arguments.
void AddBlocks(std::vector<std::string>& argv, const char* option, const RegisterBlocks& blocks)
{
    for (const auto& [start, values] : blocks) {
        argv.push_back(option);
        argv.push_back(std::to_string(start) + "=" + Join(values));
    }
}

// The device's blocks, as the TCP servers take them.
void AddMaps(std::vector<std::string>& argv, const Device& device)
{
    AddBlocks(argv, "--holding", device.holding);
    AddBlocks(argv, "--input", device.input);
    AddBlocks(argv, "--coils", device.coils);
}

// "--unit ID" and the device's blocks.
void AddUnit(std::vector<std::string>& argv, const Device& device)
{
    // The unit has to come before its blocks, since blocks ahead of the first --unit have another
    // meaning to the TCP server.
    argv.push_back("--unit");
    argv.push_back(std::to_string(device.address));
    AddMaps(argv, device);
}

// Splits at any run of white space; an empty line gives no words, which the callers' size checks
// then reject.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A register of an rtu_slave --dump file ("number value" lines).
std::optional<uint16_t> ReadDump(const fs::path& dump, uint16_t reg)
{
    // A dump that does not exist yet, or has no line for the register, gives nullopt, so a caller
    // can simply ask again later.
    std::ifstream in(dump);
    unsigned number = 0, value = 0;
    while (in >> number >> value)
        if (number == reg)
            return static_cast<uint16_t>(value);
    return std::nullopt;
}

// Drops whatever waits on a terminal, so that a reply that was on its way
// when the gateway went down does not greet the next connection.
void FlushTerminal(const std::string& path)
{
    // O_NOCTTY keeps the terminal from becoming ours, and O_NONBLOCK keeps open() from waiting for
    // a carrier. The flush is a best effort: a terminal that cannot be opened is left as it is.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    tcflush(fd, TCIOFLUSH);
    close(fd);
}

// Until ready holds; fails when the owner ends first or the deadline passes.
void WaitWhileRunning(const std::function<bool()>& ready, Process& owner, Clock::time_point deadline,
                      const std::string& what)
{
    // The wait also ends when the owner does, so that a program that dies at once is reported at
    // once and not after the full time-out.
    test::Eventually([&] { return ready() || !owner.Running(); }, static_cast<uint32_t>(RemainingMs(deadline)), 10);
    // Asked again because the wait may have ended for either reason; if the condition holds, it
    // counts even when the owner has ended.
    if (ready())
        return;
    Fail(owner.Running() ? "time-out before " + what : owner.Name() + " ended before " + what);
}

// socat creates its link once the terminal is there. exists() follows links, so a link to a
// missing terminal does not count.
void WaitForPath(const fs::path& path, Process& owner, Clock::time_point deadline)
{
    WaitWhileRunning([&] { return fs::exists(path); }, owner, deadline, "creating " + path.string());
}

// Starts a server that prints "READY <port>"; its port.
uint16_t LaunchServer(Process& server, const std::vector<std::string>& argv, const fs::path& dir,
                      const char* logName)
{
    try {
        // The assignment moves the new process into the caller's State, so its destructor stops
        // the server if a later step here throws.
        server = Process(argv, (dir / logName).string());
        auto words = Words(server.ReadLine(kStartTimeout));
        if (words.size() != 2 || words[0] != "READY")
            Fail(server.Name() + ": unexpected ready line");
        // stoi throws for a second word that is no number, and the handler below reports that like
        // the other failures.
        return static_cast<uint16_t>(std::stoi(words[1]));
    } catch (const std::exception& error) {
        // Thrown anew with the logs in the message, because the work directory is removed when the
        // exception leaves the caller.
        Fail(std::string(error.what()) + "\n" + LogsOf(dir));
    }
}

}  // namespace

// ---------------------------------------------------------------- Process

Process::Process(const std::vector<std::string>& argv, const std::string& logPath)
    : m_name(fs::path(argv.at(argv.size() > 1 && argv[0].find("python") != std::string::npos ? 1 : 0))
                 .filename()
                 .string())
{
    // Must come before the fork, so that a grandchild orphaned early already falls to this
    // process.
    BecomeSubreaper();
    // in is the child's standard input and out its standard output. The parent keeps the write end
    // of in open, so the child does not meet an end of file on its input while it runs.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        Fail(ErrnoText("pipe"));
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        Fail(ErrnoText("pipe"));
    }
    // Appending lets a gateway or slave that is started again under the same log name add to the
    // earlier text instead of erasing it.
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        Fail(ErrnoText("open " + logPath));
    }
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls, as other threads may hold locks.
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the exec, and the list must end
    // with a null pointer. The cast is needed because execv takes non-const pointers.
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Remembered before the fork, so that the child can tell whether its parent is still the same.
    const pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]), close(log);
        Fail(ErrnoText("fork"));
    }
    if (pid == 0) {
        // The child leads its own process group, named by its pid, so that Stop can reach whatever
        // it forks as well. The parent makes the same call: whichever runs first, the group exists
        // before either goes on.
        setpgid(0, 0);
        // Linux sends this signal when the thread that forked ends, not just the whole process, so
        // a peer must be started on a thread that outlives its use.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before the prctl above, its death signal will not come any more; the
        // changed parent pid shows this, and the child leaves by itself.
        if (getppid() != parent)
            _exit(127);
        // The copies made by dup2 lack the close-on-exec flag, so they survive the exec while the
        // original pipe ends do not.
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(log, 2);
        // Sockets of the library under test are not the peer's to hold open.
        close_range(3, ~0U, 0);
        // An ignored signal stays ignored across exec, so the SIG_IGN from BecomeSubreaper would
        // otherwise pass to the peer.
        signal(SIGPIPE, SIG_DFL);
        execv(args[0], args.data());
        // Reached only when execv failed. The text goes to the log, and _exit avoids running the
        // test program's exit handlers in the child; ReadLine then sees the output end.
        const char msg[] = "exec failed\n";
        ssize_t ignored = write(2, msg, sizeof msg - 1);
        (void)ignored;
        _exit(127);
    }
    // Fails without harm when the child has already called exec, since it has set its own group by
    // then.
    setpgid(pid, pid);
    // The parent must drop its copy of the child's write end, or read() would not report the end
    // of the output when the child dies.
    close(in[0]);
    close(out[1]);
    close(log);
    m_pid = pid;
    m_stdin = in[1];
    m_stdout = out[0];
}

Process::Process(Process&& other) noexcept
{
    *this = std::move(other);
}

// Ends the process held so far, then takes over the other's pid and pipes. Setting those to -1 in
// the source keeps its destructor from stopping the process that has moved. Assigning over a
// running gateway is therefore a restart.
Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        Stop();
        m_pid = other.m_pid;
        m_stdin = other.m_stdin;
        m_stdout = other.m_stdout;
        m_exited = other.m_exited;
        m_name = std::move(other.m_name);
        m_buffer = std::move(other.m_buffer);
        other.m_pid = -1;
        other.m_stdin = -1;
        other.m_stdout = -1;
    }
    return *this;
}

Process::~Process()
{
    Stop();
}

// Returns the next line without its newline and keeps what came after it: "READY 5020\nabc"
// returns "READY 5020" and leaves "abc" for the next call. The deadline is fixed at the start, so
// output that trickles in does not extend it.
std::string Process::ReadLine(Millis timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        if (m_stdout < 0)
            Fail(m_name + ": no output to read");
        pollfd fds{m_stdout, POLLIN, 0};
        // The remaining time is worked out anew in each round, also after a signal has interrupted
        // the wait.
        int ready = poll(&fds, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            Fail(m_name + ": time-out waiting for its ready line");
        char chunk[512];
        ssize_t n = read(m_stdout, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of the output, which means that no process holds the write end any more; a
        // read error is treated alike.
        if (n <= 0)
            Fail(m_name + " ended before it was ready");
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Asks without blocking, and reaps the child if it has ended. ECHILD means it was reaped
// elsewhere. Once the end is known it is remembered, as a reaped pid must not be waited for or
// signalled again.
bool Process::Running()
{
    if (m_pid <= 0 || m_exited)
        return false;
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid || (done < 0 && errno == ECHILD))
        m_exited = true;
    return !m_exited;
}

void Process::Signal(int sig)
{
    // Goes to the process itself, unlike the group signals in Stop, and does nothing once the end
    // has been noticed.
    if (m_pid > 0 && !m_exited)
        kill(m_pid, sig);
}

// Ends the whole group and returns when none of it is left, so that ports and terminals are free
// for the next start. Clearing m_pid at the start makes a second call return at once.
void Process::Stop()
{
    if (m_pid <= 0)
        return;
    const pid_t group = m_pid;
    m_pid = -1;
    // A negative pid addresses the group, which may still hold forked children after the leader
    // has gone.
    kill(-group, SIGTERM);
    // The group holds the child and whatever it forked; those come to us
    // as their parent ends (we are a subreaper), so waiting on the group
    // reaps them all.
    const auto deadline = Clock::now() + Millis(3000);
    bool killed = false;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(-group, &status, WNOHANG);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            break;  // ECHILD: nothing of the group is left
        // One member was reaped; look for the next straight away, without the pause below.
        if (done > 0)
            continue;
        // Members that outlast SIGTERM by three seconds get SIGKILL, once; the loop then goes on
        // until they too are reaped.
        if (!killed && Clock::now() >= deadline) {
            kill(-group, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(Millis(5));
    }
    if (m_stdin >= 0)
        close(m_stdin);
    if (m_stdout >= 0)
        close(m_stdout);
    m_stdin = m_stdout = -1;
    m_exited = true;
}

// ------------------------------------------------- RtuSlaveBehindGateway

struct RtuSlaveBehindGateway::State {
    fs::path dir;
    Options options;
    // The end of the line that the gateway opens. It is kept because StartGateway needs it again.
    std::string gatewayTty;
    uint16_t port = 0;
    int portHold = -1;  // see HoldPort
    Process line;
    std::vector<Process> slaves;
    Process gateway;

    // The order matters: the gateway goes first, as it uses both the port and the line, then the
    // hold on the port, then the slaves, then the line under them. The directory goes last, when
    // nothing writes logs to it any more.
    ~State()
    {
        gateway.Stop();
        if (portHold >= 0)
            close(portHold);
        for (auto& slave : slaves)
            slave.Stop();
        line.Stop();
        RemoveWorkDir(dir);
    }

    // Named by address, so that several slaves on one line keep separate dumps. Launch passes the
    // same path to the slave.
    fs::path DumpOf(int address) const
    {
        return dir / ("holding-" + std::to_string(address) + ".txt");
    }

    void LaunchGateway()
    {
        // reuseaddr lets socat bind the port that portHold keeps. fork makes it serve one
        // connection after another, max-children=1 not more than one at a time, as they would
        // share one serial line. -t 0.1 shortens the wait for the other direction after one side
        // has closed.
        gateway = Process({ZEL_PEERS_SOCAT, "-t", "0.1",
                           "TCP-LISTEN:" + std::to_string(port) +
                               ",bind=127.0.0.1,reuseaddr,fork,max-children=1",
                           "OPEN:" + gatewayTty + ",raw,echo=0"},
                          (dir / "gateway.log").string());
        WaitWhileRunning([&] { return Listening(port); }, gateway, Clock::now() + kStartTimeout,
                         "listening on port " + std::to_string(port));
    }
};

// The members below are defaulted here and not in the class, because unique_ptr needs the complete
// State to destroy it.
RtuSlaveBehindGateway::RtuSlaveBehindGateway(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RtuSlaveBehindGateway::RtuSlaveBehindGateway(RtuSlaveBehindGateway&&) noexcept = default;
RtuSlaveBehindGateway& RtuSlaveBehindGateway::operator=(RtuSlaveBehindGateway&&) noexcept = default;
RtuSlaveBehindGateway::~RtuSlaveBehindGateway() = default;

RtuSlaveBehindGateway RtuSlaveBehindGateway::Start(const Device& device, bool paced, int baud)
{
    Options options;
    options.devices = {device};
    options.paced = paced;
    options.baud = baud;
    return Start(options);
}

RtuSlaveBehindGateway RtuSlaveBehindGateway::Start(const Options& options)
{
    if (options.devices.empty())
        Fail("RtuSlaveBehindGateway needs a device");
    // Held by unique_ptr before anything starts, so that an exception from Launch still stops the
    // programs already running.
    auto state = std::make_unique<State>();
    state->options = options;
    state->dir = MakeWorkDir();
    try {
        Launch(*state);
    } catch (const std::exception& error) {
        // The message is built while state is alive; its destructor then removes the logs.
        Fail(std::string(error.what()) + "\n" + LogsOf(state->dir));
    }
    return RtuSlaveBehindGateway(std::move(state));
}

// Builds from the bottom up: the line, the slaves that open its device ends, then the gateway on
// the remaining end. Each step waits for readiness, because the next one opens what it created.
void RtuSlaveBehindGateway::Launch(State& state)
{
    const Options& options = state.options;
    // Shared by the waits for the terminal links and for the slaves, so several devices do not
    // each get the full time. The pacer and the gateway have their own limit.
    const auto deadline = Clock::now() + kStartTimeout;

    std::vector<std::string> deviceTtys;
    // A single unpaced device needs just a pair of terminals, which socat provides. Pacing, or
    // more than one device on the line, takes the pacer program; baud 0 is passed when only the
    // sharing is wanted.
    if (options.devices.size() == 1 && !options.paced) {
        const fs::path device = state.dir / "device.tty";
        const fs::path gateway = state.dir / "gateway.tty";
        state.line = Process({ZEL_PEERS_SOCAT, "PTY,raw,echo=0,link=" + device.string(),
                               "PTY,raw,echo=0,link=" + gateway.string()},
                              (state.dir / "line.log").string());
        WaitForPath(device, state.line, deadline);
        WaitForPath(gateway, state.line, deadline);
        deviceTtys.push_back(device.string());
        state.gatewayTty = gateway.string();
    } else {
        state.line = Process({ZEL_PEERS_SERIAL_PACER, "--baud",
                               std::to_string(options.paced ? options.baud : 0), "--ports",
                               std::to_string(options.devices.size())},
                              (state.dir / "line.log").string());
        auto words = Words(state.line.ReadLine(kStartTimeout));
        // The pacer answers READY, the gateway's terminal and one terminal per device: two devices
        // make four words, of which the last two go to the slaves in order.
        if (words.size() != options.devices.size() + 2 || words[0] != "READY")
            Fail("serial_pacer: unexpected ready line");
        state.gatewayTty = words[1];
        deviceTtys.assign(words.begin() + 2, words.end());
    }

    for (size_t i = 0; i < options.devices.size(); ++i) {
        const Device& device = options.devices[i];
        std::vector<std::string> argv = {ZEL_PEERS_RTU_SLAVE, "--device", deviceTtys[i],
                                         "--address", std::to_string(device.address),
                                         "--baud", std::to_string(options.baud),
                                         "--dump", state.DumpOf(device.address).string()};
        AddBlocks(argv, "--holding", device.holding);
        AddBlocks(argv, "--input", device.input);
        state.slaves.emplace_back(
            argv, (state.dir / ("slave-" + std::to_string(device.address) + ".log")).string());
        // Waiting here, before the gateway exists, ensures that the slaves are listening when the
        // first request can arrive.
        if (state.slaves.back().ReadLine(Millis(RemainingMs(deadline))) != "READY")
            Fail("rtu_slave: unexpected ready line");
    }

    // Taken once and kept while the gateway is stopped, so Port() stays valid across restarts.
    state.portHold = HoldPort(state.port);
    state.LaunchGateway();
}

uint16_t RtuSlaveBehindGateway::Port() const
{
    return m_state->port;
}

// The port remains bound but nobody listens, so connection attempts are refused until
// StartGateway.
void RtuSlaveBehindGateway::StopGateway()
{
    m_state->gateway.Stop();
}

void RtuSlaveBehindGateway::StartGateway()
{
    // Has to happen before the launch: once socat listens, a client could be handed the stale
    // bytes.
    FlushTerminal(m_state->gatewayTty);
    m_state->LaunchGateway();
}

void RtuSlaveBehindGateway::RestartGateway(Millis downtime)
{
    StopGateway();
    std::this_thread::sleep_for(downtime);
    StartGateway();
}

// The slave's own record of its registers, which shows whether a write arrived without asking the
// library. An address without a slave has no dump and gives nullopt.
std::optional<uint16_t> RtuSlaveBehindGateway::ReadHolding(int address, uint16_t reg) const
{
    return ReadDump(m_state->DumpOf(address), reg);
}

std::string RtuSlaveBehindGateway::Logs() const
{
    return LogsOf(m_state->dir);
}

// ------------------------------------------------------- RtuSlaveOnLine

struct RtuSlaveOnLine::State {
    fs::path dir;
    Device device;
    int baud = 9600;
    // Set for an unpaced line only; Unplug and Replug use that to tell the two kinds apart.
    std::unique_ptr<test::PtyPair> line;
    Process pacer;  // the line instead, when paced
    std::string hostTty;
    std::string deviceTty;
    Process slave;

    // The slave stops before the line it has open, and the directory goes after both, when the
    // logs are complete.
    ~State()
    {
        slave.Stop();
        pacer.Stop();
        line.reset();
        RemoveWorkDir(dir);
    }

    // Unpaced, the terminals live in this process and can be taken away and brought back. Paced, a
    // separate program carries the bytes at the given baud rate and names the host's end first,
    // then the device's.
    void LaunchLine(bool paced)
    {
        if (!paced) {
            line = std::make_unique<test::PtyPair>();
            hostTty = line->EndA();
            deviceTty = line->EndB();
            return;
        }
        pacer = Process({ZEL_PEERS_SERIAL_PACER, "--baud", std::to_string(baud), "--ports", "1"},
                        (dir / "line.log").string());
        auto words = Words(pacer.ReadLine(kStartTimeout));
        if (words.size() != 3 || words[0] != "READY")
            Fail("serial_pacer: unexpected ready line");
        hostTty = words[1];
        deviceTty = words[2];
    }

    fs::path Dump() const { return dir / ("holding-" + std::to_string(device.address) + ".txt"); }

    // Also used by Replug, which starts a new slave with the blocks of device as first given. It
    // needs deviceTty, so the line must be up.
    void LaunchSlave()
    {
        std::vector<std::string> argv = {ZEL_PEERS_RTU_SLAVE, "--device", deviceTty,
                                         "--address", std::to_string(device.address),
                                         "--baud", std::to_string(baud),
                                         "--dump", Dump().string()};
        AddBlocks(argv, "--holding", device.holding);
        AddBlocks(argv, "--input", device.input);
        slave = Process(argv, (dir / "slave.log").string());
        if (slave.ReadLine(kStartTimeout) != "READY")
            Fail("rtu_slave: unexpected ready line");
    }
};

RtuSlaveOnLine::RtuSlaveOnLine(std::unique_ptr<State> state) : m_state(std::move(state)) {}
RtuSlaveOnLine::RtuSlaveOnLine(RtuSlaveOnLine&&) noexcept = default;
RtuSlaveOnLine& RtuSlaveOnLine::operator=(RtuSlaveOnLine&&) noexcept = default;
RtuSlaveOnLine::~RtuSlaveOnLine() = default;

RtuSlaveOnLine RtuSlaveOnLine::Start(const Device& device, int baud, bool paced)
{
    BecomeSubreaper();
    auto state = std::make_unique<State>();
    state->device = device;
    state->baud = baud;
    state->dir = MakeWorkDir();
    try {
        state->LaunchLine(paced);
        state->LaunchSlave();
    } catch (const std::exception& error) {
        Fail(std::string(error.what()) + "\n" + LogsOf(state->dir));
    }
    return RtuSlaveOnLine(std::move(state));
}

const std::string& RtuSlaveOnLine::HostTty() const
{
    return m_state->hostTty;
}

// Takes the line away first, then ends the slave that had it open. A paced line is refused, as
// there is no PtyPair to stop.
void RtuSlaveOnLine::Unplug()
{
    if (!m_state->line)
        Fail("a paced line cannot be unplugged");
    m_state->line->Stop();
    m_state->slave.Stop();
}

void RtuSlaveOnLine::Replug()
{
    if (!m_state->line)
        Fail("a paced line cannot be unplugged");
    // The line comes back before the slave, which opens it on start. Neither path is read again
    // here, so this relies on the ends keeping their names.
    m_state->line->Start();
    m_state->LaunchSlave();
}

std::optional<uint16_t> RtuSlaveOnLine::ReadHolding(int address, uint16_t reg) const
{
    // There is a single slave on this line, so another address has no registers to report.
    if (address != m_state->device.address)
        return std::nullopt;
    return ReadDump(m_state->Dump(), reg);
}

std::string RtuSlaveOnLine::Logs() const
{
    return LogsOf(m_state->dir);
}

// ------------------------------------------------------- PymodbusServer

struct PymodbusServer::State {
    fs::path dir;
    Framer framer = Framer::Rtu;
    uint16_t port = 0;
    Process server;

    ~State()
    {
        server.Stop();
        RemoveWorkDir(dir);
    }
};

PymodbusServer::PymodbusServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}
PymodbusServer::PymodbusServer(PymodbusServer&&) noexcept = default;
PymodbusServer& PymodbusServer::operator=(PymodbusServer&&) noexcept = default;
PymodbusServer::~PymodbusServer() = default;

// Decided when the tests are built, not by trying to start the server. The reason is filled in
// whatever the result, and a null pointer skips it.
bool PymodbusServer::Available(std::string* reason)
{
    if (reason != nullptr)
        *reason = ZEL_PEERS_PYMODBUS_REASON;
    return ZEL_PEERS_PYMODBUS_OK != 0;
}

PymodbusServer PymodbusServer::Start(const Options& options)
{
    if (!Available())
        Fail(std::string("pymodbus is not usable: ") + ZEL_PEERS_PYMODBUS_REASON);
    auto state = std::make_unique<State>();
    state->framer = options.framer;
    state->dir = MakeWorkDir();
    // Indexed by the value of Framer, so the order must follow the enumeration; the same goes for
    // the names in PrintTo.
    static const char* const framers[] = {"rtu", "ascii", "tcp"};
    std::vector<std::string> argv = {ZEL_PEERS_PYTHON, ZEL_PEERS_PYMODBUS_SCRIPT, "--framer",
                                     framers[static_cast<int>(options.framer)]};
    for (const Device& device : options.devices)
        AddUnit(argv, device);
    state->port = LaunchServer(state->server, argv, state->dir, "pymodbus.log");
    return PymodbusServer(std::move(state));
}

uint16_t PymodbusServer::Port() const
{
    return m_state->port;
}

PymodbusServer::Framer PymodbusServer::GetFramer() const
{
    return m_state->framer;
}

// Reads over a connection of its own, in the server's framing, so that a test can check a write
// without the library. A short, damaged or exception reply gives nullopt; a failed connection
// throws.
std::optional<std::vector<uint16_t>> PymodbusServer::ReadHolding(int unit, uint16_t reg, int count) const
{
    if (m_state->framer == Framer::Tcp)
        return TcpRead(m_state->port, unit, 0x03, reg, count);
    const Bytes body = {static_cast<uint8_t>(unit), 0x03, static_cast<uint8_t>(reg >> 8),
                        static_cast<uint8_t>(reg), static_cast<uint8_t>(count >> 8),
                        static_cast<uint8_t>(count)};
    test::LoopbackClient client = ConnectTo(m_state->port);
    Bytes data;
    // An exception reply is as long as the head of a good one; read that
    // first so that an exception does not wait out the time-out.
    auto receive = [&client](size_t head, size_t length, bool (*isException)(const Bytes&)) {
        Bytes reply = client.Read(head, 3000);
        if (reply.size() == head && !isException(reply)) {
            const Bytes rest = client.Read(length - head, 3000);
            reply.insert(reply.end(), rest.begin(), rest.end());
        }
        return reply;
    };
    if (m_state->framer == Framer::Rtu) {
        client.Send(WithCrc(body));
        // Address, function, byte count and two CRC bytes make 5, plus 2 per register: 9 for two
        // registers. An exception reply is 5 bytes in all, hence the head of 5.
        const size_t length = 5 + 2 * static_cast<size_t>(count);
        auto bytes = receive(5, length, [](const Bytes& b) { return (b[1] & 0x80) != 0; });
        // The length is tested first, since the later tests index into the reply. Recomputing the
        // CRC over all but the last two bytes and comparing whole frames checks it.
        if (bytes.size() != length || bytes[1] != 0x03 ||
            WithCrc(Bytes(bytes.begin(), bytes.end() - 2)) != bytes)
            return std::nullopt;
        data.assign(bytes.begin() + 3, bytes.end() - 2);
    } else {
        client.Send(AsciiFrame(body));
        // Colon, 4 bytes as 8 digits (address, function, byte count, LRC) and CR LF make 11, plus
        // 4 digits per register: 19 for two registers. An exception reply is 11 characters as
        // well.
        const size_t length = 11 + 4 * static_cast<size_t>(count);
        // Character 3 is the high digit of the function code; from '8' upwards, letters included,
        // the exception bit 0x80 is set.
        auto bytes = receive(11, length, [](const Bytes& b) { return b[3] >= '8'; });
        const std::string text(bytes.begin(), bytes.end());
        if (text.size() != length || text[0] != ':')
            return std::nullopt;
        Bytes decoded;
        // Stops before the LRC and CR LF: with 19 characters i runs from 1 to 13 and gives 7
        // bytes, three of head and four of data. Encoding them again below must reproduce the
        // whole reply, which checks the LRC.
        for (size_t i = 1; i + 4 < text.size(); i += 2)
            decoded.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        if (decoded[1] != 0x03 || AsciiFrame(decoded) != bytes)
            return std::nullopt;
        data.assign(decoded.begin() + 3, decoded.end());
    }
    std::vector<uint16_t> values;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        values.push_back(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    return values;
}

void PymodbusServer::DropConnections()
{
    // Only sends the signal and returns, so a test must wait for the connections to go.
    m_state->server.Signal(SIGUSR1);
}

std::string PymodbusServer::Logs() const
{
    return LogsOf(m_state->dir);
}

void PrintTo(PymodbusServer::Framer framer, std::ostream* out)
{
    static const char* const names[] = {"RTU framing", "ASCII framing", "Modbus TCP framing"};
    *out << names[static_cast<int>(framer)];
}

// --------------------------------------------------- LibmodbusTcpServer

struct LibmodbusTcpServer::State {
    fs::path dir;
    uint16_t port = 0;
    Process server;

    ~State()
    {
        server.Stop();
        RemoveWorkDir(dir);
    }
};

LibmodbusTcpServer::LibmodbusTcpServer(std::unique_ptr<State> state) : m_state(std::move(state)) {}
LibmodbusTcpServer::LibmodbusTcpServer(LibmodbusTcpServer&&) noexcept = default;
LibmodbusTcpServer& LibmodbusTcpServer::operator=(LibmodbusTcpServer&&) noexcept = default;
LibmodbusTcpServer::~LibmodbusTcpServer() = default;

LibmodbusTcpServer LibmodbusTcpServer::Start(const Options& options)
{
    auto state = std::make_unique<State>();
    state->dir = MakeWorkDir();
    // Port 0 lets the system pick one; the server reports it in its ready line.
    std::vector<std::string> argv = {ZEL_PEERS_TCP_SERVER, "--port", "0"};
    // The blocks before the first --unit make the map of every other unit.
    if (options.everyUnit) AddMaps(argv, *options.everyUnit);
    for (const Device& device : options.devices)
        AddUnit(argv, device);
    state->port = LaunchServer(state->server, argv, state->dir, "tcp_server.log");
    return LibmodbusTcpServer(std::move(state));
}

uint16_t LibmodbusTcpServer::Port() const
{
    return m_state->port;
}

void LibmodbusTcpServer::DropConnections()
{
    m_state->server.Signal(SIGUSR1);
}

std::string LibmodbusTcpServer::Logs() const
{
    return LogsOf(m_state->dir);
}

// ------------------------------------------------------ ModbusTcpServer

ModbusTcpServer ModbusTcpServer::Start(TcpPeer peer, const std::vector<Device>& devices)
{
    // Exactly one of the two optional members is filled here. The other methods rely on that:
    // without m_libmodbus they use m_pymodbus unchecked.
    ModbusTcpServer server;
    if (peer == TcpPeer::Libmodbus) {
        LibmodbusTcpServer::Options options;
        options.devices = devices;
        server.m_libmodbus.emplace(LibmodbusTcpServer::Start(options));
    } else {
        PymodbusServer::Options options;
        options.framer = PymodbusServer::Framer::Tcp;
        options.devices = devices;
        server.m_pymodbus.emplace(PymodbusServer::Start(options));
    }
    return server;
}

bool ModbusTcpServer::Available(TcpPeer peer, std::string* reason)
{
    if (peer == TcpPeer::Pymodbus)
        return PymodbusServer::Available(reason);
    // The libmodbus server has no condition attached, so the reason is emptied instead of keeping
    // old text.
    if (reason != nullptr)
        reason->clear();
    return true;
}

uint16_t ModbusTcpServer::Port() const
{
    return m_libmodbus ? m_libmodbus->Port() : m_pymodbus->Port();
}

void ModbusTcpServer::DropConnections()
{
    if (m_libmodbus)
        m_libmodbus->DropConnections();
    else
        m_pymodbus->DropConnections();
}

std::string ModbusTcpServer::Logs() const
{
    return m_libmodbus ? m_libmodbus->Logs() : m_pymodbus->Logs();
}

// Letters only, so that it can be part of a GoogleTest test name; the text of PrintTo, with its
// blanks and comma, could not.
std::string TcpPeerName(TcpPeer peer)
{
    return peer == TcpPeer::Libmodbus ? "Libmodbus" : "Pymodbus";
}

void PrintTo(TcpPeer peer, std::ostream* out)
{
    *out << (peer == TcpPeer::Libmodbus ? "libmodbus tcp_server" : "pymodbus, Modbus TCP framing");
}

// ------------------------------------------------------------ ConnectTo

test::LoopbackClient ConnectTo(uint16_t port)
{
    test::LoopbackClient client;
    // The socket error goes into the message as a number.
    if (!client.Connect(port, 5000))
        Fail("connect to port " + std::to_string(port) + ": " + std::to_string(LastSocketError()));
    return client;
}

// --------------------------------------------------------------- frames

uint16_t Crc16(const Bytes& bytes)
{
    // The Modbus CRC, lowest bit first: start at 0xFFFF, and for each bit shift right, with an XOR
    // of 0xA001 when a 1 falls out. The bytes 01 03 00 00 00 01 give 0x0A84.
    uint16_t crc = 0xFFFF;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes WithCrc(Bytes body)
{
    const uint16_t crc = Crc16(body);
    // The low byte goes first, unlike the registers in the body: 0x0A84 is sent as 84 0A.
    body.push_back(static_cast<uint8_t>(crc & 0xFF));
    body.push_back(static_cast<uint8_t>(crc >> 8));
    return body;
}

Bytes AsciiFrame(const Bytes& body)
{
    static const char digits[] = "0123456789ABCDEF";
    Bytes frame = {':'};
    uint8_t sum = 0;
    auto put = [&](uint8_t byte) {
        frame.push_back(static_cast<uint8_t>(digits[byte >> 4]));
        frame.push_back(static_cast<uint8_t>(digits[byte & 15]));
    };
    for (uint8_t byte : body) {
        put(byte);
        sum = static_cast<uint8_t>(sum + byte);
    }
    // The LRC is the negated sum of the bytes modulo 256. For 01 03 00 00 00 01 the sum is 5 and
    // the LRC FB, so the frame reads ":010300000001FB" and CR LF. It is computed over the bytes,
    // not over their digits.
    put(static_cast<uint8_t>(-sum));
    frame.push_back('\r');
    frame.push_back('\n');
    return frame;
}

Bytes ReadRequest(int address, int function, uint16_t reg, uint16_t count)
{
    return WithCrc({static_cast<uint8_t>(address), static_cast<uint8_t>(function),
                    static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                    static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)});
}

Bytes WriteSingleRequest(int address, uint16_t reg, uint16_t value)
{
    return WithCrc({static_cast<uint8_t>(address), 0x06, static_cast<uint8_t>(reg >> 8),
                    static_cast<uint8_t>(reg), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value)});
}

std::optional<std::vector<uint16_t>> TcpRead(uint16_t port, int unit, int function, uint16_t reg, int count)
{
    // Functions 1 and 2 read coils and discrete inputs, which come packed eight to a byte; other
    // functions are taken to read 16-bit registers.
    const bool bits = function == 0x01 || function == 0x02;
    // Carries the function in its low byte, 0x5A03 for function 3, and must come back unchanged,
    // so a reply to something else is rejected.
    const uint16_t transaction = 0x5A00 | static_cast<uint16_t>(function);
    test::LoopbackClient client = ConnectTo(port);
    client.Send(MbapFrame(transaction, unit,
                          {static_cast<uint8_t>(function), static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                           static_cast<uint8_t>(count >> 8), static_cast<uint8_t>(count)}));
    // The header says how much follows; an exception is short.
    const Bytes head = client.Read(7, 3000);
    if (head.size() != 7 || (head[0] << 8 | head[1]) != transaction || head[6] != unit)
        return std::nullopt;
    // The length field counts the unit byte, which was read with the header, hence the 1 less: two
    // registers give a length of 7 and leave 6 bytes to read.
    const Bytes pdu = client.Read(static_cast<size_t>(head[4] << 8 | head[5]) - 1, 3000);
    // Ten bits need 2 bytes, two registers 4. An exception has just a function and a code, so it
    // fails the size test below and gives nullopt.
    const size_t size = bits ? (static_cast<size_t>(count) + 7) / 8 : 2 * static_cast<size_t>(count);
    if (pdu.size() != 2 + size || pdu[0] != function || pdu[1] != size)
        return std::nullopt;
    std::vector<uint16_t> values;
    for (int i = 0; i < count; ++i) {
        // The lowest bit of the first data byte is the first item: item 9 is bit 1 of pdu[3].
        if (bits)
            values.push_back((pdu[2 + i / 8] >> (i % 8)) & 1);
        else
            values.push_back(static_cast<uint16_t>(pdu[2 + 2 * i] << 8 | pdu[3 + 2 * i]));
    }
    return values;
}

}  // namespace zel::peers
