// A Windows host: loads Zelvane.dll at run time, takes its exports by ordinal
// and drives a Modbus RTU and a YD/T 1363.3 device of the simulated gateway
// whose port it is given; with --modbus-tcp the RTU device through a port
// that speaks Modbus TCP (device type 4) instead. Exit code 0 when every
// check held.
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "StackCheck.h"
#include "ZelvaneExports.h"
#include "zelvane.h"

namespace {

// WINAPI is stdcall on 32-bit x86, where the callee removes the arguments. Each parameter list
// must match its export exactly, or the stack pointer is off after the call; the compiler cannot
// check this, as the addresses come from GetProcAddress.
typedef int(WINAPI* InitFn)(const char*, int, const char*, const char*, int);
typedef void(WINAPI* UnInitFn)(const char*, int, const char*, const char*, int);
typedef int(WINAPI* KeyFn)(const char*, int, const char*, const char*, int);
typedef int(WINAPI* MostRequestFn)(int, const char*, const char*, int, int);
typedef int(WINAPI* MostResponseFn)(const char*, int, const char*, const char*, int, int, const char*, char*);
typedef int(WINAPI* MostSetFn)(int, const char*, const char*, const char*, int, int, const char*, int, const char*);
typedef int(WINAPI* ModbusRequestFn)(int, const char*, int, int);
typedef int(WINAPI* ModbusResponseFn)(int, const char*, int, int, int, int, int, void*);
typedef int(WINAPI* ModbusSetFn)(int, int, const char*, int, int, int, int, int, const char*);
typedef void(WINAPI* LogHandlerFn)(void*, const char*, int, const char*, const char*);
typedef int(WINAPI* SetLogHandlerFn)(LogHandlerFn, void*);
typedef int(WINAPI* GetVersionFn)(void);
typedef const char*(WINAPI* ErrorTextFn)(int);
typedef int(WINAPI* SetOptionFn)(int, int);
typedef int(WINAPI* ReadRegistersFn)(int, const char*, int, int, int, int, int, unsigned short*, unsigned int*);
typedef int(WINAPI* LastErrorTextFn)(char*, int);
typedef int(WINAPI* ReadValueFn)(const char*, int, const char*, const char*, int, int, const char*, char*, int,
                                 unsigned int*);
typedef int(WINAPI* SetValueFn)(int, const char*, const char*, const char*, int, int, const char*, int, const char*,
                                int*);
typedef int(WINAPI* DeviceReportFn)(int, const char*, const char*, int, int, ZelDeviceReport*);
typedef int(WINAPI* CheckProfileFn)(const char*, const char*, int, char*, int);

// Raised by each failed check and turned into the exit code at the end.
int g_failures = 0;

// Counts a failure and goes on, so one run reports all the checks that fail and not just the
// first.
void Check(bool ok, const char* what) {
    if (ok) return;
    ++g_failures;
    std::printf("FAILED: %s\n", what);
}

// MAKEINTRESOURCEA passes the number in place of a name pointer, which makes GetProcAddress look
// up by ordinal. A missing export is counted here and comes back as null, so callers need not
// report it again.
FARPROC Ordinal(HMODULE h, int n) {
    FARPROC p = GetProcAddress(h, MAKEINTRESOURCEA(n));
    if (!p) {
        std::printf("FAILED: no export at ordinal %d\n", n);
        ++g_failures;
    }
    return p;
}

// Returns a pointer into the export table, or null after counting the failure.
const ZelExport* FindExport(const char* name) {
    for (const ZelExport& e : kZelExports) {
        if (std::strcmp(e.name, name) == 0) return &e;
    }
    std::printf("FAILED: %s is not in the export list\n", name);
    ++g_failures;
    return nullptr;
}

// By the ordinal the export list gives it, as a host that links by ordinal.
FARPROC Export(HMODULE h, const char* name) {
    const ZelExport* e = FindExport(name);
    return e ? Ordinal(h, e->ordinal) : nullptr;
}

// Through void (*)(), the one pointer type that casts to any function type quietly.
template <typename F>
F As(FARPROC p) {
    // Nothing compares F with the export's real signature, so the typedef named by the caller has
    // to be right.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

long g_logLines = 0;
char g_lastLog[512];

// The context is the pointer given at registration, &g_logLines in this program. The increment is
// atomic, so lines logged from several threads are all counted. Longer text is cut to the buffer,
// terminator included.
void WINAPI OnLog(void* context, const char* module, int line, const char* category, const char* text) {
    InterlockedIncrement(static_cast<long*>(context));
    std::snprintf(g_lastLog, sizeof(g_lastLog), "%s:%d %s %s", module, line, category, text);
}

// Binary mode keeps the profiles' \r\n as written; text mode on Windows would make it \r\r\n. The
// result of fclose counts because buffered text may reach the disk only then.
bool WriteText(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs(text, f);
    return std::fclose(f) == 0;
}

// One request with function code 3, start 0 and two registers: registers 0 and 1 are polled and no
// others. The later check that register 5 is not polled rests on this.
const char* const kRtuProfile =
    "[request]\r\nrequest_count=1\r\n[request1]\r\nfunccode=3\r\nstartaddr=0\r\nregnum=2\r\n";
// The first request lists UA and FQ, the second ST, and each has a cmd- section that the read-outs
// below name. There is a set-on section but no set-none, which the refused set relies on.
const char* const kYdtProfile =
    "[request]\r\nrequest_count=2\r\n"
    "[request1]\r\nver=21\r\ncid1=60\r\ncid2=42\r\nlength=0000\r\nIsDataFlag=0\r\ncmdcount=2\r\ncmdlist=UA,FQ,\r\n"
    "[request2]\r\nver=21\r\ncid1=60\r\ncid2=44\r\nlength=E002\r\nIsDataFlag=1\r\nDataFlag=01\r\ncmdcount=1\r\n"
    "cmdlist=ST,\r\n"
    "[cmd-UA]\r\nIndex=13\r\nType=FLOAT\r\n"
    "[cmd-FQ]\r\nIndex=21\r\nLen=4\r\nType=WORD\r\n"
    "[cmd-ST]\r\nIndex=13\r\nLen=2\r\nstaBit=0\r\nEndBit=0\r\nType=BIT\r\n"
    "[set-on]\r\nver=21\r\ncid1=60\r\ncid2=45\r\nlength=E002\r\n";

}  // namespace

// Returns 2 for a missing argument, 1 when setup or any check failed, and 0 otherwise. The Modbus
// TCP run ends early; the default run goes on through RTU, YD/T and the stack checks.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s PORT [--modbus-tcp]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const bool modbusTcp = argc > 2 && std::strcmp(argv[2], "--modbus-tcp") == 0;
    const char* ip = "127.0.0.1";

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        std::printf("FAILED: WSAStartup\n");
        return 1;
    }
    HMODULE h = LoadLibraryA("Zelvane.dll");
    if (!h) {
        std::printf("FAILED: LoadLibraryA(Zelvane.dll): %lu\n", GetLastError());
        return 1;
    }
    // Resolves the exports before calling any of them. The failures are counted inside Export, so
    // the single test of g_failures below is enough to stop before a null pointer is called.
    InitFn Init = As<InitFn>(Export(h, "DLL_ZelInit"));
    UnInitFn UnInit = As<UnInitFn>(Export(h, "DLL_ZelUnInit"));
    KeyFn ReConnection = As<KeyFn>(Export(h, "DLL_ZelReConnection"));
    KeyFn DisConnection = As<KeyFn>(Export(h, "DLL_ZelDisConnection"));
    MostRequestFn MostRequest = As<MostRequestFn>(Export(h, "DLL_ZelMostDeviceRequestData"));
    MostResponseFn MostResponse = As<MostResponseFn>(Export(h, "DLL_ZelMostDeviceResponseData"));
    MostSetFn MostSet = As<MostSetFn>(Export(h, "DLL_ZelMostDeviceSet"));
    ModbusRequestFn ModbusRequest = As<ModbusRequestFn>(Export(h, "DLL_ZelModbusDeviceRequestData"));
    ModbusResponseFn ModbusResponse = As<ModbusResponseFn>(Export(h, "DLL_ZelModbusDeviceResponseData"));
    ModbusSetFn ModbusSet = As<ModbusSetFn>(Export(h, "DLL_ZelModbusDeviceSet"));
    KeyFn GetSocketStatus = As<KeyFn>(Export(h, "DLL_ZelGetSocketStatus"));
    SetLogHandlerFn SetLogHandler = As<SetLogHandlerFn>(Export(h, "DLL_ZelSetLogHandler"));
    GetVersionFn GetVersion = As<GetVersionFn>(Export(h, "DLL_ZelGetVersion"));
    ErrorTextFn ErrorText = As<ErrorTextFn>(Export(h, "DLL_ZelErrorText"));
    SetOptionFn SetOption = As<SetOptionFn>(Export(h, "DLL_ZelSetOption"));
    ReadRegistersFn ReadRegisters = As<ReadRegistersFn>(Export(h, "DLL_ZelModbusReadRegisters"));
    LastErrorTextFn LastErrorText = As<LastErrorTextFn>(Export(h, "DLL_ZelGetLastErrorText"));
    ReadValueFn ReadValue = As<ReadValueFn>(Export(h, "DLL_ZelReadValue"));
    SetValueFn SetValue = As<SetValueFn>(Export(h, "DLL_ZelSetValue"));
    DeviceReportFn DeviceReport = As<DeviceReportFn>(Export(h, "DLL_ZelGetDeviceReport"));
    CheckProfileFn CheckProfile = As<CheckProfileFn>(Export(h, "DLL_ZelCheckProfile"));
    if (g_failures) return 1;
    // Every listed export, under its name and at its ordinal alike.
    for (const ZelExport& e : kZelExports) {
        // Both lookups must give the same address, which catches an export table where a name and
        // an ordinal lead to different functions.
        const FARPROC byName = GetProcAddress(h, e.name);
        if (!byName || byName != Ordinal(h, e.ordinal)) {
            std::printf("FAILED: ordinal %d is not %s\n", e.ordinal, e.name);
            ++g_failures;
        }
    }

    // The application directory with its profiles.
    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    char appDir[MAX_PATH];
    std::snprintf(appDir, sizeof(appDir), "%szelhost-%lu", temp, GetCurrentProcessId());
    const std::string configDir = std::string(appDir) + "\\config";
    // The parent has to exist before config can be made in it. The results are not looked at here,
    // as a missing directory makes the checked writes below fail.
    CreateDirectoryA(appDir, nullptr);
    CreateDirectoryA(configDir.c_str(), nullptr);
    Check(WriteText(configDir + "\\rtu.ini", kRtuProfile), "write rtu.ini");
    Check(WriteText(configDir + "\\dme3000.ini", kYdtProfile), "write dme3000.ini");
    // The profiles as the library reads them through the Windows path: clean.
    char problems[256] = "x";
    // The buffer starts as "x", so an empty text afterwards was put there by the call. The 1 is
    // the device type used for RTU throughout; the YD/T profile goes with 3.
    Check(CheckProfile(appDir, "rtu.ini", 1, problems, sizeof(problems)) == 0 && problems[0] == '\0',
          "rtu.ini checks clean");
    Check(CheckProfile(appDir, "dme3000.ini", 3, problems, sizeof(problems)) == 0, "dme3000.ini checks clean");
    // The shared ending of both modes, called after their channels are closed. The library is
    // freed before WSACleanup, so Winsock is still up while the DLL unloads. However many checks
    // failed, the exit code is 1.
    auto finish = [&]() {
        DeleteFileA((configDir + "\\rtu.ini").c_str());
        DeleteFileA((configDir + "\\dme3000.ini").c_str());
        RemoveDirectoryA(configDir.c_str());
        RemoveDirectoryA(appDir);
        FreeLibrary(h);
        WSACleanup();
        std::printf("%s: %d failure(s)\n", g_failures ? "FAILED" : "PASSED", g_failures);
        return g_failures ? 1 : 0;
    };
    // Registers 0 and 1 hold 0x000A and 0x0102, and Modbus sends the high byte first, which gives
    // 00 0A 01 02.
    const unsigned char want[4] = {0x00, 0x0A, 0x01, 0x02};
    if (modbusTcp) {
        // Unit 1 in MBAP framing: the legacy bytes are those of RTU.
        Check(Init(appDir, 4, "rtu.ini", ip, port) == 1, "DLL_ZelInit Modbus TCP");
        Check(GetSocketStatus(appDir, 4, "rtu.ini", ip, port) == 1, "Modbus TCP status");
        // The poll comes before the read-outs, which take their values from its answer.
        Check(ModbusRequest(4, ip, port, 1) == 0, "Modbus TCP poll");
        unsigned char bytes[8] = {};
        Check(ModbusResponse(4, ip, port, 1, 0, 2, 3, bytes) == 0 && std::memcmp(bytes, want, 4) == 0,
              "Modbus TCP read-out bytes 00 0A 01 02");
        unsigned short words[2] = {};
        // The checked call takes function, start and count (3, 0, 2), where the legacy one takes
        // start, count and function (0, 2, 3). It returns the number of registers and gives them
        // as numbers, not as bytes. The age may be left out with null.
        Check(ReadRegisters(4, ip, port, 1, 3, 0, 2, words, nullptr) == 2 && words[0] == 0x000A && words[1] == 0x0102,
              "Modbus TCP checked read-out");
        UnInit(appDir, 4, "rtu.ini", ip, port);
        Check(GetSocketStatus(appDir, 4, "rtu.ini", ip, port) == 0, "closed Modbus TCP channel");
        return finish();
    }

    // Installed before the first call that is expected to log, since the next checks look at the
    // line it produces.
    Check(SetLogHandler(OnLog, &g_logLines) == 1, "DLL_ZelSetLogHandler");
    Check(MostRequest(3, "absent.ini", ip, port, 1) == -1, "poll without a channel");
    // Wants exactly one line, so another call that logs, placed between the registration and this
    // check, would break it.
    Check(g_logLines == 1 && std::strstr(g_lastLog, "iTcpFactoryIndex == -1") != nullptr,
          "log line through the host's handler");

    // Modbus RTU, device 1.
    Check(Init(appDir, 1, "rtu.ini", ip, port) == 1, "DLL_ZelInit RTU");
    Check(GetSocketStatus(appDir, 1, "rtu.ini", ip, port) == 1, "RTU status");
    Check(ModbusRequest(1, ip, port, 1) == 0, "RTU poll");
    // Twice the four bytes the read-out fills. The stack loop further down uses the same array
    // again, for text as well.
    unsigned char data[8] = {};
    Check(ModbusResponse(1, ip, port, 1, 0, 2, 3, data) == 0, "RTU read-out");
    Check(std::memcmp(data, want, 4) == 0, "RTU read-out bytes 00 0A 01 02");
    Check(ModbusSet(0, 1, ip, port, 1, 16, 1, 6, "25") == 0, "RTU set");
    // The checked write, confirmed by the device; the registers keep their values.
    typedef int(WINAPI * ModbusWriteFn)(int, const char*, int, int, int, int, int, const unsigned short*, int*);
    ModbusWriteFn ModbusWrite = As<ModbusWriteFn>(Export(h, "DLL_ZelModbusWrite"));
    const unsigned short values[2] = {0x000A, 0x0102};
    // Starts at -1, so the 0 checked below must have been stored by the call.
    int iException = -1;
    Check(ModbusWrite(1, ip, port, 1, 16, 0, 2, values, &iException) == 0 && iException == 0, "RTU checked write");

    // The checked interface on the same channel.
    Check(GetVersion() > 0, "DLL_ZelGetVersion");
    // A known code must have a text that is not empty; a number that is no known code must still
    // give a pointer, not null.
    Check(std::strlen(ErrorText(ZEL_E_NO_ANSWER)) > 0 && ErrorText(12345) != nullptr, "DLL_ZelErrorText");
    // The refused value comes first and the accepted one second, so the run goes on with a wait of
    // 2000 ms.
    Check(SetOption(ZEL_OPT_REPLY_WAIT_MS, 50) == ZEL_E_ARGUMENT, "DLL_ZelSetOption refuses 50 ms");
    Check(SetOption(ZEL_OPT_REPLY_WAIT_MS, 2000) == ZEL_OK, "DLL_ZelSetOption");
    unsigned short words[2] = {};
    // Starts at the largest value, so the limit of 120000 ms (two minutes) holds only if the call
    // stored an age.
    unsigned int ageMs = 0xFFFFFFFFu;
    Check(ReadRegisters(1, ip, port, 1, 3, 0, 2, words, &ageMs) == 2 && words[0] == 0x000A && words[1] == 0x0102 &&
              ageMs < 120000,
          "DLL_ZelModbusReadRegisters");
    // This failure also supplies the text that the next check reads, so no other library call may
    // come between them.
    Check(ReadRegisters(1, ip, port, 1, 3, 5, 1, words, nullptr) == ZEL_E_NOT_POLLED, "register 5 is not polled");
    char why[128] = {};
    char tiny[4] = {'x', 'x', 'x', 'x'};
    Check(LastErrorText(why, sizeof(why)) > 0 && std::strstr(why, "register 5") != nullptr,
          "DLL_ZelGetLastErrorText names the register");
    // The text contains at least "register 5", ten characters, and cannot fit in four. The refusal
    // must leave the buffer as it was, not hand over a cut text.
    Check(LastErrorText(tiny, sizeof(tiny)) == ZEL_E_BUFFER && tiny[0] == 'x', "a small buffer gets nothing");
    ZelDeviceReport report = {};
    // The size goes in before the call, in the usual Win32 way, so the library can tell which
    // layout the caller was built with.
    report.cbSize = sizeof(report);
    // Device 1 has been polled once so far, and the set and the checked write above do not count
    // as polls. Another ModbusRequest to it placed earlier would change the expected counts.
    Check(DeviceReport(1, nullptr, ip, port, 1, &report) == ZEL_OK && report.dwLatestSent == 1 &&
              report.dwLatestAnswered == 1 && report.dwPolls == 1 && report.dwTimeouts == 0 &&
              report.iLastCode == -1 && report.dwSinceAnswerMs != ZEL_NEVER_ANSWERED,
          "DLL_ZelGetDeviceReport of the RTU device");

    // Device 1 by a profile of its own (the same requests), and back.
    typedef int(WINAPI * UseProfileFn)(int, const char*, int, int, const char*, const char*);
    UseProfileFn UseProfile = As<UseProfileFn>(Export(h, "DLL_ZelUseProfile"));
    Check(WriteText(configDir + "\\rtu-own.ini", kRtuProfile), "write rtu-own.ini");
    Check(UseProfile(1, ip, port, 1, appDir, "rtu-own.ini") == ZEL_OK, "DLL_ZelUseProfile");
    Check(ModbusRequest(1, ip, port, 1) == 0, "RTU poll by the address's profile");
    Check(ReadRegisters(1, ip, port, 1, 3, 0, 2, words, nullptr) == 2 && words[1] == 0x0102,
          "read-out by the address's profile");
    // The && fixes the order: the error text is fetched only after UseProfile has failed, and so
    // belongs to that failure.
    Check(UseProfile(1, ip, port, 1, appDir, "absent.ini") == ZEL_E_ARGUMENT && LastErrorText(why, sizeof(why)) > 0 &&
              std::strstr(why, "absent.ini: cannot be read") != nullptr,
          "DLL_ZelUseProfile of a profile that cannot be read");
    // Restores the channel's profile, so the poll below and the later RTU calls no longer depend
    // on the one set for this address.
    Check(UseProfile(1, ip, port, 1, appDir, "rtu.ini") == ZEL_OK, "DLL_ZelUseProfile back to the channel's own");
    Check(ModbusRequest(1, ip, port, 1) == 0, "RTU poll by the channel's profile again");

    // YD/T 1363.3, device 1.
    Check(Init(appDir, 3, "dme3000.ini", ip, port) == 1, "DLL_ZelInit YD/T");
    // The legacy poll of this device type gives -1 even when it works, the same value as without a
    // channel. Whether the poll succeeded shows in the read-outs that follow.
    Check(MostRequest(3, "dme3000.ini", ip, port, 1) == -1, "YD/T poll returns -1");
    // Each pair is a command section and the exact text expected for it: a FLOAT with six
    // decimals, a WORD as a decimal number and a BIT as one digit.
    const char* const cmds[3][2] = {{"cmd-UA", "1.000000"}, {"cmd-FQ", "258"}, {"cmd-ST", "1"}};
    for (const auto& cmd : cmds) {
        char value[64] = {};
        const int rc = MostResponse(appDir, 3, "dme3000.ini", ip, port, 1, cmd[0], value);
        if (rc != 0 || std::strcmp(value, cmd[1]) != 0) {
            std::printf("FAILED: %s: result %d value '%s', want '%s'\n", cmd[0], rc, value, cmd[1]);
            ++g_failures;
        }
    }

    // The checked read-out: the same text, its length, and nothing written
    // into a buffer too small for it.
    {
        char value[8] = "#######";
        unsigned int age = 0xFFFFFFFF;
        // "258" needs three characters and a terminator, so 4 is the smallest size that works. The
        // result 3 is the length without the terminator.
        Check(ReadValue(appDir, 3, "dme3000.ini", ip, port, 1, "cmd-FQ", value, 4, &age) == 3 &&
                  std::strcmp(value, "258") == 0 && age != 0xFFFFFFFF,
              "DLL_ZelReadValue cmd-FQ");
        std::memcpy(value, "#######", 8);
        // One byte less than needed gives -8. The marks were restored just before, so finding all
        // seven again shows that not even a part of the text was written.
        Check(ReadValue(appDir, 3, "dme3000.ini", ip, port, 1, "cmd-FQ", value, 3, nullptr) == -8 &&
                  std::strcmp(value, "#######") == 0,
              "DLL_ZelReadValue into 3 bytes");
        int code = -1;
        // The code starts at -1, so 0 here is what the call stored.
        Check(SetValue(3, appDir, "dme3000.ini", ip, port, 1, "set-on", 0, "01", &code) == ZEL_OK && code == 0,
              "DLL_ZelSetValue acknowledged");
        Check(SetValue(3, appDir, "dme3000.ini", ip, port, 1, "set-none", 0, "01", &code) == ZEL_E_REFUSED,
              "DLL_ZelSetValue of a section the profile lacks");
    }

    // The link cycle.
    Check(DisConnection(appDir, 3, "dme3000.ini", ip, port) == 1, "DLL_ZelDisConnection");
    // Status 0 shows the link is down before the reconnect, so the 1 from ReConnection is not just
    // the old link still standing.
    Check(GetSocketStatus(appDir, 3, "dme3000.ini", ip, port) == 0, "status after DisConnection");
    Check(ReConnection(appDir, 3, "dme3000.ini", ip, port) == 1, "DLL_ZelReConnection");

    // The callee pops its arguments: the stack pointer does not move.
    const int kCalls = 500;
    // Read in the same function as the later value, so the two can be compared directly. Where the
    // pointer cannot be read both are 0 and the check passes.
    const std::uintptr_t spBefore = ReadStackPointer();
    // Repeating makes a small error add up: one argument left behind per round would move the
    // pointer by 500 x 4 = 2000 bytes. The calls mix working ones with ones for device types,
    // profiles and sections that were not set up, so early returns are covered too.
    for (int i = 0; i < kCalls; ++i) {
        GetSocketStatus(appDir, 1, "rtu.ini", ip, port);
        ModbusResponse(1, ip, port, 1, 0, 2, 3, data);
        MostResponse(appDir, 3, "dme3000.ini", ip, port, 1, "cmd-FQ", reinterpret_cast<char*>(data));
        MostSet(3, appDir, "nocodec.ini", ip, port, 1, "s", 0, "01");
        ModbusSet(0, 7, ip, port, 1, 16, 1, 6, "25");
        MostRequest(3, "paradigmups.ini", ip, port, 1);
        ModbusRequest(9, ip, port, 1);
        DisConnection(appDir, 9, "", ip, port);
        ReConnection(appDir, 9, "", ip, port);
        UnInit(appDir, 9, "", ip, port);
        Init(appDir, 9, "", ip, port);
    }
    const std::uintptr_t spAfter = ReadStackPointer();
    Check(spBefore == spAfter, "stack pointer unchanged across many calls");

    // Pointers are passed as 32-bit words here. That loses nothing, because the block runs only on
    // 32-bit x86; elsewhere it is compiled but skipped.
    if (StackCheckAvailable()) {
        // Each export, called with its exact argument count.
        const std::uint32_t sApp = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(appDir));
        const std::uint32_t sIp = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ip));
        const std::uint32_t sNone = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(""));
        const std::uint32_t sBuf = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data));
        const std::uint32_t uPort = static_cast<std::uint32_t>(port);
        // Arguments for some exports; every other one gets zeros, which each
        // refuses as a null pointer or an unknown value.
        const struct {
            // Matched by name against the export list. Type 9 has no channel in this program, so
            // these calls leave the open ones alone.
            const char* name;
            // Elements a row does not give are zero, so a short row still has twelve readable
            // words.
            std::uint32_t args[12];
        } rows[] = {
            {"DLL_ZelInit", {sApp, 9, sNone, sIp, uPort}},
            {"DLL_ZelUnInit", {sApp, 9, sNone, sIp, uPort}},
            {"DLL_ZelReConnection", {sApp, 9, sNone, sIp, uPort}},
            {"DLL_ZelDisConnection", {sApp, 9, sNone, sIp, uPort}},
            {"DLL_ZelMostDeviceRequestData", {9, sNone, sIp, uPort, 1}},
            {"DLL_ZelMostDeviceResponseData", {sApp, 9, sNone, sIp, uPort, 1, sNone, sBuf}},
            {"DLL_ZelMostDeviceSet", {9, sApp, sNone, sIp, uPort, 1, sNone, 0, sNone}},
            {"DLL_ZelModbusDeviceRequestData", {9, sIp, uPort, 1}},
            {"DLL_ZelModbusDeviceResponseData", {9, sIp, uPort, 1, 0, 2, 3, sBuf}},
            {"DLL_ZelModbusDeviceSet", {0, 9, sIp, uPort, 1, 16, 1, 6, sNone}},
            {"DLL_ZelGetSocketStatus", {sApp, 1, sNone, sIp, uPort}},
            {"DLL_ZelSetLogHandler", {0, 0}},
        };
        const std::uint32_t zeros[12] = {};
        // As many arguments as the list's @nn says: a wrong count moves the stack.
        for (const ZelExport& e : kZelExports) {
            const std::uint32_t* args = zeros;
            for (const auto& row : rows) {
                if (std::strcmp(row.name, e.name) == 0) args = row.args;
            }
            // Each 32-bit stdcall argument takes a four-byte slot, so the five parameters of
            // DLL_ZelInit are 20 bytes and 20 / 4 = 5 words.
            const int nArgs = e.argBytes / 4;
            // Both argument sources hold twelve words; a larger count would read past their end.
            if (nArgs > 12) {
                std::printf("FAILED: %s takes more arguments than the check passes\n", e.name);
                ++g_failures;
                continue;
            }
            std::int32_t result = 0;
            const std::intptr_t delta =
                CallMeasured(reinterpret_cast<const void*>(reinterpret_cast<void (*)()>(Ordinal(h, e.ordinal))), args, nArgs, &result);
            // The difference is after minus before. A callee that removed none of five arguments
            // would give -20, and one that removed a word too many would give 4. CallMeasured puts
            // the pointer back itself, so the loop can go on after a mismatch.
            if (delta != 0) {
                std::printf("FAILED: %s (ordinal %d) moved the stack pointer by %ld\n", e.name, e.ordinal,
                            static_cast<long>(delta));
                ++g_failures;
            }
        }
        std::printf("stdcall: every export removed its arguments\n");
    }
    // The closing calls in the loop and the table name type 9 or pass zeros, so the RTU channel
    // must have come through them still connected.
    Check(GetSocketStatus(appDir, 1, "rtu.ini", ip, port) == 1, "RTU status after the calls");
    // Takes the host's function and counter out of use before the channels are closed and the
    // library is freed.
    SetLogHandler(nullptr, nullptr);

    // Each channel is closed with the same type, profile, host and port it was opened with, and
    // the status calls below must then find both gone.
    UnInit(appDir, 1, "rtu.ini", ip, port);
    UnInit(appDir, 3, "dme3000.ini", ip, port);
    Check(GetSocketStatus(appDir, 1, "rtu.ini", ip, port) == 0, "closed RTU channel");
    Check(GetSocketStatus(appDir, 3, "dme3000.ini", ip, port) == 0, "closed YD/T channel");

    return finish();
}
