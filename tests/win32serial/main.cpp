// A Windows host on a COM port: Zelvane.dll opens serial:COMn,9600,8N1, at
// whose other end a native zelsim serves the devices of serialdevices.ini
// (Wine reaches the port through a dosdevices link to a pseudo-terminal;
// run-serial-host.sh makes the line). A Modbus RTU device is polled, read
// and written; the line is taken away and brought back, and the channel is
// seen down and recovered; then, each on a channel of its own, a Modbus
// ASCII device, a YD/T 1363.3 device and a DCON module are polled, read and
// set. Exit code 0 when every check held.
//
//   zel_win_serial_host COMn CONTROL_DIR
//
// CONTROL_DIR is where the host and the script meet: the host makes the file
// "unplug" and waits for "unplugged", then makes "replug" and waits for
// "replugged".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/ExampleProfiles.h"
#include "zelvane.h"

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    if (ok) return;
    ++g_failures;
    std::printf("FAILED: %s\n", what);
    std::fflush(stdout);
}

std::string LastError() {
    char text[512] = {};
    return DLL_ZelGetLastErrorText(text, sizeof(text)) >= 0 ? text : "(does not fit)";
}

void CheckCall(bool ok, const char* what) {
    if (!ok) std::printf("  last error: %s\n", LastError().c_str());
    Check(ok, what);
}

void CheckText(const std::string& got, const char* want, const char* what) {
    if (got != want) std::printf("  got '%s', want '%s'\n", got.c_str(), want);
    Check(got == want, what);
}

bool WriteText(const std::string& path, const char* text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fputs(text, f);
    return std::fclose(f) == 0;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Polls cond every 50 ms for up to ms; whether it held.
template <class Cond>
bool Within(DWORD ms, Cond cond) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (cond()) return true;
        if (GetTickCount() - start >= ms) return false;
        Sleep(50);
    }
}

const char* const kRtuProfile = "[request]\nrequest_count=1\n[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n";

// Part of the channel's key, unused on a serial line.
const int kKeyPort = 41;
const DWORD kWaitMs = 20000;

struct Host {
    std::string app;
    std::string ip;

    // Registers 0 and 1 of RTU device 1, polled and read.
    bool ReadRtu(unsigned short (&words)[2]) const {
        if (DLL_ZelModbusDeviceRequestData(1, ip.c_str(), kKeyPort, 1) != 0) return false;
        unsigned int ageMs = 0xFFFFFFFFu;
        return DLL_ZelModbusReadRegisters(1, ip.c_str(), kKeyPort, 1, 3, 0, 2, words, &ageMs) == 2 && ageMs < 120000;
    }
    // A command's value text of a profile device, or the result in brackets.
    std::string ReadValue(const char* profile, int addr, const char* cmd) const {
        char value[64] = {};
        unsigned int ageMs = 0;
        const int n =
            DLL_ZelReadValue(app.c_str(), 3, profile, ip.c_str(), kKeyPort, addr, cmd, value, sizeof(value), &ageMs);
        return n >= 0 ? value : "(" + std::to_string(n) + ")";
    }
    std::string ReadYdt(const char* cmd) const { return ReadValue("dme3000.ini", 1, cmd); }
    int Status(int type, const char* profile) const {
        return DLL_ZelGetSocketStatus(app.c_str(), type, profile, ip.c_str(), kKeyPort);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("usage: %s COMn CONTROL_DIR\n", argv[0]);
        return 2;
    }
    const std::string control = argv[2];
    Host host;
    host.ip = std::string("serial:") + argv[1] + ",9600,8N1";

    char temp[MAX_PATH];
    GetTempPathA(sizeof(temp), temp);
    char appDir[MAX_PATH];
    std::snprintf(appDir, sizeof(appDir), "%szelserial-%lu", temp, GetCurrentProcessId());
    host.app = appDir;
    const std::string configDir = host.app + "\\config";
    CreateDirectoryA(appDir, nullptr);
    CreateDirectoryA(configDir.c_str(), nullptr);
    Check(WriteText(configDir + "\\rtu.ini", kRtuProfile), "write rtu.ini");
    Check(WriteText(configDir + "\\dme3000.ini",
                    (std::string(zel::test::kYdtExampleProfile) + zel::test::kYdtSetSection).c_str()),
          "write dme3000.ini");
    // The profile name picks the DCON codec, which reads nothing from it.
    Check(WriteText(configDir + "\\icpdas.ini", "[request]\nrequest_count=0\n"), "write icpdas.ini");
    const char* const ip = host.ip.c_str();

    // Modbus RTU device 1: registers 0 and 1 hold 000A and 0102.
    CheckCall(DLL_ZelInit(appDir, 1, "rtu.ini", ip, kKeyPort) == 1, "DLL_ZelInit RTU on the COM port");
    Check(host.Status(1, "rtu.ini") == 1, "RTU status");
    unsigned short words[2] = {};
    CheckCall(host.ReadRtu(words) && words[0] == 0x000A && words[1] == 0x0102, "RTU poll and read-out");
    unsigned char bytes[4] = {};
    Check(DLL_ZelModbusDeviceResponseData(1, ip, kKeyPort, 1, 0, 2, 3, bytes) == 0 && bytes[1] == 0x0A &&
              bytes[3] == 0x02,
          "RTU legacy read-out");
    const unsigned short value = 0x0BEE;
    int iException = -1;
    CheckCall(DLL_ZelModbusWrite(1, ip, kKeyPort, 1, 6, 1, 1, &value, &iException) == ZEL_OK && iException == 0,
              "RTU write of register 1");
    CheckCall(host.ReadRtu(words) && words[1] == value, "RTU register 1 reads back as written");

    // The line taken away: the channel falls to status 0 (a poll, which
    // writes to the port, may be what shows it).
    Check(WriteText(control + "\\unplug", ""), "ask for the line to go");
    Check(Within(kWaitMs, [&] { return Exists(control + "\\unplugged"); }), "the line went");
    const bool down = Within(kWaitMs, [&] {
        if (host.Status(1, "rtu.ini") == 0) return true;
        unsigned short ignored[2];
        host.ReadRtu(ignored);
        return host.Status(1, "rtu.ini") == 0;
    });
    Check(down, "status 0 after the line went");

    // Back behind the same names; the host disconnects and reconnects.
    Check(WriteText(control + "\\replug", ""), "ask for the line to come back");
    Check(Within(kWaitMs, [&] { return Exists(control + "\\replugged"); }), "the line came back");
    const bool back = Within(kWaitMs, [&] {
        DLL_ZelDisConnection(appDir, 1, "rtu.ini", ip, kKeyPort);
        return DLL_ZelReConnection(appDir, 1, "rtu.ini", ip, kKeyPort) == 1;
    });
    CheckCall(back, "DLL_ZelReConnection once the line is back");
    Check(host.Status(1, "rtu.ini") == 1, "status 1 after the reconnection");
    // The simulator has opened its end again once its reopen comes round.
    CheckCall(Within(kWaitMs, [&] { return host.ReadRtu(words); }) && words[0] == 0x000A,
              "RTU poll and read-out after the line came back");

    DLL_ZelUnInit(appDir, 1, "rtu.ini", ip, kKeyPort);
    Check(host.Status(1, "rtu.ini") == 0, "closed RTU channel");

    // YD/T 1363.3 device 1 on the same line, once the RTU channel has closed
    // the port: a port is one channel's.
    CheckCall(DLL_ZelInit(appDir, 3, "dme3000.ini", ip, kKeyPort) == 1, "DLL_ZelInit YD/T on the COM port");
    DLL_ZelMostDeviceRequestData(3, "dme3000.ini", ip, kKeyPort, 1);
    CheckText(host.ReadYdt("cmd-UA"), "1.000000", "YD/T cmd-UA");
    CheckText(host.ReadYdt("cmd-FQ"), "258", "YD/T cmd-FQ");
    CheckText(host.ReadYdt("cmd-ST"), "1", "YD/T cmd-ST");
    int code = -1;
    CheckCall(DLL_ZelSetValue(3, appDir, "dme3000.ini", ip, kKeyPort, 1, "set-on", 0, "01", &code) == ZEL_OK &&
                  code == 0,
              "YD/T set acknowledged");
    DLL_ZelUnInit(appDir, 3, "dme3000.ini", ip, kKeyPort);
    Check(host.Status(3, "dme3000.ini") == 0, "closed YD/T channel");

    // Modbus ASCII device 2: registers 0 and 1 hold 0007 and 0203.
    CheckCall(DLL_ZelInit(appDir, 2, "rtu.ini", ip, kKeyPort) == 1, "DLL_ZelInit ASCII on the COM port");
    CheckCall(DLL_ZelModbusDeviceRequestData(2, ip, kKeyPort, 2) == 0, "ASCII poll");
    unsigned int ageMs = 0xFFFFFFFFu;
    CheckCall(DLL_ZelModbusReadRegisters(2, ip, kKeyPort, 2, 3, 0, 2, words, &ageMs) == 2 && words[0] == 0x0007 &&
                  words[1] == 0x0203,
              "ASCII read-out");
    const unsigned short ascii = 0x0321;
    iException = -1;
    CheckCall(DLL_ZelModbusWrite(2, ip, kKeyPort, 2, 6, 1, 1, &ascii, &iException) == ZEL_OK && iException == 0,
              "ASCII write of register 1");
    CheckCall(DLL_ZelModbusDeviceRequestData(2, ip, kKeyPort, 2) == 0 &&
                  DLL_ZelModbusReadRegisters(2, ip, kKeyPort, 2, 3, 0, 2, words, &ageMs) == 2 && words[1] == ascii,
              "ASCII register 1 reads back as written");
    DLL_ZelUnInit(appDir, 2, "rtu.ini", ip, kKeyPort);
    Check(host.Status(2, "rtu.ini") == 0, "closed ASCII channel");

    // DCON module 5: outputs 05, inputs 03; output 1 set on beside 0 and 2.
    CheckCall(DLL_ZelInit(appDir, 3, "icpdas.ini", ip, kKeyPort) == 1, "DLL_ZelInit DCON on the COM port");
    DLL_ZelMostDeviceRequestData(3, "icpdas.ini", ip, kKeyPort, 5);
    CheckText(host.ReadValue("icpdas.ini", 5, ""), "0503", "DCON status");
    code = -1;
    CheckCall(DLL_ZelSetValue(3, appDir, "icpdas.ini", ip, kKeyPort, 5, "", 1, "1", &code) == ZEL_OK && code == 0,
              "DCON set acknowledged");
    DLL_ZelMostDeviceRequestData(3, "icpdas.ini", ip, kKeyPort, 5);
    CheckText(host.ReadValue("icpdas.ini", 5, ""), "0703", "DCON status after the set");
    DLL_ZelUnInit(appDir, 3, "icpdas.ini", ip, kKeyPort);
    Check(host.Status(3, "icpdas.ini") == 0, "closed DCON channel");

    DeleteFileA((configDir + "\\rtu.ini").c_str());
    DeleteFileA((configDir + "\\dme3000.ini").c_str());
    DeleteFileA((configDir + "\\icpdas.ini").c_str());
    RemoveDirectoryA(configDir.c_str());
    RemoveDirectoryA(appDir);
    std::printf("%s: %d failure(s)\n", g_failures ? "FAILED" : "PASSED", g_failures);
    return g_failures ? 1 : 0;
}
