// The command line of zelpoll.
#pragma once
#include <string>
#include <vector>

#include "codecs/Dialects.h"
#include "tools/zelpoll/PollOutput.h"
#include "tools/zelpoll/Values.h"

namespace zelpoll {

enum ExitCode {
    kExitOk = 0,
    kExitFailure = 1,      // zelpoll itself could not run (temporary folder, socket layer)
    kExitUsage = 2,        // bad argument, or a value the library refused
    kExitUnreachable = 3,  // gateway not reachable, or the link lost and not restored
    kExitProfile = 4,      // profile missing, or it has nothing to poll; --check: problems found
    kExitNoData = 5,       // a value could not be read: device silent, its reply refused, or the answer stale
    kExitException = 6,    // the device answered, with an exception, for every value it did not give
};

// The library's own families, and its rules for which one a channel uses.
using Family = zel::Family;

struct Options {
    std::string host;  // the library's IP text: a host, or serial:PORT,BAUD,FRAME
    int port = 4001;   // with a serial port unused, but part of the channel's key
    bool serial = false;
    // "gateway HOST:PORT", or "serial port PORT,BAUD,FRAME", for messages.
    std::string Link() const;
    int type = 0;
    std::string profile;  // as given: a profile name or a path
    std::string appDir = ".";
    bool appDirGiven = false;
    int addr = 1;

    std::vector<std::string> reads;
    int reg = 0;  // as the user counts registers (see base)
    bool regGiven = false;
    int base = 0;  // 1: --reg 1 is the first register (protocol address 0)
    int regs = 1;
    bool regsGiven = false;
    int fc = 0;  // 0: the default, 3 to read and 6 to set
    bool fcGiven = false;
    ValueType as = ValueType::kRaw;
    bool littleWordOrder = false;  // 32-bit values: the first register holds the low word
    bool legacyReadOut = false;    // the legacy read-outs and sets instead of the checked ones
    // The protocol address of --reg.
    int Address() const { return reg - base; }

    bool set = false;
    std::string setValue;               // as given
    std::vector<unsigned short> writes;  // Modbus: the values of a confirmed write, in register order
    std::string section;
    int channel = -1;

    int polls = 1;  // 0: until interrupted; -1: none (a set alone)
    bool pollsGiven = false;
    int intervalMs = 1000;
    int connectTimeoutMs = 10000;
    int replyTimeoutMs = 0;  // 0: the library's default
    int maxAgeMs = 0;        // 0: the library's default

    bool check = false;  // check the profile only: no gateway, nothing sent

    bool trace = false;
    bool quiet = false;
    bool verbose = false;
    OutputFormat format = OutputFormat::kText;

    Family family = Family::Ydt;
    std::string profileName;  // the file name the library is given
};

extern const char kUsage[];
extern const char kVersion[];

// Reads and checks the arguments that need no file. Returns -1 to go on,
// else the exit code (after --help or --version, or a message on stderr).
int ParseOptions(int argc, char** argv, Options& options);

// The profile file as the user named it: the path given, or
// DIR/config/NAME below --app-dir.
std::string ProfileFile(const Options& options);

// The message for a bad argument, with the pointer to --help; kExitUsage.
int Usage(const std::string& why);

}  // namespace zelpoll
