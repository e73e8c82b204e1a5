/*
 * Carries out one zelpoll command, from its options to its exit code, through the library's C
 * interface. Session::Run prepares a profile, sets the library's options, opens the channel, sets
 * and polls as asked and closes the channel again. A step returns -1 to go on, or an exit code of
 * 0 or more to stop. Open settles the address in m_ch, by which the later calls name the channel.
 * Poll gathers its read-outs in a PollReport for the printer, except legacy Modbus ones, which
 * print themselves, and leaves counters from which Run picks the exit code.
 */
#include "tools/zelpoll/Session.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "tools/zelpoll/Console.h"
#include "tools/zelpoll/HostProfile.h"
#include "tools/zelpoll/Net.h"
#include "tools/zelpoll/PollOutput.h"
#include "tools/zelpoll/ProfileCheck.h"
#include "tools/zelpoll/Registers.h"
#include "tools/zelpoll/Relay.h"
#include "zelvane.h"

namespace fs = std::filesystem;

namespace zelpoll {

// Tested, not waited on: Pause looks at it about every 20 ms, the wait in Open about every 50 ms,
// and Polls before and after each poll. A poll under way is therefore finished first.
std::atomic<bool> g_interrupted{false};

namespace {

constexpr int kMaxPath = 260;  // the library's path field, terminator included
// The name of the profile that PrepareProfile writes when a Modbus command comes without one.
constexpr char kOwnProfile[] = "zelpoll.ini";

// Registered by Open and taken out again by Close. The context pointer goes unused, because the
// one Console is reached through Get.
void ZEL_CALL OnLibraryLog(void*, const char* module, int line, const char* category, const char* text) {
    Console::Get().LibraryLog(module, line, category, text);
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The reason of this thread's last failed call into the checked interface.
std::string LastErrorText() {
    // A negative result gives an empty string, and callers then leave the reason out of their
    // message. Call it on the thread whose call failed and before that thread makes another.
    char text[512] = "";
    return DLL_ZelGetLastErrorText(text, sizeof(text)) >= 0 ? std::string(text) : std::string();
}

// Sleeps, cut short by Ctrl-C.
void Pause(int ms) {
    // Measured on the steady clock, so a change of the system time neither stretches nor shortens
    // the pause. Slices of 20 ms keep the answer to Ctrl-C short.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_interrupted && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// A folder of zelpoll's own, standing in for the host's application
// directory; removed at the end.
class TempAppDir {
public:
    ~TempAppDir() { Remove(); }
    void Remove() {
        // An empty path means that nothing was made or that it is already gone. Open removes the
        // folder by hand before it leaves the process, while on other ways out the destructor does
        // it.
        if (m_path.empty()) return;
        // The error_code form keeps a failed removal from throwing, which inside the destructor
        // would end the program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
        m_path.clear();
    }
    bool Create(std::string& error) {
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        if (ec) {
            error = "no temporary folder: " + ec.message();
            return false;
        }
        std::random_device random;
        // create_directory returns false for a folder that already exists, so a name that is taken
        // leads to another random one. A folder that this object did not make is never adopted,
        // and so never removed.
        for (int attempt = 0; attempt < 10; ++attempt) {
            const fs::path dir = base / Format("zelpoll-%08x", static_cast<unsigned>(random()));
            if (fs::create_directory(dir, ec)) {
                // Stored before config is created, so the destructor removes the outer folder even
                // when the inner one fails.
                m_path = dir;
                fs::create_directory(dir / "config", ec);
                if (!ec) return true;
                break;
            }
        }
        // ec holds the last failure. It can be clear when the names tried were already taken, and
        // the message then ends without a reason.
        error = "cannot create a temporary folder in " + base.string() + (ec ? ": " + ec.message() : "");
        return false;
    }
    std::string Path() const { return m_path.string(); }
    fs::path ProfilePath(const std::string& name) const { return m_path / "config" / name; }

private:
    fs::path m_path;
};

// The key of the channel, as the library is given it.
struct Channel {
    std::string appDir;
    int type = 0;
    std::string profile;
    // With port, the gateway's address; under --trace the worker in Open replaces both by the
    // relay's.
    std::string ip;
    int port = 0;
};

// Keeps a reference to the caller's Options, which must outlive it. It is meant for a single Run:
// m_modbusReads and the counters over all polls are only added to and are not cleared for a second
// one.
class Session {
public:
    explicit Session(Options& o) : m_o(o), m_printer(o.format) {
        m_ch.type = o.type;
        m_ch.appDir = o.appDir;
        m_ch.profile = o.profileName;
    }
    int Run();

private:
    // The profile where the library reads it: DIR/config/NAME, or a copy
    // of a file given by its path in a folder of zelpoll's own.
    int LocateProfile();
    bool ProfileFound() const;
    int ProfileNotFound() const;  // the message; kExitProfile
    int PrepareProfile();
    int SetOptions();
    int Open();
    int Set();        // the checked set: reports what the device answered
    int LegacySet();  // the legacy set: reports it sent
    // The device's refusal of a set or a poll, by its code.
    std::string RefusalText(int code) const;
    int Polls();
    void Close();

    void Poll(int number);
    void ReadYdt(PollReport& report);
    void ReadDio(PollReport& report);
    // A YD/T command's or a module's value, through the checked read-out
    // (or the legacy one with --legacy).
    ReadOut ReadValue(const std::string& cmd, const std::string& label);
    // The message of a checked read-out that failed.
    void ReportFailure(const std::string& what, const ReadOut& out, const std::string& why) const;
    // The register read-out of the checked interface.
    ReadOut ReadRegisters(const ModbusReadOut& r);
    // The legacy read-out, printed as it comes; returns the number of
    // values it could not read.
    int ReadModbusLegacy();
    void Progress(const std::string& text) const {
        if (m_o.verbose) Console::Get().Note(text);
    }
    bool EnsureLink();  // reconnects a lost link, as a host does
    // What a poll without a link adds to m_missing. A DCON module counts as one value, and Modbus
    // counts read-outs, not registers, in step with how Poll counts failures.
    int ValueCount() const {
        if (m_o.family == Family::Ydt) return static_cast<int>(m_reads.size());
        if (m_o.family == Family::Dcon) return 1;
        return static_cast<int>(m_modbusReads.size());
    }

    // The trace shows every call into the library and its result.
    static void Calling(const std::string& call) { Console::Get().Trace("call  " + call); }
    // Hands the result straight back, so a call can be traced inside the expression that tests it.
    // Calling goes before the call itself, so the trace shows the call even while it has not
    // returned.
    static int Returned(int result) {
        Console::Get().Trace(Format("      = %d", result));
        return result;
    }
    std::string Key() const {
        return Format("%d, %s, %s, %d", m_ch.type, Quoted(m_ch.profile).c_str(), Quoted(m_ch.ip).c_str(),
                      m_ch.port);
    }
    std::string AppKey() const {
        return Format("%s, %s", Quoted(m_ch.appDir).c_str(), Key().c_str());
    }

    Options& m_o;
    Channel m_ch;
    TempAppDir m_temp;
    HostProfile m_profile;
    std::string m_profilePath;
    std::vector<std::string> m_reads;          // YD/T command names
    std::vector<ModbusReadOut> m_modbusReads;  // Modbus read-outs
    // Null without --trace and on a serial port. It has to live as long as the library's
    // connection runs through it.
    std::unique_ptr<Relay> m_relay;
    PollPrinter m_printer;
    // True only after DLL_ZelInit returned 1; Close calls DLL_ZelUnInit on no other condition.
    bool m_open = false;
    // The state after the latest poll, not a history: a later poll that finds the link up, or gets
    // it back, clears it.
    bool m_linkDown = false;
    int m_missing = 0;     // values not read, over all polls
    int m_exceptions = 0;  // read-outs that the device answered with an exception, over all polls
    int m_empty = 0;    // read-outs of this poll that succeeded but handed out nothing
};

// has_parent_path tells the two forms apart: unit.ini is a name below --app-dir, ./unit.ini is a
// file to copy. m_profilePath keeps the path for loading and messages, while m_ch.appDir moves to
// the temporary folder only once the copy is made. Returns -1 when the profile can be used,
// otherwise the exit code.
int Session::LocateProfile() {
    m_profilePath = ProfileFile(m_o);
    const fs::path given(m_o.profile);
    std::string error;
    if (given.has_parent_path()) {
        // A file anywhere: the library reads it from a copy in its config folder.
        std::error_code ec;
        if (!fs::is_regular_file(given, ec)) {
            Console::Get().Error("profile not found: " + m_o.profile);
            return kExitProfile;
        }
        if (!m_temp.Create(error)) {
            Console::Get().Error(error);
            return kExitFailure;
        }
        fs::copy_file(given, m_temp.ProfilePath(m_ch.profile), ec);
        if (ec) {
            Console::Get().Error("cannot copy " + m_o.profile + ": " + ec.message());
            return kExitFailure;
        }
        m_ch.appDir = m_temp.Path();
    }
    // Measured after a possible move to the temporary folder, because the library builds its path
    // from that one. A folder of 200 characters, 8 for /config/ and a name of 51 make 259 and
    // pass; one more makes 260 and is refused, as the terminator needs a place.
    const std::size_t libraryPath = m_ch.appDir.size() + std::strlen("/config/") + m_ch.profile.size();
    if (libraryPath >= static_cast<std::size_t>(kMaxPath))
        return Usage("the profile path " + m_profilePath + " is longer than the library takes (259 characters)");
    return -1;
}

// Looks at the place where the library will read. With the error_code form, a path that cannot be
// examined counts as not found instead of throwing.
bool Session::ProfileFound() const {
    std::error_code ec;
    return fs::is_regular_file(m_ch.appDir + "/config/" + m_ch.profile, ec);
}

// Returns the exit code along with printing, so a caller can report and leave in one statement.
// The hint about --app-dir is added for a bare name only, since a path given in full already says
// where the file should be.
int Session::ProfileNotFound() const {
    Console::Get().Error("profile not found: " + m_profilePath +
                         (fs::path(m_o.profile).has_parent_path()
                              ? std::string()
                              : " (the profile name below --app-dir " + m_o.appDir + ", in its folder config)"));
    return kExitProfile;
}

// Leaves in m_reads or m_modbusReads what each poll will read, and in m_ch the place of the
// profile. Wrong names and registers are caught here, before Open connects, so such a command ends
// without touching the device.
int Session::PrepareProfile() {
    const bool modbus = IsModbusFamily(m_o.family);
    // A set is read back with the matching read function: coils written with 5 or 15 are read with
    // 1, registers written with any other code with 3. Without a set, the function code given is
    // used as it is.
    const int readFc = m_o.set ? (m_o.fc == 5 || m_o.fc == 15 ? 1 : 3) : m_o.fc;

    std::string error;
    if (modbus && m_o.profile.empty()) {
        // The library polls only what a profile asks for.
        if (!m_temp.Create(error)) {
            Console::Get().Error(error);
            return kExitFailure;
        }
        m_ch.appDir = m_temp.Path();
        m_ch.profile = kOwnProfile;
        std::ofstream out(m_temp.ProfilePath(kOwnProfile));
        out << "; written by zelpoll for one poll\n[request]\nrequest_count=1\n[request1]\n"
            << "funccode=" << readFc << "\nstartaddr=" << m_o.Address() << "\nregnum=" << m_o.regs << "\n";
        if (!out) {
            Console::Get().Error("cannot write " + m_temp.ProfilePath(kOwnProfile).string());
            return kExitFailure;
        }
        // The generated profile has one request for exactly this range, so the read-out and the
        // request it selects carry the same start and count.
        m_modbusReads.push_back(ModbusReadOut{m_o.Address(), m_o.regs, readFc, m_o.Address(), m_o.regs});
        return -1;
    }

    const int rc = LocateProfile();
    if (rc >= 0) return rc;
    if (m_o.family == Family::Dcon) return -1;  // the digital I/O codec reads no profile

    if (!ProfileFound() || !m_profile.Load(m_profilePath)) return ProfileNotFound();
    // A negative count means a set without polling. The read lists stay empty, and only the YD/T
    // section that the set needs is looked for.
    if (m_o.polls < 0) {
        if (m_o.family == Family::Ydt && !m_profile.HasSection(m_o.section))
            return Usage("the set section [" + m_o.section + "] is not in " + m_profilePath);
        return -1;
    }
    if (m_profile.RequestCount() == 0) {
        Console::Get().Error("profile " + m_profilePath + " has nothing to poll ([request] request_count is 0 or missing)");
        return kExitProfile;
    }
    if (m_o.family == Family::Ydt) {
        // Checked before the read names, so a set followed by polls is refused as a whole and not
        // after half of it is done.
        if (m_o.set && !m_profile.HasSection(m_o.section))
            return Usage("the set section [" + m_o.section + "] is not in " + m_profilePath);
        if (m_o.reads.empty()) {
            m_reads = m_profile.Commands();
            if (m_reads.empty()) {
                Console::Get().Error("profile " + m_profilePath + " lists no commands (cmdcount, cmdlist)");
                return kExitProfile;
            }
        } else {
            // The library finds a value by its request's command list, then
            // reads the command's own section.
            const std::vector<std::string> listed = m_profile.Commands();
            for (const std::string& name : m_o.reads) {
                bool inList = false;
                for (const std::string& cmd : listed) inList = inList || SameNoCase(cmd, name);
                if (!inList) {
                    std::string hint;
                    // Looks for a name given without its prefix: for volt it tries cmd-volt and,
                    // if a list has it, offers that spelling from the profile.
                    for (const std::string& cmd : listed)
                        if (SameNoCase(cmd, "cmd-" + name)) hint = " (did you mean " + cmd + "?)";
                    return Usage("the command " + name + " is in no command list of " + m_profilePath + hint);
                }
                if (!m_profile.HasSection(name))
                    return Usage("the command " + name + " has no section in " + m_profilePath);
            }
            // The user's order and spelling are kept, and a name given twice is read twice.
            m_reads = m_o.reads;
        }
        return -1;
    }

    // Modbus with the host's profile.
    const auto requests = m_profile.ModbusRequests();
    // Any one of these options means that the user chose the registers. The checked read-out asks
    // for them by address, so a request has to hold the whole range; otherwise the read-out could
    // find no polled value there.
    if ((m_o.regGiven || m_o.regsGiven || m_o.fcGiven || m_o.set) && !m_o.legacyReadOut) {
        if (!CoveringModbusRequest(requests, readFc, m_o.Address(), m_o.regs))
            return Usage(Format("no request of %s with function code %d holds %s, so the library does not poll %s",
                                m_profilePath.c_str(), readFc,
                                (m_o.regs == 1 ? Format("register %d", m_o.reg)
                                               : Format("registers %d to %d", m_o.reg, m_o.reg + m_o.regs - 1))
                                    .c_str(),
                                m_o.regs == 1 ? "it" : "them"));
        m_modbusReads.push_back(ModbusReadOut{m_o.Address(), m_o.regs, readFc, m_o.Address(), m_o.regs});
    } else if (m_o.regGiven || m_o.regsGiven || m_o.fcGiven || m_o.set) {
        const HostProfile::ModbusRequest* picked = PickModbusRequest(requests, readFc, m_o.reg);
        if (!picked)
            return Usage(Format("no request of %s has function code %d and starts at or below register %d, so the "
                                "read-out finds nothing",
                                m_profilePath.c_str(), readFc, m_o.reg));
        // The picked request's start and count travel with the read-out, because ShowRtu and
        // ShowAscii need them to turn places in the reply's data into register numbers.
        m_modbusReads.push_back(ModbusReadOut{m_o.reg, m_o.regs, readFc, picked->startaddr, picked->regnum});
    } else {
        // Nothing chosen: each request of the profile becomes one read-out over its own range.
        for (const auto& r : requests) {
            int count = r.regnum;
            // A typed read takes whole values; a register left over is not one.
            const int per = r.funccode >= 3 ? RegistersPerValue(m_o.as) : 1;
            // With two registers a value, a request of 5 from register 100 gives 5 % 2 = 1, so
            // count drops to 4 and, with base 0, the note names register 104. Bits have per 1 and
            // are never cut, and the legacy read-out shows plain registers, so it keeps them all.
            if (!m_o.legacyReadOut && count % per != 0) {
                count -= count % per;
                Console::Get().Note(Format("request%d: register %d is left out: --as %s takes %d registers a value",
                                           r.number, r.startaddr + r.regnum - 1 + m_o.base, ValueTypeName(m_o.as),
                                           per));
            }
            // A request shorter than one value is down to 0 by now and gives no read-out, such as
            // a single register when a value takes two.
            if (count > 0)
                m_modbusReads.push_back(ModbusReadOut{r.startaddr, count, r.funccode, r.startaddr, r.regnum});
        }
    }
    return -1;
}

// Runs before Open, because the connect timeout has to be in place when DLL_ZelInit connects. A
// refused value ends the run as a usage error, as the values come from the command line.
int Session::SetOptions() {
    const struct {
        int option;
        int value;
        const char* name;
    } rows[] = {
        {ZEL_OPT_REPLY_WAIT_MS, m_o.replyTimeoutMs, "--reply-timeout"},
        {ZEL_OPT_MAX_AGE_MS, m_o.maxAgeMs, "--max-age"},
        {ZEL_OPT_CONNECT_TIMEOUT_MS, m_o.connectTimeoutMs, "--connect-timeout"},
    };
    for (const auto& row : rows) {
        if (row.value == 0) continue;  // the library's default
        Calling(Format("DLL_ZelSetOption(%d, %d)", row.option, row.value));
        if (Returned(DLL_ZelSetOption(row.option, row.value)) != ZEL_OK) {
            Console::Get().Error(Format("the library refused %s %d: %s", row.name, row.value, LastErrorText().c_str()));
            return kExitUsage;
        }
    }
    return -1;
}

// Returns -1 with the channel open, otherwise an exit code. Run calls Close after a failure too,
// so what was started up to then is taken down there.
int Session::Open() {
    std::string error;
    if (!NetStart(error)) {
        Console::Get().Error(error);
        return kExitFailure;
    }
    // Installed before DLL_ZelInit, so that what the library logs while connecting is shown as
    // well.
    DLL_ZelSetLogHandler(OnLibraryLog, nullptr);
    // The gateway's own address for now; the worker below puts the relay's in its place once the
    // relay listens.
    m_ch.ip = m_o.host;
    m_ch.port = m_o.port;
    // The library opens a serial port itself: there is no connection to relay.
    if (m_o.trace && !m_o.serial) m_relay.reset(new Relay(m_o.host, m_o.port));
    const std::string target = m_o.serial ? m_o.Link() : m_o.host + ":" + std::to_string(m_o.port);
    Progress(Format("connecting to %s (device type %d%s)", target.c_str(), m_o.type,
                    m_ch.profile.empty() ? "" : (", profile " + m_ch.profile).c_str()));

    // The library gives up connecting after --connect-timeout itself; the
    // connect runs on a worker thread so that Ctrl-C ends the wait, and so
    // that zelpoll can give up on the relay's own connect (--trace), which
    // has no time limit. No other call runs meanwhile.
    struct Outcome {
        // Guards the three fields below, which the worker writes once at its end and the waiting
        // thread reads.
        std::mutex mutex;
        std::condition_variable cond;
        bool done = false;
        int result = 0;
        std::string error;  // why it failed
    };
    // Shared ownership lets the worker hold the record by itself, whatever becomes of this
    // function's locals.
    auto outcome = std::make_shared<Outcome>();
    Relay* relay = m_relay.get();
    Channel& ch = m_ch;
    // Until done is set, m_ch belongs to the worker, which may change its address. The waiting
    // loop keeps to m_o and the outcome for that reason.
    std::thread worker([outcome, relay, &ch, this] {
        int result = 0;
        std::string why;
        if (relay && !relay->Start(why)) {
            // Marks a gateway that the relay could not reach. DLL_ZelInit was not called then, and
            // the message at the end of Open does not mention it.
            result = -1;
        } else {
            if (relay) {
                // From here on the library is told the relay's address, and later calls must name
                // the channel by the same one.
                ch.ip = "127.0.0.1";
                ch.port = relay->LocalPort();
            }
            Calling("DLL_ZelInit(" + AppKey() + ")");
            result = Returned(DLL_ZelInit(ch.appDir.c_str(), ch.type, ch.profile.c_str(), ch.ip.c_str(), ch.port));
            // Fetched on the worker, because the error text belongs to the thread that made the
            // call.
            if (result != 1) why = LastErrorText();
            // Only a failure without a text needs the extra connection. A serial port has no host
            // and port to try, so it is left out.
            if (result != 1 && why.empty() && !m_o.serial) {
                // The library keeps the reason to itself; a connection of
                // our own finds it.
                const Socket probe = NetConnect(ch.ip, ch.port, why);
                if (probe != kNoSocket) {
                    NetClose(probe);
                    why = "a second attempt connected, so the gateway refused only for a moment";
                }
            }
        }
        // Taken only after the slow calls, so that the other thread can go on testing for Ctrl-C
        // and the time limit while they run.
        std::lock_guard<std::mutex> guard(outcome->mutex);
        outcome->done = true;
        outcome->result = result;
        outcome->error = why;
        outcome->cond.notify_all();
    });

    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(outcome->mutex);
    // The lock is held during the tests and released inside wait_for. The 50 ms limit brings the
    // loop round to test the clock and Ctrl-C, and an early wake-up without a result does no harm.
    while (!outcome->done) {
        outcome->cond.wait_for(lock, std::chrono::milliseconds(50));
        // Tested before the time limit, so a result that arrives just as the time runs out still
        // counts.
        if (outcome->done) break;
        const auto waited = std::chrono::steady_clock::now() - start;
        // With a limit of 3000 ms and a relay, the loop gives up at the first wake-up after 3
        // seconds. A limit of 0 sets none here, and then only Ctrl-C ends the wait.
        const bool late = relay && m_o.connectTimeoutMs > 0 &&
                          waited >= std::chrono::milliseconds(m_o.connectTimeoutMs);
        if (late || g_interrupted) {
            // The connect cannot be called off: leave it behind.
            Console::Get().Error(Format("%s unreachable: %s", m_o.Link().c_str(),
                                        late ? Format("no connection within %d ms", m_o.connectTimeoutMs).c_str()
                                             : "interrupted while connecting"));
            // Returning would destroy a std::thread that is still joinable, which ends the program
            // through std::terminate, and joining could block for as long as the connect does.
            // _Exit leaves at once but runs no destructors, so the output is flushed and the
            // temporary folder removed by hand first.
            lock.unlock();
            Console::Get().Flush();
            m_temp.Remove();
            std::_Exit(kExitUnreachable);
        }
    }
    // Copied while the lock is held. The join after it is short, because the worker has nothing
    // left to do once done is set.
    const int result = outcome->result;
    const std::string why = outcome->error;
    lock.unlock();
    worker.join();

    if (result == 1) {
        m_open = true;
        const int version = DLL_ZelGetVersion();
        // The version is one decimal number with two digits each for the lower parts: 20315 is
        // shown as 2.3.15.
        Progress(Format("connected; library %d.%d.%d", version / 10000, version / 100 % 100, version % 100));
        return -1;
    }
    if (result == -1) {
        Console::Get().Error(Format("%s unreachable: %s", m_o.Link().c_str(), why.c_str()));
    } else {
        Console::Get().Error(Format("%s unreachable: the library could not connect (DLL_ZelInit "
                                    "returned 0): %s",
                                    m_o.Link().c_str(), why.c_str()));
    }
    // Ends the relay's thread and its sockets now; the reset in Close then finds nothing to do.
    m_relay.reset();
    return kExitUnreachable;
}

// Returns -1 once the device has accepted the value, so that Run goes on to the polls. A refusal
// by the device, silence, a link that is down and a refusal by the library itself each lead to an
// exit code of their own.
int Session::Set() {
    if (m_o.legacyReadOut) return LegacySet();
    int code = 0;  // the device's exception or return code
    std::string what;
    // Holds for a family without a call below: the default branch at the end then reports a
    // refusal with nothing sent.
    int result = ZEL_E_ARGUMENT;
    switch (m_o.family) {
    case Family::Ydt:
    case Family::Dcon:
        what = m_o.family == Family::Ydt ? "section [" + m_o.section + "]" : Format("channel %d", m_o.channel);
        // A channel that was not given is negative and goes to the library as 0, in the trace and
        // in the call alike.
        Calling(Format("DLL_ZelSetValue(%d, %s, %s, %s, %d, %d, %s, %d, %s, &code)", m_ch.type,
                       Quoted(m_ch.appDir).c_str(), Quoted(m_ch.profile).c_str(), Quoted(m_ch.ip).c_str(), m_ch.port,
                       m_o.addr, Quoted(m_o.section).c_str(), m_o.channel < 0 ? 0 : m_o.channel,
                       Quoted(m_o.setValue).c_str()));
        result = Returned(DLL_ZelSetValue(m_ch.type, m_ch.appDir.c_str(), m_ch.profile.c_str(), m_ch.ip.c_str(),
                                          m_ch.port, m_o.addr, m_o.section.c_str(), m_o.channel < 0 ? 0 : m_o.channel,
                                          m_o.setValue.c_str(), &code));
        break;
    case Family::ModbusRtu:
    case Family::ModbusAscii:
    case Family::ModbusTcp: {
        const int count = static_cast<int>(m_o.writes.size());
        const bool coils = m_o.fc == 5 || m_o.fc == 15;
        // Three values from register 10 with function 16 read as registers 10 to 12 (function 16),
        // a single one as register 10. The numbers are those the user gave, while the call takes
        // m_o.Address().
        what = (count == 1 ? Format("%s %d", coils ? "coil" : "register", m_o.reg)
                           : Format("%s %d to %d", coils ? "coils" : "registers", m_o.reg, m_o.reg + count - 1)) +
               Format(" (function %d)", m_o.fc);
        Calling(Format("DLL_ZelModbusWrite(%d, %s, %d, %d, %d, %d, %d, {%s}, &exception)", m_ch.type,
                       Quoted(m_ch.ip).c_str(), m_ch.port, m_o.addr, m_o.fc, m_o.Address(), count,
                       m_o.setValue.c_str()));
        result = Returned(DLL_ZelModbusWrite(m_ch.type, m_ch.ip.c_str(), m_ch.port, m_o.addr, m_o.fc, m_o.Address(),
                                             count, m_o.writes.data(), &code));
        break;
    }
    case Family::None:  // the options never let it through
        break;
    }
    const std::string target = Format("%s of device %d", what.c_str(), m_o.addr);
    const std::string set = "set " + target + " to " + m_o.setValue;
    if (result == ZEL_OK) {
        const bool modbus = IsModbusFamily(m_o.family);
        const std::string said = set + (modbus ? ": confirmed" : ": acknowledged");
        // CSV and JSON keep stdout to their rows.
        if (m_o.format == OutputFormat::kText)
            Console::Get().Out(said);
        else
            Console::Get().Error(said);
        // Polls does not pause before its first poll, so the interval between the set and that
        // poll is kept here. A set alone, with a negative count, has nothing to wait for.
        if (m_o.polls >= 0) Pause(m_o.intervalMs);
        return -1;
    }
    // Fetched before any other call into the library could replace it.
    const std::string why = LastErrorText();
    const std::string reason = why.empty() ? std::string() : " (" + why + ")";
    switch (result) {
    case ZEL_E_EXCEPTION:
        Console::Get().Error(set + ": refused by the device with " + RefusalText(code) + reason);
        return kExitException;
    case ZEL_E_NO_ANSWER:
        Console::Get().Error(set + ": no answer from the device" + reason +
                             "; it is silent or its reply was refused (--trace shows the frames)");
        return kExitNoData;
    case ZEL_E_LINK:
        Console::Get().Error(set + ": the link to the " + m_o.Link() + " is down; nothing was sent" + reason);
        return kExitUnreachable;
    // The remaining codes mean that the library turned the arguments down before sending, so they
    // count as a usage error.
    default:
        Console::Get().Error("the library refused to set " + target + " to '" + m_o.setValue + "'" + reason +
                             "; nothing was sent");
        return kExitUsage;
    }
}

// The same number has a different meaning in each protocol, so the family picks the table. DCON
// also needs the device address for its text.
std::string Session::RefusalText(int code) const {
    switch (m_o.family) {
    case Family::Ydt: return RtnText(code);
    case Family::Dcon: return DconErrorText(code, m_o.addr);
    default: return ExceptionText(code);
    }
}

// The legacy calls tell only whether the library took the arguments: 0 means sent, anything else
// refused. They give no reason, so rule holds the limits to print with a refusal. A return of -1
// here means sent, not confirmed by the device as it does in Set.
int Session::LegacySet() {
    const char* value = m_o.setValue.c_str();
    std::string what;
    // Stays -1 for a family without a call below, which then counts as refused.
    int result = -1;
    std::string rule;
    switch (m_o.family) {
    case Family::Ydt:
        what = "section [" + m_o.section + "]";
        rule = "two characters, and a section with ver, cid1, cid2 and length";
        Calling(Format("DLL_ZelMostDeviceSet(%d, %s, %s, %s, %d, %d, %s, 0, %s)", m_ch.type,
                       Quoted(m_ch.appDir).c_str(), Quoted(m_ch.profile).c_str(), Quoted(m_ch.ip).c_str(), m_ch.port,
                       m_o.addr, Quoted(m_o.section).c_str(), Quoted(m_o.setValue).c_str()));
        result = Returned(DLL_ZelMostDeviceSet(m_ch.type, m_ch.appDir.c_str(), m_ch.profile.c_str(), m_ch.ip.c_str(),
                                               m_ch.port, m_o.addr, m_o.section.c_str(), 0, value));
        break;
    case Family::Dcon:
        what = Format("channel %d", m_o.channel);
        rule = "channel 0 to 9, value 0 to 99";
        Calling(Format("DLL_ZelMostDeviceSet(%d, %s, %s, %s, %d, %d, \"\", %d, %s)", m_ch.type,
                       Quoted(m_ch.appDir).c_str(), Quoted(m_ch.profile).c_str(), Quoted(m_ch.ip).c_str(), m_ch.port,
                       m_o.addr, m_o.channel, Quoted(m_o.setValue).c_str()));
        result = Returned(DLL_ZelMostDeviceSet(m_ch.type, m_ch.appDir.c_str(), m_ch.profile.c_str(), m_ch.ip.c_str(),
                                               m_ch.port, m_o.addr, "", m_o.channel, value));
        break;
    case Family::ModbusRtu:
    case Family::ModbusAscii:
    case Family::ModbusTcp:
        // The legacy Modbus call writes one value, hence the fixed count of 1 in the call and a
        // single number in this text.
        what = Format("%s %d (function %d)", m_o.fc == 5 ? "coil" : "register", m_o.reg, m_o.fc);
        rule = m_o.fc == 5 ? "a decimal number 0 to 65535 (65280 switches a coil on, 0 off)"
                           : "a decimal number 0 to 65535";
        Calling(Format("DLL_ZelModbusDeviceSet(0, %d, %s, %d, %d, %d, 1, %d, %s)", m_ch.type, Quoted(m_ch.ip).c_str(),
                       m_ch.port, m_o.addr, m_o.Address(), m_o.fc, Quoted(m_o.setValue).c_str()));
        result = Returned(DLL_ZelModbusDeviceSet(0, m_ch.type, m_ch.ip.c_str(), m_ch.port, m_o.addr, m_o.Address(), 1,
                                                 m_o.fc, value));
        break;
    case Family::None:  // the options never let it through
        break;
    }
    if (result != 0) {
        Console::Get().Error("the library refused to set " + what + " to '" + m_o.setValue + "' (it takes " + rule +
                             "); nothing was sent");
        return kExitUsage;
    }
    const std::string sent = Format("set %s of device %d to %s: sent", what.c_str(), m_o.addr, m_o.setValue.c_str());
    // CSV and JSON keep stdout to their rows.
    if (m_o.format == OutputFormat::kText)
        Console::Get().Out(sent);
    else
        Console::Get().Error(sent);
    // The library has waited for the device's answer (the trace shows it).
    if (m_o.polls >= 0) Pause(m_o.intervalMs);
    return -1;
}

// A status of 1 means connected. Otherwise the old connection is dropped before a new one is asked
// for; the result of the drop is only traced, because the reconnection decides. Poll calls this
// each time, so after a false the next poll tries again.
bool Session::EnsureLink() {
    Calling("DLL_ZelGetSocketStatus(" + AppKey() + ")");
    if (Returned(DLL_ZelGetSocketStatus(m_ch.appDir.c_str(), m_ch.type, m_ch.profile.c_str(), m_ch.ip.c_str(),
                                        m_ch.port)) == 1)
        return true;
    Console::Get().Error(Format("the link to the %s is down; reconnecting", m_o.Link().c_str()));
    Calling("DLL_ZelDisConnection(" + AppKey() + ")");
    Returned(DLL_ZelDisConnection(m_ch.appDir.c_str(), m_ch.type, m_ch.profile.c_str(), m_ch.ip.c_str(), m_ch.port));
    Calling("DLL_ZelReConnection(" + AppKey() + ")");
    if (Returned(DLL_ZelReConnection(m_ch.appDir.c_str(), m_ch.type, m_ch.profile.c_str(), m_ch.ip.c_str(),
                                     m_ch.port)) == 1)
        return true;
    Console::Get().Error(Format("cannot reconnect to the %s", m_o.Link().c_str()));
    return false;
}

void Session::ReadYdt(PollReport& report) {
    // The command name serves as the label too.
    for (const std::string& name : m_reads) report.readOuts.push_back(ReadValue(name, name));
}

// A reply of four characters holds two fields of two: 0F03 is shown with outputs 0F and inputs 03.
// Text of another length is printed without this comment. front() is valid because ReadValue adds
// one item whenever ok is set.
void Session::ReadDio(PollReport& report) {
    ReadOut out = ReadValue("", "status");
    if (out.ok && out.items.front().value.text.size() == 4) {
        const std::string s = out.items.front().value.text;
        out.items.front().comment = "  (outputs " + s.substr(0, 2) + ", inputs " + s.substr(2) + ")";
    }
    report.readOuts.push_back(out);
}

// Both interfaces end in the same ReadOut. The checked one also gives an age, a status and, on
// failure, a message of its own; a legacy failure carries only no data and is reported by Poll for
// all values together.
ReadOut Session::ReadValue(const std::string& cmd, const std::string& label) {
    char value[4096] = {};
    ReadOut out;
    out.label = label;
    int result = 0;
    unsigned int ageMs = 0;
    if (m_o.legacyReadOut) {
        Calling(Format("DLL_ZelMostDeviceResponseData(%s, %d, %s, %s, %d, %d, %s, value)",
                       Quoted(m_ch.appDir).c_str(), m_ch.type, Quoted(m_ch.profile).c_str(), Quoted(m_ch.ip).c_str(),
                       m_ch.port, m_o.addr, Quoted(cmd).c_str()));
        result = Returned(DLL_ZelMostDeviceResponseData(m_ch.appDir.c_str(), m_ch.type, m_ch.profile.c_str(),
                                                        m_ch.ip.c_str(), m_ch.port, m_o.addr, cmd.c_str(), value));
        value[sizeof(value) - 1] = '\0';
        out.ok = result == 0;
        out.status = out.ok ? "ok" : "no data";
    } else {
        Calling(Format("DLL_ZelReadValue(%s, %d, %s, %s, %d, %d, %s, value, %d, &age)", Quoted(m_ch.appDir).c_str(),
                       m_ch.type, Quoted(m_ch.profile).c_str(), Quoted(m_ch.ip).c_str(), m_ch.port, m_o.addr,
                       Quoted(cmd).c_str(), static_cast<int>(sizeof(value))));
        result = Returned(DLL_ZelReadValue(m_ch.appDir.c_str(), m_ch.type, m_ch.profile.c_str(), m_ch.ip.c_str(),
                                           m_ch.port, m_o.addr, cmd.c_str(), value, sizeof(value), &ageMs));
        out.checked = true;
        // Success is any result from 0 up here, but exactly 0 in the legacy call. StatusOf is
        // given ZEL_OK for all successes, so that a positive result is not looked up as a code.
        out.ok = result >= 0;
        out.status = StatusOf(out.ok ? ZEL_OK : result);
        out.hasAge = out.ok;
        out.ageMs = ageMs;
    }
    if (out.ok) {
        Item item;
        item.label = label;
        item.isText = true;
        item.value.text = value;
        out.items.push_back(item);
        return out;
    }
    // A legacy failure has no code or text to add; Poll counts it from checked being false.
    if (!out.checked) return out;
    const std::string why = LastErrorText();
    out.code = result;
    if (result == ZEL_E_EXCEPTION) {
        // The call has no argument for the device's own code, so it is picked out of the error
        // text after the word RTN or error. A negative result means that none was found; detail
        // then stays empty, and ReportFailure speaks of an error without a code.
        out.exception = CodeAfter(why, m_o.family == Family::Ydt ? "RTN" : "error");
        if (out.exception >= 0) out.detail = RefusalText(out.exception);
    }
    ReportFailure(Format("%s of device %d", label.c_str(), m_o.addr), out, why);
    return out;
}

// An exception is told in the device's words from detail, any other failure in the library's text
// for the code. The reason follows in brackets when there is one, and the hint about --trace is
// added only where no usable answer came.
void Session::ReportFailure(const std::string& what, const ReadOut& out, const std::string& why) const {
    std::string message = what + ": ";
    if (out.code == ZEL_E_EXCEPTION)
        message += "the device answered with " + (out.detail.empty() ? std::string("an error") : out.detail);
    else
        message += DLL_ZelErrorText(out.code);
    if (!why.empty()) message += " (" + why + ")";
    if (out.code == ZEL_E_NO_ANSWER)
        message += "; the device is silent or its reply was refused (--trace shows the frames)";
    Console::Get().Error(message);
}

ReadOut Session::ReadRegisters(const ModbusReadOut& r) {
    ReadOut out;
    out.modbus = true;
    out.checked = true;
    out.funcCode = r.funcCode;
    // The base shifts only the number shown; the library still gets regAddr. Address 99 with base
    // 1 is labelled 100.
    out.first = r.regAddr + m_o.base;
    out.count = r.regCount;
    const bool bits = r.funcCode == 1 || r.funcCode == 2;
    // Coils and inputs are single bits, so --as does not apply to them.
    out.type = bits ? ValueType::kRaw : m_o.as;

    // One element for each register, the same count that the call is given.
    std::vector<unsigned short> values(static_cast<std::size_t>(r.regCount));
    unsigned int ageMs = 0;
    Calling(Format("DLL_ZelModbusReadRegisters(%d, %s, %d, %d, %d, %d, %d, values, &age)", m_ch.type,
                   Quoted(m_ch.ip).c_str(), m_ch.port, m_o.addr, r.funcCode, r.regAddr, r.regCount));
    const int result = Returned(DLL_ZelModbusReadRegisters(m_ch.type, m_ch.ip.c_str(), m_ch.port, m_o.addr,
                                                           r.funcCode, r.regAddr, r.regCount, values.data(), &ageMs));
    if (result >= 0) {
        out.ok = true;
        out.status = "ok";
        out.hasAge = true;
        out.ageMs = ageMs;
        const int per = RegistersPerValue(out.type);
        // The condition keeps Decode within the vector: 5 registers at two a value give items at i
        // = 0 and 2, and at i = 4 the loop ends because 4 + 2 exceeds 5.
        for (int i = 0; i + per <= r.regCount; i += per) {
            Item item;
            item.reg = out.first + i;
            item.label = RegisterLabel(r.funcCode, item.reg);
            item.value = Decode(out.type, m_o.littleWordOrder, &values[static_cast<std::size_t>(i)]);
            out.items.push_back(item);
        }
        return out;
    }
    const std::string why = LastErrorText();
    out.code = result;
    out.exception = result == ZEL_E_EXCEPTION ? ExceptionCodeIn(why) : -1;
    out.detail = out.exception >= 0 ? ExceptionText(out.exception) : "an exception";
    out.status = StatusOf(result);
    std::string what = TableName(r.funcCode, r.regCount) + Format(" %d", out.first);
    // Start 100 and count 4 read as 100 to 103.
    if (r.regCount > 1) what += Format(" to %d", out.first + r.regCount - 1);
    ReportFailure(what + Format(" of device %d", m_o.addr), out, why);
    return out;
}

// A read-out that worked but gave nothing adds both to the returned count and to m_empty. Poll
// subtracts the one from the other to tell a silent device from an answer without usable data.
int Session::ReadModbusLegacy() {
    int missing = 0;
    for (const ModbusReadOut& r : m_modbusReads) {
        const std::string call =
            Format("DLL_ZelModbusDeviceResponseData(%d, %s, %d, %d, %d, %d, %d, data)", m_ch.type,
                   Quoted(m_ch.ip).c_str(), m_ch.port, m_o.addr, r.regAddr, r.regCount, r.funcCode);
        Calling(call);
        Shown shown;
        int result = -1;
        // Modbus TCP hands out the register bytes as RTU does.
        const bool bytes = m_o.family != Family::ModbusAscii;
        const char* framing = m_o.family == Family::ModbusTcp ? "TCP" : bytes ? "RTU" : "ASCII";
        if (bytes) {
            // Raw bytes of unknown length: two read-outs into differently
            // filled buffers show how far the copy went.
            static std::uint8_t zeros[8192], ones[8192];
            // The buffers are static and still hold the previous read-out, so both are filled
            // afresh each time.
            std::memset(zeros, 0x00, sizeof(zeros));
            std::memset(ones, 0xFF, sizeof(ones));
            result = Returned(DLL_ZelModbusDeviceResponseData(m_ch.type, m_ch.ip.c_str(), m_ch.port, m_o.addr,
                                                              r.regAddr, r.regCount, r.funcCode, zeros));
            if (result == 0) {
                Calling(call + "  (again, to see how many bytes it writes)");
                result = Returned(DLL_ZelModbusDeviceResponseData(m_ch.type, m_ch.ip.c_str(), m_ch.port, m_o.addr,
                                                                  r.regAddr, r.regCount, r.funcCode, ones));
            }
            if (result == 0) {
                // Bytes that the library wrote are equal in both buffers, while untouched ones
                // differ as 0x00 and 0xFF. If it copied 4 bytes, positions 0 to 3 match and
                // position 4 does not, so size is 4.
                std::size_t size = 0;
                while (size < sizeof(zeros) && zeros[size] == ones[size]) ++size;
                shown = ShowRtu(r, zeros, size, framing);
            }
        } else {
            static char text[8192 + 1];
            // Zeros from the last round's end onward keep a shorter text from running on into
            // older characters.
            std::memset(text, 0, sizeof(text));
            result = Returned(DLL_ZelModbusDeviceResponseData(m_ch.type, m_ch.ip.c_str(), m_ch.port, m_o.addr,
                                                              r.regAddr, r.regCount, r.funcCode, text));
            if (result == 0) shown = ShowAscii(r, text);
        }
        if (result != 0) {
            Console::Get().Out(Format("# %s function %d, register address %d, count %d   (no data)",
                                      framing, r.funcCode, r.regAddr,
                                      r.regCount));
            ++missing;
            // Past the reply's data the library refuses, whatever the device answered.
            const int replyBytes = ReplyDataBytes(r.funcCode, r.requestCount);
            // A request of 5 registers has 10 data bytes, numbered 0 to 9, so an offset of 10 is
            // already past them. Counting the read-out in m_empty keeps it out of Poll's message
            // about a silent device.
            if (bytes && r.regAddr >= replyBytes) {
                Console::Get().Note(Format("byte %d lies beyond the %d data bytes of the reply: the library "
                                           "refuses the read-out",
                                           r.regAddr, replyBytes));
                ++m_empty;
            }
            continue;
        }
        for (const std::string& line : shown.lines) Console::Get().Out(line);
        for (const std::string& note : shown.notes) Console::Get().Note(note);
        // The call succeeded without data: still a value not read, but not a sign of a silent
        // device.
        if (shown.empty) {
            ++missing;
            ++m_empty;
        }
    }
    return missing;
}

// One round: make sure of the link, have the library ask the device, fetch the values, print them,
// then sort the failures into the counters. A failed poll does not stop the run; its traces are
// m_linkDown, m_missing and m_exceptions, which Run reads at the end.
void Session::Poll(int number) {
    // The heading separates the polls of a longer run, including an endless one with count 0. A
    // single poll needs none, and CSV and JSON output must not contain it.
    if (m_o.polls != 1 && m_o.format == OutputFormat::kText)
        Console::Get().Out(Format("# poll %d at %s", number, TimeStamp().c_str()));
    PollReport report;
    report.number = number;
    report.time = TimeStamp();
    report.device = m_o.addr;
    // Without a link nothing is asked or printed, and every value this poll would have read counts
    // as missing.
    if (!EnsureLink()) {
        m_linkDown = true;
        m_missing += ValueCount();
        return;
    }
    m_linkDown = false;
    Progress(Format("poll %d: every request of the profile to device %d", number, m_o.addr));
    int missing = 0;  // values of the legacy read-outs not read
    int failed = 0;   // read-outs of the register read-out that failed
    // Cleared for each poll, because it is compared below with this poll's own missing count.
    m_empty = 0;
    // In each family a request call comes first and the read-outs fetch what it brought in. The
    // request's result is only traced, as the read-outs show value by value what arrived.
    switch (m_o.family) {
    case Family::Ydt:
    case Family::Dcon:
        Calling(Format("DLL_ZelMostDeviceRequestData(%s, %d)", Key().c_str(), m_o.addr));
        Returned(DLL_ZelMostDeviceRequestData(m_ch.type, m_ch.profile.c_str(), m_ch.ip.c_str(), m_ch.port, m_o.addr));
        if (m_o.family == Family::Ydt)
            ReadYdt(report);
        else
            ReadDio(report);
        break;
    case Family::ModbusRtu:
    case Family::ModbusAscii:
    case Family::ModbusTcp:
        Calling(Format("DLL_ZelModbusDeviceRequestData(%d, %s, %d, %d)", m_ch.type, Quoted(m_ch.ip).c_str(),
                       m_ch.port, m_o.addr));
        Returned(DLL_ZelModbusDeviceRequestData(m_ch.type, m_ch.ip.c_str(), m_ch.port, m_o.addr));
        if (m_o.legacyReadOut) {
            missing = ReadModbusLegacy();
            break;
        }
        for (const ModbusReadOut& r : m_modbusReads) report.readOuts.push_back(ReadRegisters(r));
        break;
    case Family::None:
        break;
    }
    // A failed legacy read-out goes into missing, a failed checked one into failed and one of the
    // two totals. An exception is an answer from the device, so it is kept apart from values that
    // did not come.
    for (const ReadOut& out : report.readOuts) {
        if (out.ok) continue;
        if (!out.checked) {
            ++missing;
            continue;
        }
        ++failed;
        if (out.code == ZEL_E_EXCEPTION)
            ++m_exceptions;
        else
            ++m_missing;
    }
    // ReadModbusLegacy has printed its own lines already and left the report empty.
    if (!m_o.legacyReadOut || !IsModbusFamily(m_o.family))
        m_printer.Print(report);
    m_missing += missing;
    // After a failure the status is asked once more, to tell a link that broke during the poll
    // from a device that did not answer.
    if (missing > 0 || failed > 0) {
        Calling("DLL_ZelGetSocketStatus(" + AppKey() + ")");
        const bool link = Returned(DLL_ZelGetSocketStatus(m_ch.appDir.c_str(), m_ch.type, m_ch.profile.c_str(),
                                                          m_ch.ip.c_str(), m_ch.port)) == 1;
        if (!link) {
            Console::Get().Error(Format("the link to the %s was lost", m_o.Link().c_str()));
            m_linkDown = true;
        } else if (missing > m_empty) {
            // Only legacy values reach this message, since ReportFailure has already reported the
            // checked ones. With 3 missing, of which 1 was empty, it speaks of 2 values.
            Console::Get().Error(Format("no data from device %d for %d value%s: the device is silent or its reply "
                                        "was refused (--trace shows the frames)",
                                        m_o.addr, missing - m_empty, missing - m_empty == 1 ? "" : "s"));
        }
        if (m_empty > 0)
            Console::Get().Error(Format("the library handed out nothing for %d read-out%s of device %d (see the "
                                        "notes above)",
                                        m_empty, m_empty == 1 ? "" : "s", m_o.addr));
    }
}

// A count of 0 goes on until Ctrl-C. The pause stands before each poll but the first, so the run
// does not wait after the last one. It returns -1 in all cases and leaves the verdict to the
// counters.
int Session::Polls() {
    for (int n = 1; m_o.polls == 0 || n <= m_o.polls; ++n) {
        if (n > 1) Pause(m_o.intervalMs);
        // Ctrl-C may have cut the pause short, and no new poll should start then.
        if (g_interrupted) break;
        Poll(n);
        if (g_interrupted) break;
    }
    return -1;
}

// The order matters: the library disconnects while the relay is still there to carry the
// connection, and the log handler stays until that is done so its messages are shown. NetStop
// comes last because the relay's sockets need the network. It also runs after a failed Open, when
// m_open is false and there is no channel to give back.
void Session::Close() {
    Console::Get().SetClosing(true);
    if (m_open) {
        Calling("DLL_ZelUnInit(" + AppKey() + ")");
        DLL_ZelUnInit(m_ch.appDir.c_str(), m_ch.type, m_ch.profile.c_str(), m_ch.ip.c_str(), m_ch.port);
        m_open = false;
    }
    m_relay.reset();
    DLL_ZelSetLogHandler(nullptr, nullptr);
    Console::Get().SetClosing(false);
    NetStop();
}

int Session::Run() {
    // A check needs only the file, so it returns before anything is set, opened or connected.
    if (m_o.check) {
        const int rc = LocateProfile();
        if (rc >= 0) return rc;
        if (!ProfileFound()) return ProfileNotFound();
        return CheckProfileFile(m_ch.appDir, m_ch.profile, m_profilePath, m_o.type, m_o.format);
    }
    int rc = PrepareProfile();
    if (rc >= 0) return rc;
    rc = SetOptions();
    if (rc >= 0) return rc;
    rc = Open();
    // Only from here on is there something to close; the steps before Open leave no connection
    // behind.
    if (rc >= 0) {
        Close();
        return rc;
    }
    if (m_o.set) rc = Set();
    // rc is still -1 after Open or a set that went through. A refused set skips the polls, but
    // Close runs either way.
    if (rc < 0 && m_o.polls >= 0) rc = Polls();
    Close();
    if (rc >= 0) return rc;
    // The worst finding wins: a link that is down at the end, then values not read, then
    // exceptions. Two missing values and one exception give kExitNoData. If the link was lost and
    // came back, m_linkDown is false again, but the values lost meanwhile still count.
    if (m_linkDown) return kExitUnreachable;
    if (m_missing > 0) return kExitNoData;
    if (m_exceptions > 0) return kExitException;
    return kExitOk;
}

}  // namespace

int RunSession(Options& options) {
    // The console is set up before the session starts, so tracing and quiet hold from its first
    // message on.
    Console::Get().SetTracing(options.trace);
    Console::Get().SetQuiet(options.quiet);
    // Destroyed after Run has returned its code, and with it goes the temporary folder.
    Session session(options);
    return session.Run();
}

}  // namespace zelpoll
