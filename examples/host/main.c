/*
 * zelvane-host: the smallest useful host of Zelvane.
 *
 *   zelvane-host GATEWAY-IP PORT APP-DIR
 *
 * APP-DIR holds config/UpsUH11.ini and config/PowerMeter.ini (the examples/
 * folder does). It takes the library's log lines into its own log, opens a
 * channel to a YD/T 1363.3 UPS at address 1 and one to a Modbus RTU meter
 * at address 7, polls both, prints a few values and closes both channels.
 * Try it against the simulator:
 *
 *   zelsim --devices examples/devices.ini --port 4001 &
 *   zelvane-host 127.0.0.1 4001 examples
 *
 * Exit code 0 when every value was read, 1 otherwise, 2 for bad arguments.
 */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net.h"
#include "zelvane.h"

static const char kUps[] = "UpsUH11.ini";
static const char kMeter[] = "PowerMeter.ini";

/* Receive threads log too, possibly while the main thread does. */
static atomic_int g_refusals;

static void ZEL_CALL OnLogLine(void* context, const char* module, int line, const char* category,
                               const char* text) {
    fprintf((FILE*)context, "  [zelvane %s:%d %s] %s\n", module, line, category, text);
    if (strstr(text, "Invalid argument") != NULL) atomic_fetch_add(&g_refusals, 1);
}

static int ReadUpsValue(const char* szAppDir, const char* szIP, int iPort, const char* szCmd) {
    /* CHAR and UINT values carry no terminator: start from zeros. */
    char szValue[256];
    memset(szValue, 0, sizeof szValue);
    if (DLL_ZelMostDeviceResponseData(szAppDir, 3, kUps, szIP, iPort, 1, szCmd, szValue) != 0) {
        printf("  %-10s (no value)\n", szCmd);
        return 0;
    }
    printf("  %-10s %s\n", szCmd, szValue);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: zelvane-host GATEWAY-IP PORT APP-DIR\n");
        return 2;
    }
    const char* szIP = argv[1];
    const int iPort = atoi(argv[2]);
    const char* szAppDir = argv[3];
    int bOk = 1;

    if (!NetStartup()) {
        fprintf(stderr, "zelvane-host: the socket layer did not start\n");
        return 1;
    }
    DLL_ZelSetLogHandler(OnLogLine, stdout);

    /* A device type that does not exist is refused, and says so in the log. */
    if (DLL_ZelInit(szAppDir, 5, kUps, szIP, iPort) != 0 || atomic_load(&g_refusals) == 0) {
        printf("device type 5 was not refused\n");
        bOk = 0;
    }

    printf("UPS %s, YD/T 1363.3 address 1\n", kUps);
    if (DLL_ZelInit(szAppDir, 3, kUps, szIP, iPort) == 1) {
        /* Sends every request of the profile; returns -1 even when all were answered. */
        DLL_ZelMostDeviceRequestData(3, kUps, szIP, iPort, 1);
        bOk &= ReadUpsValue(szAppDir, szIP, iPort, "cmd-UIN");
        bOk &= ReadUpsValue(szAppDir, szIP, iPort, "cmd-UOUT");
        bOk &= ReadUpsValue(szAppDir, szIP, iPort, "cmd-LOAD");
        bOk &= ReadUpsValue(szAppDir, szIP, iPort, "cmd-MODEL");
        bOk &= DLL_ZelGetSocketStatus(szAppDir, 3, kUps, szIP, iPort) == 1;
        DLL_ZelUnInit(szAppDir, 3, kUps, szIP, iPort);
    } else {
        printf("  cannot open the channel to %s:%d\n", szIP, iPort);
        bOk = 0;
    }

    printf("Meter %s, Modbus RTU address 7\n", kMeter);
    if (DLL_ZelInit(szAppDir, 1, kMeter, szIP, iPort) == 1) {
        unsigned char btData[6];
        memset(btData, 0, sizeof btData);
        /* Register address 0 is a byte offset into the reply of request 1 (function code 3). */
        if (DLL_ZelModbusDeviceRequestData(1, szIP, iPort, 7) == 0 &&
            DLL_ZelModbusDeviceResponseData(1, szIP, iPort, 7, 0, 3, 3, btData) == 0) {
            for (int i = 0; i < 3; ++i) {
                const unsigned wValue = (unsigned)btData[2 * i] << 8 | btData[2 * i + 1];
                printf("  voltage L%d %u.%u V\n", i + 1, wValue / 10, wValue % 10);
            }
        } else {
            printf("  (no registers)\n");
            bOk = 0;
        }
        DLL_ZelUnInit(szAppDir, 1, kMeter, szIP, iPort);
    } else {
        printf("  cannot open the channel to %s:%d\n", szIP, iPort);
        bOk = 0;
    }

    DLL_ZelSetLogHandler(NULL, NULL);
    NetCleanup();
    printf("%s\n", bOk ? "all values read" : "some values missing");
    return bOk ? 0 : 1;
}
