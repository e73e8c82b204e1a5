// zelsim: a serial-to-Ethernet gateway with devices behind it, on loopback,
// so that a host can be tested without hardware.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/event.h"
#include "tools/common/Args.h"
#include "tools/zelsim/Simulator.h"
#include "tools/zelsim/spawn.h"

namespace {

// The usage text lists these numbers for scripts, so change both together.
constexpr int kExitOk = 0;
constexpr int kExitRuntime = 1;    // cannot listen
constexpr int kExitUsage = 2;      // bad arguments
constexpr int kExitDevices = 3;    // devices file missing or wrong
constexpr int kExitNoChild = 127;  // --run: the command did not start

// Limits and defaults are written out by hand here; an option changed in ParseArgs needs its text
// changed too.
const char kUsage[] =
    "Usage: zelsim --devices FILE [options]\n"
    "       zelsim --devices FILE --port 0 [options] --run -- COMMAND [ARGS...]\n"
    "\n"
    "Plays a serial-to-Ethernet gateway on 127.0.0.1 with the devices that FILE\n"
    "describes behind it: YD/T 1363.3 devices, Modbus RTU and Modbus ASCII devices\n"
    "and DCON digital I/O modules. Each client connection reaches every device.\n"
    "\n"
    "Options:\n"
    "  --devices FILE        the devices file (INI, see tools/zelsim/README.md)\n"
    "  --port N              TCP port; default the file's [gateway] port, else 4001;\n"
    "                        0 takes any free port\n"
    "  --bind ADDR           listen address (default 127.0.0.1)\n"
    "  --allow-remote        let --bind take an address other than loopback\n"
    "  --baud N              the port is one serial line at N baud: requests and\n"
    "                        replies take their time on it, one exchange at a time\n"
    "                        (default the file's [gateway] baud, else 0: no line time)\n"
    "  --shared              every reply goes to every open connection; requests\n"
    "                        take turns on the one line\n"
    "  --modbus-tcp          the port speaks Modbus TCP (MBAP framing): the unit\n"
    "                        identifier picks the RTU device of that address, the\n"
    "                        reply carries the request's transaction identifier\n"
    "                        (default the file's [gateway] modbus_tcp)\n"
    "  --split N             send every reply in pieces of N bytes\n"
    "  --split-delay MS      pause between two pieces (default 0)\n"
    "  --delay MS            pause before every reply; above 2000 the reply is late\n"
    "  --silent              never answer\n"
    "  --corrupt             damage the checksum, CRC or LRC of every reply (Modbus\n"
    "                        TCP: cut its last byte, so the PDU falls short)\n"
    "  --garbage[=WHERE]     send garbage before (default), after or instead of\n"
    "                        every reply\n"
    "  --garbage-bytes HEX   the garbage, e.g. \"00 FF 3F\" (default 00 FF 5A 3F 55 AA 0D)\n"
    "  --twice               send every reply two times\n"
    "  --drop-after N        close each connection after its N-th request\n"
    "  --reset               end dropped connections with a reset, not a close\n"
    "  --exception CODE      Modbus devices answer every request with exception CODE\n"
    "  --verbose             print every frame received and sent, hex and text,\n"
    "                        with time stamps\n"
    "  --duration MS         stop after MS milliseconds (default: run until killed)\n"
    "  --check               read the devices file, print what it holds and exit\n"
    "  --run -- CMD ARGS...  start, run CMD with every {port} in CMD and ARGS\n"
    "                        replaced by the port, stop when it ends and exit\n"
    "                        with its exit code\n"
    "  --help                this text\n"
    "  --version             the version\n"
    "\n"
    "Fault options on the command line apply to every device; the devices file\n"
    "can also give them per device.\n"
    "\n"
    "Examples:\n"
    "  zelsim --port 4001 --devices devices.ini\n"
    "  zelsim --devices devices.ini --split 1 --split-delay 5 --verbose\n"
    "  zelsim --devices devices.ini --delay 2500          (late replies)\n"
    "  zelsim --devices devices.ini --drop-after 3 --reset\n"
    "  zelsim --devices devices.ini --baud 9600 --shared  (one RS-485 line)\n"
    "  zelsim --devices devices.ini --port 0 --run -- ./host-test 127.0.0.1 {port}\n"
    "\n"
    "Exit codes: 0 done; 1 cannot listen (for instance the port is in use);\n"
    "2 bad arguments; 3 devices file missing or wrong; 127 the --run command did\n"
    "not start; otherwise, with --run, the command's own exit code.\n";

// What the command line asked for, kept apart from the devices file until main has loaded that
// file and can lay these values over it.
struct Options {
    std::string devices;
    // -1 means not given, because 0 is a real request for any free port.
    int port = -1;
    std::string bind = "127.0.0.1";
    // bind holds a default, so its value alone cannot tell whether the user chose it.
    bool bindGiven = false;
    bool allowRemote = false;
    long baud = -1;  // -1: the file's
    bool shared = false;
    bool modbusTcp = false;
    bool verbose = false;
    bool check = false;
    // -1 runs until killed; 0 is a valid time and stops at once.
    long durationMs = -1;
    std::vector<std::string> run;
    bool runGiven = false;
    // Fault options given on the command line, each over the file's.
    struct {
        // MergeFaults copies a fault only when its flag is set here. The values in faults cannot
        // show this, since a given value may equal the default, as with --delay 0.
        bool split = false, splitDelay = false, delay = false, silent = false, corrupt = false, garbage = false,
             garbageBytes = false, twice = false, dropAfter = false, reset = false, exception = false;
    } given;
    zelsim::Faults faults;
};

// Hands back the exit code so that a caller can report and leave in one statement.
int Usage(const std::string& why) {
    std::fprintf(stderr, "zelsim: %s\nTry 'zelsim --help'.\n", why.c_str());
    return kExitUsage;
}

// Goes by the spelling, without a name lookup. Other loopback forms such as ::1 count as remote
// and need --allow-remote.
bool IsLoopback(const std::string& address) { return address == "localhost" || address.compare(0, 4, "127.") == 0; }

// 0 to go on, else the exit code.
int ParseArgs(int argc, char** argv, Options& o, bool& done) {
    // --help and --version also return 0; done is what tells them from a parse after which the
    // program goes on.
    done = false;
    zeltool::ArgReader args(argc, argv);
    // Options are taken from left to right, so of a repeated option with a value the last one
    // counts.
    while (args.Next()) {
        const std::string& arg = args.Name();
        const bool hasInline = args.HasInline();
        // Gives 0 or the usage exit code, which is why the branches below assign it to rc and
        // return when it is not zero. They then narrow n to int where their limits allow it.
        auto number = [&](long min, long max, long& out) -> int {
            std::string why;
            return args.Number(min, max, out, why) ? 0 : Usage(why);
        };
        long n = 0;
        int rc = 0;
        // Returns before the checks at the end, so the help needs no devices file.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            done = true;
            return kExitOk;
        } else if (arg == "--version") {
            std::puts("zelsim 0.1.0");
            done = true;
            return kExitOk;
        } else if (arg == "--devices") {
            if (!args.Value(o.devices) || o.devices.empty()) return Usage("--devices needs a file");
        } else if (arg == "--port") {
            if ((rc = number(0, 65535, n))) return rc;
            o.port = int(n);
        } else if (arg == "--bind") {
            if (!args.Value(o.bind) || o.bind.empty()) return Usage("--bind needs an address");
            o.bindGiven = true;
        } else if (arg == "--allow-remote") {
            o.allowRemote = true;
        } else if (arg == "--baud") {
            // 0 is allowed and means no line time, which lets the command line switch off a baud
            // set in the file.
            if ((rc = number(0, zelsim::kMaxBaud, n))) return rc;
            o.baud = n;
        } else if (arg == "--shared") {
            o.shared = true;
        } else if (arg == "--modbus-tcp") {
            o.modbusTcp = true;
        } else if (arg == "--split") {
            if ((rc = number(1, 65535, n))) return rc;
            o.faults.splitBytes = int(n);
            o.given.split = true;
        } else if (arg == "--split-delay") {
            // 600000 ms is ten minutes.
            if ((rc = number(0, 600000, n))) return rc;
            o.faults.splitDelayMs = int(n);
            o.given.splitDelay = true;
        } else if (arg == "--delay") {
            if ((rc = number(0, 600000, n))) return rc;
            o.faults.delayMs = int(n);
            o.given.delay = true;
        } else if (arg == "--silent") {
            o.faults.silent = o.given.silent = true;
        } else if (arg == "--corrupt") {
            o.faults.corrupt = o.given.corrupt = true;
        } else if (arg == "--twice") {
            o.faults.twice = o.given.twice = true;
        } else if (arg == "--garbage") {
            // Before is the mode for the bare option; an inline value then replaces it, as in
            // --garbage=after. The value is read from the = form alone because the bare option is
            // complete by itself.
            o.faults.garbage = zelsim::GarbageMode::Before;
            if (hasInline && !zelsim::ParseGarbageMode(args.Inline(), o.faults.garbage))
                return Usage("--garbage takes before, after, instead or none");
            o.given.garbage = true;
        } else if (arg == "--garbage-bytes") {
            std::string v;
            // An empty list is refused too, since there would be no garbage to send.
            if (!args.Value(v) || !zelsim::ParseHexBytes(v, o.faults.garbageBytes) || o.faults.garbageBytes.empty())
                return Usage("--garbage-bytes needs hex pairs, e.g. \"00 FF 3F\"");
            o.given.garbageBytes = true;
        } else if (arg == "--drop-after") {
            if ((rc = number(1, 1000000000, n))) return rc;
            o.faults.dropAfter = int(n);
            o.given.dropAfter = true;
        } else if (arg == "--reset") {
            o.faults.dropMode = zelsim::DropMode::Reset;
            o.given.reset = true;
        } else if (arg == "--exception") {
            // The exception code travels in one byte, hence 255 as the limit.
            if ((rc = number(1, 255, n))) return rc;
            o.faults.exceptionCode = int(n);
            o.given.exception = true;
        } else if (arg == "--verbose" || arg == "-v") {
            o.verbose = true;
        } else if (arg == "--duration") {
            // The limit, about 23 days, fits a 32-bit long as well as the uint32_t that main
            // passes to EventWait.
            if ((rc = number(0, 2000000000, n))) return rc;
            o.durationMs = n;
        } else if (arg == "--check") {
            o.check = true;
        } else if (arg == "--run") {
            // All that follows belongs to the command, so zelsim's own options have to come before
            // --run.
            o.runGiven = true;
            const std::vector<std::string> rest = args.Rest();
            // Drops one leading "--" and no more, so that a "--" meant for the command survives.
            // From "-- ./host-test {port}" the words ./host-test and {port} remain.
            o.run.assign(rest.begin() + (!rest.empty() && rest[0] == "--" ? 1 : 0), rest.end());
            if (o.run.empty()) return Usage("--run needs a command after --");
            break;
        } else {
            return Usage("unknown option '" + std::string(args.Raw()) + "'");
        }
        // Plain switches would otherwise swallow a value in silence: --silent=0 would still switch
        // silence on. --garbage is left out because it may have one.
        if (hasInline && (arg == "--allow-remote" || arg == "--shared" || arg == "--modbus-tcp" || arg == "--silent" || arg == "--corrupt" ||
                          arg == "--twice" || arg == "--reset" || arg == "--verbose" || arg == "--check"))
            return Usage(arg + " takes no value");
    }
    // Checked after the loop so that the order of the options does not matter.
    if (o.devices.empty()) return Usage("no devices file (--devices FILE)");
    // Refuses a bad --bind before the file is read. main repeats the test, since the file can name
    // an address too.
    if (!IsLoopback(o.bind) && !o.allowRemote)
        return Usage("refusing to listen on " + o.bind + ", which is not a loopback address (add --allow-remote)");
    return 0;
}

// Lays the given faults over f and leaves the others as the file set them: with just --silent, a
// delay of 100 from the file stays 100. --garbage=none can undo the file's garbage, while silent,
// corrupt and twice can be switched on here but not off.
void MergeFaults(const Options& o, zelsim::Faults& f) {
    if (o.given.split) f.splitBytes = o.faults.splitBytes;
    if (o.given.splitDelay) f.splitDelayMs = o.faults.splitDelayMs;
    if (o.given.delay) f.delayMs = o.faults.delayMs;
    if (o.given.silent) f.silent = true;
    if (o.given.corrupt) f.corrupt = true;
    if (o.given.twice) f.twice = true;
    if (o.given.garbage) f.garbage = o.faults.garbage;
    if (o.given.garbageBytes) f.garbageBytes = o.faults.garbageBytes;
    if (o.given.dropAfter) f.dropAfter = o.faults.dropAfter;
    if (o.given.reset) f.dropMode = zelsim::DropMode::Reset;
    if (o.given.exception) f.exceptionCode = o.faults.exceptionCode;
}

// main calls this after merging, so the address, port and line settings shown are those a run
// would ask for. Port 0 is printed as 0, as nothing listens yet.
void PrintCheck(const zelsim::Description& d) {
    std::printf("gateway %s:%d", d.bind.c_str(), d.port);
    if (d.line.baud > 0) std::printf(", one line at %d baud", d.line.baud);
    if (d.line.shared) std::printf(", every reply to every connection");
    if (d.line.modbusTcp) std::printf(", Modbus TCP");
    std::printf("\n");
    // The address appears in decimal and as the two hex digits of the ADR field: 10 is shown with
    // ADR 0A.
    for (const auto& e : d.ydt) {
        std::printf("  YD/T  address %d (ADR %02X): VER %02X CID1 %02X, %zu replies%s\n", e.first, e.first,
                    e.second.ver, e.second.cid1, e.second.replies.size(), e.second.hasFaults ? ", own faults" : "");
    }
    // One printer serves both maps, which have the same type. The table order is fixed: 0 coils, 1
    // discrete inputs, 2 holding registers, 3 input registers.
    auto modbus = [](const char* name, const std::map<int, zelsim::ModbusDeviceSpec>& map) {
        for (const auto& e : map) {
            std::printf("  %-5s address %d: %zu coils, %zu discrete inputs, %zu holding, %zu input registers set%s\n",
                        name, e.first, e.second.tables[0].size(), e.second.tables[1].size(), e.second.tables[2].size(),
                        e.second.tables[3].size(), e.second.hasFaults ? ", own faults" : "");
        }
    };
    modbus("RTU", d.rtu);
    modbus("ASCII", d.ascii);
    for (const auto& e : d.dio)
        std::printf("  DIO   address %02d: status %04X%s\n", e.first, e.second.status,
                    e.second.hasFaults ? ", own faults" : "");
    std::printf("%s\n", d.Summary().c_str());
}

std::string ReplacePort(std::string text, int port) {
    const std::string key = "{port}", value = std::to_string(port);
    // Goes on behind the inserted number, not behind the length of the key. With port 80,
    // "{port}{port}" first becomes "80{port}", and the search from position 2 finds the second
    // one; from position 6 it would miss it.
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

}  // namespace

// Settings are final before anything listens: parse, load the file, lay the command line over it,
// check the address. Only then does the simulator start, and main either runs the command or
// waits.
int main(int argc, char** argv) {
    Options o;
    bool done = false;
    const int rc = ParseArgs(argc, argv, o, done);
    if (done || rc) return rc;

    zelsim::Description d;
    std::string error;
    if (!zelsim::Description::Load(o.devices, d, error)) {
        std::fprintf(stderr, "zelsim: %s\n", error.c_str());
        return kExitDevices;
    }
    // >= 0 and not > 0, so that --port 0 replaces the file's port.
    if (o.port >= 0) d.port = o.port;
    // Without the flag the default address would overwrite the one from the file.
    if (o.bindGiven) d.bind = o.bind;
    // Tests the address that will really be used, which may have come from the file.
    if (!IsLoopback(d.bind) && !o.allowRemote) {
        std::fprintf(stderr, "zelsim: refusing to listen on %s, which is not a loopback address (add --allow-remote)\n",
                     d.bind.c_str());
        return kExitUsage;
    }
    MergeFaults(o, d.faults);
    // --baud 0 counts as given and removes the file's line time. The two switches below can add to
    // the file's settings but not take away.
    if (o.baud >= 0) d.line.baud = int(o.baud);
    if (o.shared) d.line.shared = true;
    if (o.modbusTcp) d.line.modbusTcp = true;
    // Ends before the socket layer, so a file can be checked while its port is in use.
    if (o.check) {
        PrintCheck(d);
        return kExitOk;
    }
    // Has to come before the simulator opens a socket; Windows needs Winsock started first.
    if (!zelsim::StartSocketLayer()) {
        std::fprintf(stderr, "zelsim: cannot start the socket layer\n");
        return kExitRuntime;
    }

    zelsim::Simulator sim(d);
    if (o.verbose) {
        // Set before Start so that the first frames are traced too. Each line is flushed so that a
        // reader on a pipe sees it at once.
        sim.SetTrace([](const std::string& line) {
            std::fprintf(stdout, "%s\n", line.c_str());
            std::fflush(stdout);
        });
    }
    if (!sim.Start(d.port, d.bind)) {
        std::fprintf(stderr, "zelsim: %s\n", sim.LastError().c_str());
        return kExitRuntime;
    }
    // sim.Port() and not d.port: after a request for port 0 it is the number a client needs.
    std::printf("zelsim: listening on %s:%d with %s%s\n", d.bind.c_str(), sim.Port(), d.Summary().c_str(),
                d.line.modbusTcp ? ", speaking Modbus TCP" : "");
    // Output to a pipe is buffered in blocks; without the flush a script waiting for this line
    // could wait for ever.
    std::fflush(stdout);

    if (o.runGiven) {
        std::vector<std::string> cmd;
        // {port} can be filled in only now, as a free port is not known before Start.
        for (const std::string& a : o.run) cmd.push_back(ReplacePort(a, sim.Port()));
        // No capture and no time limit: the command writes to our own output and may run as long
        // as it likes. --duration has no effect on this path.
        const zelsim::ChildResult child = zelsim::RunChild(cmd, false, 0);
        // Comes before the result is looked at, so the simulator stops whether or not the command
        // started.
        sim.Stop();
        if (!child.started) {
            std::fprintf(stderr, "zelsim: cannot run %s\n", child.error.c_str());
            return kExitNoChild;
        }
        return child.exitCode;
    }

    // Run until killed, or for the time asked.
    zel::Event* never = zel::EventCreate(false);
    if (o.durationMs >= 0) {
        zel::EventWait(never, static_cast<uint32_t>(o.durationMs));
    } else {
        zel::EventWait(never, zel::kWaitInfinite);
    }
    zel::EventClose(never);
    sim.Stop();
    return kExitOk;
}
