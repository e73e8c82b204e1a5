/*
 * Turns the command line into checked Options. ParseOptions() walks the arguments once, storing
 * values and noting which options were given, then runs the checks that tie options together:
 * CheckProfileOptions() alone for --check, else CheckModbus() and then Check(), which calls
 * CheckWrite() for a Modbus set. The checks also fill in defaults, so their order matters:
 * CheckModbus() settles o.reg before CheckWrite() works with its address. A check returns -1 to go
 * on; 0 or more is an exit code.
 */
#include "tools/zelpoll/Options.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "codecs/Dialects.h"
#include "codecs/ProfileSections.h"
#include "codecs/Text.h"
#include "tools/common/Args.h"
#include "tools/zelpoll/Console.h"
#include "tools/zelpoll/HostProfile.h"
#include "transport/SerialText.h"
#include "zelvane.h"

namespace zelpoll {

const char kVersion[] = "zelpoll 0.2.0";

// The limits, defaults and exit codes are written out by hand here, so a change in ParseOptions()
// or in the checks needs the same change in this text.
const char kUsage[] =
    "Usage: zelpoll --gateway HOST[:PORT] --type 1|2|3|4 [options]\n"
    "       zelpoll --serial PORT,BAUD,FRAME --type 1|2|3 [options]\n"
    "       zelpoll --check --type 1|2|3|4 --profile NAME|PATH [--app-dir DIR]\n"
    "\n"
    "Polls devices behind a serial-to-Ethernet gateway through the Zelvane\n"
    "library, as a monitoring host does, and prints what the host gets.\n"
    "\n"
    "Channel:\n"
    "  --gateway HOST[:PORT]  the gateway (port 4001 when not given)\n"
    "  --serial PORT,BAUD,FRAME\n"
    "                         instead of a gateway, a serial port of this machine\n"
    "                         that the devices are on: /dev/ttyUSB0,9600,8N1, or\n"
    "                         COM3,19200,8E1 on Windows (FRAME: data bits, parity\n"
    "                         N, E or O, stop bits 1 or 2); the library opens it\n"
    "                         itself. The same as --gateway serial:PORT,BAUD,FRAME.\n"
    "                         --trace then shows the library's calls, not the frames\n"
    "  --type N               1 Modbus RTU, 2 Modbus ASCII, 3 profile device,\n"
    "                         4 Modbus TCP (a Modbus TCP gateway or device)\n"
    "  --profile NAME|PATH    the device profile: a file name looked up in\n"
    "                         DIR/config/ (see --app-dir), or the path of a file.\n"
    "                         With --type 3 the protocol is the one its [request]\n"
    "                         section names, protocol=YDT1363 (YD/T 1363.3) or\n"
    "                         protocol=DCON (digital I/O), under any file name;\n"
    "                         without that key its name picks it: dme3000.ini,\n"
    "                         BatteryAdu.ini, M84c5z.ini, UpsUH11.ini (YD/T\n"
    "                         1363.3) or icpdas.ini (digital I/O; no file is\n"
    "                         needed). Optional for Modbus, see below\n"
    "  --app-dir DIR          the host's application directory (default .)\n"
    "  --addr N               device address (default 1)\n"
    "\n"
    "Reading (a poll sends every request of the profile, then reads back):\n"
    "  --read NAMES           YD/T: command names, comma-separated, e.g.\n"
    "                         cmd-UA,cmd-FQ (default: every command of the profile)\n"
    "  --reg N                Modbus: the first register (default 0, or 1 with\n"
    "                         --base 1)\n"
    "  --regs N               Modbus: number of registers, or of bits with\n"
    "                         function codes 1 and 2 (default 1; 2 for the 32-bit\n"
    "                         types of --as)\n"
    "  --fc N                 Modbus: function code 1 to 4 (default 3); for\n"
    "                         --set 5, 6, 15 or 16\n"
    "                         Without --profile zelpoll gives the library a profile\n"
    "                         of its own with one request for --reg, --regs and\n"
    "                         --fc. With --profile it polls the profile's requests\n"
    "                         and reads back --reg/--regs/--fc if given, else\n"
    "                         every request as the profile states it.\n"
    "  --base 0|1             Modbus: how --reg counts (default 0): 0, the\n"
    "                         protocol address as a profile's startaddr counts it;\n"
    "                         1, register 1 is protocol address 0 (as mbpoll and\n"
    "                         modpoll count by default). Output counts the same way\n"
    "  --as TYPE              Modbus, function 3 and 4: int16, uint16, int32,\n"
    "                         uint32 or float32 (default: each register in hex\n"
    "                         and decimal); the 32-bit types take two registers\n"
    "  --word-order ORDER     big or little: which register of a 32-bit value holds\n"
    "                         the high word: big, the first (default); little,\n"
    "                         the second\n"
    "  --legacy               read back and set through the legacy exports, as\n"
    "                         hosts written against them see it: Modbus raw bytes\n"
    "                         or text (register address taken as a byte offset),\n"
    "                         text output only; YD/T and digital I/O values\n"
    "                         without their age; sets reported as sent, not as\n"
    "                         the device answered\n"
    "\n"
    "Setting (reported as the device answered: confirmed, or its refusal):\n"
    "  --set VALUE[,VALUE...] send one set command; polls follow only with --polls\n"
    "  --section NAME         YD/T: the profile section of the set command\n"
    "  --channel N            digital I/O: the output channel (0 to 9)\n"
    "                         Modbus: the values go to --reg and on, with --fc 6\n"
    "                         (one register, the default for one value), 16\n"
    "                         (registers, the default for several), 5 (one coil:\n"
    "                         0, or 1 or 65280 for on) or 15 (coils, 0 or 1 each);\n"
    "                         polls after a set read with function 3 (or 1)\n"
    "\n"
    "Checking a profile (no gateway needed; nothing is sent):\n"
    "  --check                check --profile for --type as the library reads it:\n"
    "                         unknown sections and keys (with the nearest known\n"
    "                         one), values out of range, Type names, command lists\n"
    "                         and sections, repeated keys; one line per problem\n"
    "                         (\"line 7: ...\"), then the number of problems\n"
    "\n"
    "Polling:\n"
    "  --polls N              number of polls (default 1; 0 polls until Ctrl-C)\n"
    "  --interval MS          pause between polls (default 1000)\n"
    "  --reply-timeout MS     the library's wait for each answer (100 to 60000;\n"
    "                         default 2000)\n"
    "  --max-age MS           older answers count as stale (default 120000)\n"
    "  --connect-timeout MS   give up connecting after MS, 100 to 600000 (default\n"
    "                         10000; 0 waits as long as the system does)\n"
    "\n"
    "Output (values on stdout, everything else on stderr):\n"
    "  --format FORMAT        text: lines for people (default); csv: rows under a\n"
    "                         header row; json: one JSON object per poll, one a line\n"
    "  --trace                every frame sent and received as hex and text, every\n"
    "                         library call and log line, with time stamps\n"
    "  --verbose              progress notes: connecting, each poll\n"
    "  --quiet                no notes and no library log lines\n"
    "  --help                 this text\n"
    "  --version              the version, and the library's\n"
    "\n"
    "Examples:\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 3 --profile dme3000.ini --app-dir /opt/host\n"
    "          --addr 3 --read cmd-UA,cmd-FQ\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 1 --addr 7 --reg 0 --regs 10 --fc 3\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 1 --addr 7 --fc 4 --reg 0 --as uint32\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 1 --addr 7 --base 1 --reg 1 --regs 3\n"
    "          --format csv\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 2 --profile /opt/host/config/TempCtrl.ini\n"
    "          --addr 21 --format json\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 3 --profile icpdas.ini --addr 5 --polls 3\n"
    "          --interval 200\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 3 --profile ups-east.ini --app-dir /opt/host\n"
    "          --addr 1\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 3 --profile icpdas.ini --addr 5 --channel 2 --set 1\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 3 --profile UpsUH11.ini --app-dir /opt/host\n"
    "          --section remote-ctrl --set 01\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 1 --addr 7 --reg 16 --set 25 --trace\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 1 --addr 7 --reg 20 --set 400,1\n"
    "          --polls 1\n"
    "  zelpoll --serial /dev/ttyUSB0,9600,8N1 --type 1 --addr 7 --regs 2\n"
    "  zelpoll --gateway 10.0.0.5:4001 --type 3 --profile icpdas.ini --addr 5 --channel 0\n"
    "          --set 0 --legacy\n"
    "  zelpoll --check --type 1 --profile PowerMeter.ini --app-dir /opt/host\n"
    "  zelpoll --check --type 3 --profile /opt/host/config/UpsUH11.ini --format json\n"
    "\n"
    "Exit codes: 0 every value read (or the set confirmed, or the profile clean);\n"
    "1 zelpoll could not run; 2 bad argument, or the library refused the set value\n"
    "or an option; 3 gateway unreachable, or the link lost and not restored;\n"
    "4 profile missing or with nothing to poll, or problems found by --check;\n"
    "5 no data from the device (silent, its reply refused, or the answer stale),\n"
    "or no answer to the set; 6 the device answered with an exception for each\n"
    "value it did not give, or refused the set.\n";

namespace {

constexpr int kMaxIpText = 31;  // the library's field holds 32 with the terminator
// The port passed with a serial port's IP text (any valid one: the library
// keeps it in the channel's key only).
constexpr int kSerialChannelPort = 1;
// Measured from the library's prefix, so ParseGateway(), Link() and the length in the --serial
// message follow it if it changes.
const std::size_t kSerialPrefixLen = std::char_traits<char>::length(zel::kSerialPrefix);

// The profile names that select a protocol for device type 3, as the
// library's table has them: "a, b (YD/T 1363.3) or c (DCON digital I/O)".
std::string ProfileNamesText() {
    std::string text;
    std::vector<Family> families;
    for (const zel::ProfileDialect& row : zel::kProfileDialects) {
        // Rows without a family start as seen and so stay out of the list.
        bool seen = row.family == Family::None;
        for (Family f : families) seen = seen || f == row.family;
        if (!seen) families.push_back(row.family);
    }
    for (std::size_t i = 0; i < families.size(); ++i) {
        // The last item is joined with "or", those before it with commas: three families read as
        // A, B or C.
        if (i > 0) text += i + 1 == families.size() ? " or " : ", ";
        std::string names;
        for (const zel::ProfileDialect& row : zel::kProfileDialects) {
            if (row.family != families[i]) continue;
            names += (names.empty() ? "" : ", ") + std::string(row.szProfileName);
        }
        text += names + " (" + zel::InfoOf(families[i]).szName + ")";
    }
    return text;
}

// "protocol=YDT1363 or protocol=DCON in [request]", from the library's table.
std::string ProtocolKeysText() {
    std::string text;
    // Counted from the table, so a protocol added there turns up in the messages without a change
    // here.
    const std::size_t count = sizeof zel::kProfileProtocols / sizeof zel::kProfileProtocols[0];
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += i + 1 == count ? " or " : ", ";
        text += std::string(zel::kProtocolKey) + "=" + zel::kProfileProtocols[i].szProtocol;
    }
    return text + " in [" + zel::kRequestSection + "]";
}

// The family of a type-3 profile by the library's rule: its protocol key,
// else its name. A file that cannot be read goes by its name; the session
// reports it missing.
Family ProfileFamily(const Options& o) {
    // The file is read here to choose the family and then let go; nothing else of it is kept in
    // the options.
    HostProfile profile;
    const Family protocol = profile.Load(ProfileFile(o)) ? profile.Protocol() : Family::None;
    return zel::FamilyOfProfileName(o.profileName.c_str(), protocol);
}

// --profile as a name below --app-dir or as a path, not both.
int CheckProfileGiven(Options& o) {
    // filename() drops the folders: /opt/host/config/a.ini gives a.ini. A path that ends in a
    // slash gives an empty name, which the next line refuses.
    if (!o.profile.empty()) o.profileName = std::filesystem::path(o.profile).filename().string();
    if (!o.profile.empty() && o.profileName.empty()) return Usage("--profile needs a file name, not a folder");
    // ProfileFile() takes a path with a folder as it stands and would pass over --app-dir, so the
    // two together are refused.
    if (!o.profile.empty() && std::filesystem::path(o.profile).has_parent_path() && o.appDirGiven)
        return Usage("give --profile as a name with --app-dir, or as a path without it");
    return -1;
}

// --check reads the profile only: the options of a channel are not needed.
int CheckProfileOptions(Options& o, bool typeGiven) {
    if (!typeGiven)
        return Usage("--check needs the device type (--type 1 Modbus RTU, 2 Modbus ASCII, 3 profile device, 4 Modbus TCP): it "
                     "decides which sections and keys are known");
    if (o.profile.empty()) return Usage("--check needs the profile (--profile NAME|PATH)");
    if (o.set) return Usage("--check reads the profile only; --set goes without it");
    return CheckProfileGiven(o);
}

// Splits at commas and drops empty items: "a,,b," gives a and b. A caller that must refuse stray
// commas, as CheckWrite() does, has to look at the text itself.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Equality is allowed because a comma at the end leaves start at text.size(); substr() accepts
    // that position and gives an empty item, which is dropped.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) out.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// PORT,BAUD,FRAME as the library's IP text; the library reads the settings.
bool ParseSerial(const std::string& text, Options& o) {
    const std::string ip = zel::kSerialPrefix + text;
    // The prefix counts toward the limit, so the text may be only kMaxIpText less the prefix long;
    // the message for --serial works out the same figure. Nothing is written to o before this
    // test.
    if (text.empty() || ip.size() > static_cast<std::size_t>(kMaxIpText)) return false;
    o.host = ip;
    o.port = kSerialChannelPort;
    o.serial = true;
    return true;
}

bool ParseGateway(const std::string& text, Options& o) {
    // Has to come before the split at the colon, which would take the text after the prefix for a
    // port number. The prefix matches in upper or lower case, and ParseSerial() puts it back in
    // the library's own spelling.
    if (text.size() >= kSerialPrefixLen && zel::EqualsNoCase(text.c_str(), zel::kSerialPrefix, kSerialPrefixLen))
        return ParseSerial(text.substr(kSerialPrefixLen), o);
    std::string host = text;
    // The last colon splits off the port, and one left in the host is refused below: "::1" gives
    // port 1 and host ":", which fails.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        long port = 0;
        // A colon with nothing after it fails here, as ParseNumber() refuses empty text. Without a
        // colon o.port keeps the value it had.
        if (!zeltool::ParseNumber(text.substr(colon + 1), 1, 65535, port)) return false;
        o.port = static_cast<int>(port);
        host = text.substr(0, colon);
    }
    if (host.empty() || host.size() > static_cast<std::size_t>(kMaxIpText) ||
        host.find_first_of(" \t:") != std::string::npos)
        return false;
    o.host = host;
    return true;
}

// The checks of the register read-out's options.
int CheckModbus(Options& o, bool baseGiven, bool formatGiven) {
    // Runs for the other device types as well, because --base and --as have to be refused there.
    const bool modbus = zel::IsModbusDeviceType(o.type);
    const bool typed = o.as != ValueType::kRaw;
    if (!modbus && (baseGiven || typed))
        return Usage(std::string(baseGiven ? "--base" : "--as") + " is for Modbus devices (--type 1, 2 or 4)");
    // formatGiven is tested too, so with --legacy even an explicit --format text is refused. The
    // message names one conflict, looking at --base, then --as, then --format.
    if (modbus && o.legacyReadOut && (o.base != 0 || typed || o.format != OutputFormat::kText || formatGiven))
        return Usage(std::string(o.base != 0 ? "--base 1" : typed ? "--as" : "--format") +
                     " does not go with --legacy (the legacy read-out hands out bytes or text as it is)");
    // Without --reg the first register is meant, which is numbered like the base: 0 or 1.
    if (!o.regGiven) o.reg = o.base;
    // ParseOptions() lets no negative number through, so this can fail only for register 0 with
    // base 1, and the message can name that base.
    if (o.reg < o.base)
        return Usage(Format("--reg %d: with --base 1 the first register is 1", o.reg));
    // Tested on the protocol address and not on o.reg, because the same register number means
    // different addresses under the two bases.
    if (o.Address() > 65535) return Usage(Format("--reg %d is beyond the last register", o.reg));
    if (typed) {
        // Looks at o.fc only when it was given: the default for reading is set later, in Check().
        if (o.fcGiven && o.fc != 3 && o.fc != 4)
            return Usage("--as reads registers: it goes with function code 3 or 4");
        const int per = RegistersPerValue(o.as);
        // With --as uint32, two registers a value, a missing --regs becomes 2, --regs 6 reads
        // three values and --regs 3 is refused.
        if (!o.regsGiven) o.regs = per;
        if (o.regs % per != 0)
            return Usage(Format("--as %s takes %d registers a value: --regs %d is not a multiple of %d",
                                ValueTypeName(o.as), per, o.regs, per));
    }
    return -1;
}

// The Modbus set: its function code, and its values for the confirmed write.
int CheckWrite(Options& o) {
    const std::vector<std::string> items = SplitList(o.setValue);
    // Empty items are gone already, so "400," counts as one value here; the stray comma is refused
    // further down.
    const bool several = items.size() > 1;
    // The default follows the number of values: 25 goes out with function 6, 400,1 with 16. Coils
    // have to be asked for with --fc 5 or 15.
    if (!o.fcGiven) o.fc = several ? 16 : 6;
    if (o.fc != 5 && o.fc != 6 && o.fc != 15 && o.fc != 16)
        return Usage("--fc with --set takes 5 (one coil), 6 (one register), 15 (coils) or 16 (registers)");
    const bool coils = o.fc == 5 || o.fc == 15;
    // The legacy path ends inside this block without filling o.writes or adjusting o.regs; the
    // value stays in o.setValue alone.
    if (o.legacyReadOut) {
        if (o.fc != 5 && o.fc != 6) return Usage("the legacy set writes one value: --fc 5 or 6");
        return -1;  // the library reads the value text itself
    }
    // Stands before the limit on the number of values, so that the message can name the function
    // that takes several: 15 for coils, 16 for registers.
    if (several && (o.fc == 5 || o.fc == 6))
        return Usage(Format("--fc %d writes one value; several take --fc %d", o.fc, o.fc == 5 ? 15 : 16));
    // items.empty() must be tested first: an empty text gives no items, and back() and front() may
    // not be called on an empty string.
    if (items.empty() || o.setValue.back() == ',' || o.setValue.front() == ',' ||
        o.setValue.find(",,") != std::string::npos)
        return Usage("--set needs values separated by commas, e.g. --set 400,1");
    o.writes.clear();
    for (const std::string& item : items) {
        long value = 0;
        if (!zeltool::ParseNumber(item, 0, 65535, value))
            return Usage("--set '" + item + "': " + (coils ? "a coil takes 0 or 1" : "a register takes 0 to 65535"));
        // 65280 (FF00, the coil's on in the frame) as the legacy set takes it.
        if (coils && value == 0xFF00 && o.fc == 5) value = 1;
        // For --fc 5 the value 65280 has become 1 by now; with --fc 15 it is still 65280 and is
        // refused like any other number above 1.
        if (coils && value > 1) return Usage("--set '" + item + "': a coil takes 0 or 1");
        // ParseNumber() has held the value to 65535 at most, so the cast loses nothing.
        o.writes.push_back(static_cast<unsigned short>(value));
    }
    // With codes 5 and 6 a second value has been refused above, so the limit matters for 15 and
    // 16.
    const int most = o.fc == 15 ? zel::kMaxWriteCoils : o.fc == 16 ? zel::kMaxWriteRegisters : 1;
    if (static_cast<int>(o.writes.size()) > most)
        return Usage(Format("--fc %d writes at most %d values in one frame", o.fc, most));
    // The sum is one past the last address written, so 65536 is still allowed: two values from
    // address 65534 fill 65534 and 65535, while two from 65535 are refused.
    if (o.Address() + static_cast<int>(o.writes.size()) > 65536)
        return Usage(Format("--set: %d values from register %d run past the last register",
                            static_cast<int>(o.writes.size()), o.reg));
    // Polls asked for after the set then cover as many registers or coils as were written, unless
    // --regs says otherwise.
    if (!o.regsGiven) o.regs = static_cast<int>(o.writes.size());
    return -1;
}

// The checks that tie options together.
int Check(Options& o) {
    const bool modbus = zel::IsModbusDeviceType(o.type);
    // Comes first because it sets o.profileName, which ProfileFamily() and the message for an
    // unknown name use.
    const int rc = CheckProfileGiven(o);
    if (rc >= 0) return rc;
    if (modbus) {
        // For Modbus the type alone decides the family; neither the name nor the content of a
        // profile changes it.
        o.family = zel::FamilyOfDeviceType(o.type);
    } else {
        if (o.profile.empty())
            return Usage("--type 3 needs --profile NAME: one with " + ProtocolKeysText() + ", or " +
                         ProfileNamesText());
        o.family = ProfileFamily(o);
        if (o.family == Family::None)
            return Usage("the profile name '" + o.profileName +
                         "' selects no protocol in the library, and the profile names none (" + ProtocolKeysText() +
                         "); with --type 3 it must name one, or be " + ProfileNamesText());
    }
    const bool ydt = o.family == Family::Ydt;
    const bool dio = o.family == Family::Dcon;

    // From here on the family is known. The tests first refuse options the family has no use for,
    // then pair the rest with --set in both directions: --section and --channel need it, and a
    // YD/T or digital I/O set needs one of them.
    if (!o.reads.empty() && !ydt) return Usage("--read names YD/T commands; it is not for this device");
    if (!modbus && (o.regGiven || o.regsGiven || o.fcGiven))
        return Usage(std::string(o.regGiven ? "--reg" : o.regsGiven ? "--regs" : "--fc") +
                     " is for Modbus devices (--type 1, 2 or 4)");
    if (!o.section.empty() && !ydt) return Usage("--section is for the set commands of YD/T profiles");
    // A negative channel stands for none given; --channel itself accepts no number below 0.
    if (o.channel >= 0 && !dio) return Usage("--channel is for digital I/O modules (--profile icpdas.ini)");
    if (!o.set && !o.section.empty()) return Usage("--section goes with --set VALUE");
    if (!o.set && o.channel >= 0) return Usage("--channel goes with --set VALUE");
    if (o.set && ydt && o.section.empty()) return Usage("a YD/T set needs the set command's section (--section NAME)");
    if (o.set && dio && o.channel < 0) return Usage("a digital I/O set needs the output channel (--channel N)");
    if (modbus && o.profile.empty() && o.appDirGiven)
        return Usage("--app-dir goes with --profile NAME (without a profile zelpoll makes its own)");

    // Without --polls a set is sent alone. That is marked by -1, because 0 already asks for
    // polling without end, and the address check below tells the cases apart by the sign.
    if (o.set && !o.pollsGiven) o.polls = -1;
    if (modbus) {
        if (o.set) {
            const int rc = CheckWrite(o);
            if (rc >= 0) return rc;
        } else {
            if (!o.fcGiven) o.fc = 3;
            // ParseOptions() accepts any code from 1 to 16; which of them fit depends on whether
            // there is a set, so the choice is narrowed here and in CheckWrite().
            if (o.fc < 1 || o.fc > 4) return Usage("--fc takes 1 to 4 for reading (5, 6, 15 or 16 with --set)");
        }
    }

    // Addresses the library serves; the legacy set of a module takes 0 too.
    const int lastAddr =
        zel::InfoOf(modbus ? Family::ModbusRtu : ydt ? Family::Ydt : Family::Dcon).iLastAddr;
    // Polls and the confirmed set need an address from 1 up. Only a legacy set without polls goes
    // to the second branch, where a digital I/O module may have address 0: --legacy --set 1 --addr
    // 0 passes, but adding --polls 1 brings back the lower bound.
    if (o.polls >= 0 || !o.legacyReadOut) {
        if (o.addr < 1 || o.addr > lastAddr)
            return Usage(Format("%s address %d cannot be %s (1 to %d)", dio ? "module" : "device", o.addr,
                                o.polls >= 0 ? "polled" : "set", lastAddr));
    } else if (dio && o.addr > lastAddr) {
        return Usage(Format("module address %d is out of range (0 to %d)", o.addr, lastAddr));
    }
    return -1;
}

}  // namespace

std::string Options::Link() const {
    // The host of a serial channel starts with the prefix from ParseSerial(), which is cut off for
    // display: serial:COM3,9600,8N1 is shown as serial port COM3,9600,8N1.
    if (serial) return "serial port " + host.substr(kSerialPrefixLen);
    return "gateway " + host + ":" + std::to_string(port);
}

// A bare x.ini with the application directory /opt/host becomes /opt/host/config/x.ini. Even
// ./x.ini has a parent path and is returned as given, relative to the current directory.
// make_preferred() turns slashes into backslashes on Windows and changes nothing on POSIX systems.
std::string ProfileFile(const Options& o) {
    const std::filesystem::path given(o.profile);
    if (given.has_parent_path()) return o.profile;
    return (std::filesystem::path(o.appDir) / "config" / given).make_preferred().string();
}

// Returns the exit code so that a check can report and leave in one statement. The code has to
// stay above 0: the checks take a negative result as leave to go on, and ParseOptions() takes 0
// from its helpers the same way.
int Usage(const std::string& why) {
    Console::Get().Error(why);
    std::fputs("Try 'zelpoll --help'.\n", stderr);
    return kExitUsage;
}

int ParseOptions(int argc, char** argv, Options& o) {
    // A value alone does not show whether the user gave it or it is the default, so the presence
    // of these options is noted apart from their values.
    bool gatewayGiven = false, typeGiven = false, baseGiven = false, formatGiven = false;
    // The options that take no value.
    const struct {
        // One row for each switch: its name as typed and the member of o that it turns on. A new
        // switch needs a row here and its text in kUsage.
        const char* name;
        bool* value;
    } flags[] = {
        {"--legacy", &o.legacyReadOut}, {"--check", &o.check}, {"--verbose", &o.verbose},
        {"--trace", &o.trace},          {"--quiet", &o.quiet}};
    zeltool::ArgReader args(argc, argv);
    while (args.Next()) {
        // Refers to the reader's own string. Value() and Number() may take the next argument but
        // leave the name alone, so messages can use arg until the next call of Next().
        const std::string& arg = args.Name();
        std::string v;
        // Reads into a local first, because ParseNumber() writes its result even when it is out of
        // bounds; out changes only for a good number. The limits passed below fit an int, so the
        // cast keeps the value.
        auto number = [&](long min, long max, int& out) -> int {
            long n = 0;
            std::string why;
            if (!args.Number(min, max, n, why)) return Usage(why);
            out = static_cast<int>(n);
            return 0;
        };
        // A switch with a value, such as --trace=1, is refused and not taken as on.
        auto flag = [&]() -> int { return args.HasInline() ? Usage(arg + " takes no value") : 0; };
        int rc = 0;
        bool* flagValue = nullptr;
        for (const auto& f : flags)
            if (arg == f.name) flagValue = f.value;
        if (flagValue) {
            if ((rc = flag())) return rc;
            *flagValue = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            // Leaves at once, so the arguments after it are not looked at, while a bad one before
            // it has already ended the parse.
            return kExitOk;
        } else if (arg == "--version") {
            const int version = DLL_ZelGetVersion();
            // The library's version packs three numbers into one decimal: 10203 is printed as
            // 1.2.3.
            std::printf("%s, library %d.%d.%d\n", kVersion, version / 10000, version / 100 % 100, version % 100);
            return kExitOk;
        } else if (arg == "--gateway") {
            if (!args.Value(v)) return Usage("--gateway needs HOST[:PORT]");
            // --gateway and --serial share this mark, so giving one of them twice is refused just
            // like giving both.
            if (gatewayGiven) return Usage("one gateway or serial port (--gateway or --serial), not two");
            if (!ParseGateway(v, o))
                return Usage("bad gateway '" + v + "' (HOST[:PORT]: a host of at most 31 characters, port 1 to 65535)");
            gatewayGiven = true;
        } else if (arg == "--serial") {
            if (gatewayGiven) return Usage("one gateway or serial port (--gateway or --serial), not two");
            if (!args.Value(v) || !ParseSerial(v, o))
                return Usage("bad serial port '" + v + "' (PORT,BAUD,FRAME such as /dev/ttyUSB0,9600,8N1: at most " +
                             std::to_string(kMaxIpText - static_cast<int>(kSerialPrefixLen)) + " characters)");
            gatewayGiven = true;
        } else if (arg == "--type") {
            // The assignment inside the condition is intended: a result other than 0 is the exit
            // code from Usage() and is passed on. The numeric options below work the same way.
            if ((rc = number(1, zel::kMaxDeviceType, o.type))) return rc;
            typeGiven = true;
        } else if (arg == "--profile") {
            // "--profile=" has a value, but an empty one, so it needs the second test to be
            // refused like a missing one.
            if (!args.Value(o.profile) || o.profile.empty()) return Usage("--profile needs a name or a path");
        } else if (arg == "--app-dir") {
            if (!args.Value(o.appDir) || o.appDir.empty()) return Usage("--app-dir needs a folder");
            o.appDirGiven = true;
        } else if (arg == "--addr") {
            // Lets 0 through because the legacy set of a digital I/O module takes it; Check()
            // narrows the range once the family is known.
            if ((rc = number(0, 255, o.addr))) return rc;
        } else if (arg == "--read") {
            if (!args.Value(v)) return Usage("--read needs command names, e.g. cmd-UA,cmd-FQ");
            // Several --read options add up. A list of nothing but commas adds no name and is
            // refused only if no name came before it.
            for (const std::string& name : SplitList(v)) o.reads.push_back(name);
            if (o.reads.empty()) return Usage("--read needs command names, e.g. cmd-UA,cmd-FQ");
        } else if (arg == "--reg") {
            // The upper limit is 65536 because that is the last register when counting from 1;
            // counted from 0 it is refused in CheckModbus().
            if ((rc = number(0, 65536, o.reg))) return rc;
            o.regGiven = true;
        } else if (arg == "--regs") {
            if ((rc = number(1, 2000, o.regs))) return rc;
            o.regsGiven = true;
        } else if (arg == "--fc") {
            if ((rc = number(1, 16, o.fc))) return rc;
            o.fcGiven = true;
        } else if (arg == "--base") {
            if ((rc = number(0, 1, o.base))) return rc;
            baseGiven = true;
        } else if (arg == "--as") {
            if (!args.Value(v) || !ParseValueType(v, o.as))
                return Usage("--as takes int16, uint16, int32, uint32 or float32");
        } else if (arg == "--word-order") {
            if (!args.Value(v) || (v != "big" && v != "little"))
                return Usage("--word-order takes big (high word first) or little");
            // Assigned for either word, so when the option is repeated the last one counts.
            o.littleWordOrder = v == "little";
        } else if (arg == "--format") {
            if (!args.Value(v) || !ParseOutputFormat(v, o.format)) return Usage("--format takes text, csv or json");
            formatGiven = true;
        } else if (arg == "--reply-timeout") {
            if ((rc = number(1, 86400000, o.replyTimeoutMs))) return rc;
        } else if (arg == "--max-age") {
            if ((rc = number(1, 86400000, o.maxAgeMs))) return rc;
        } else if (arg == "--count") {
            // Without a branch of its own --count would fall through to the unknown options, and
            // the user would not learn the two names to choose from.
            return Usage("--count is ambiguous: use --regs N for the number of registers, --polls N for the "
                         "number of polls");
        } else if (arg == "--set") {
            // An empty text passes here, as with "--set="; for a confirmed Modbus set CheckWrite()
            // refuses it.
            if (!args.Value(o.setValue)) return Usage("--set needs a value");
            o.set = true;
        } else if (arg == "--section") {
            if (!args.Value(o.section) || o.section.empty()) return Usage("--section needs a section name");
        } else if (arg == "--channel") {
            if ((rc = number(0, 255, o.channel))) return rc;
        } else if (arg == "--polls") {
            if ((rc = number(0, 100000000, o.polls))) return rc;
            o.pollsGiven = true;
        } else if (arg == "--interval") {
            if ((rc = number(0, 86400000, o.intervalMs))) return rc;
        } else if (arg == "--connect-timeout") {
            if ((rc = number(0, 600000, o.connectTimeoutMs))) return rc;
            // The library's range, so that it gives up itself.
            if (o.connectTimeoutMs > 0 && o.connectTimeoutMs < 100)
                return Usage(Format("--connect-timeout %d: 0, or 100 to 600000", o.connectTimeoutMs));
        } else if (arg.compare(0, 1, "-") == 0) {
            // The name has lost its "=value" by now, so --foo=1 is reported as --foo. After a
            // single dash nothing is split off, and -x=1 is shown whole.
            return Usage("unknown option '" + arg + "'");
        } else {
            return Usage("unexpected argument '" + arg + "'");
        }
    }
    // Comes before the tests for a channel, since --check needs none. A --gateway given along with
    // it must still be well formed, as it was parsed above.
    if (o.check) return CheckProfileOptions(o, typeGiven);
    if (!gatewayGiven) return Usage("no gateway (--gateway HOST[:PORT]) nor serial port (--serial PORT,BAUD,FRAME)");
    if (!typeGiven) return Usage("no device type (--type 1 Modbus RTU, 2 Modbus ASCII, 3 profile device, 4 Modbus TCP)");
    const int rc = CheckModbus(o, baseGiven, formatGiven);
    return rc >= 0 ? rc : Check(o);
}

}  // namespace zelpoll
