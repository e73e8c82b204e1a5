/* The public header as a C host sees it. */
#include <stddef.h>

#include "zelvane.h"

/* The unused parameters are cast to void because C before C23 requires names for them in a
   definition, and compilers may warn about unused ones. */
static void ZEL_CALL IgnoreLine(void* context, const char* module, int line, const char* category,
                                const char* text) {
    (void)context;
    (void)module;
    (void)line;
    (void)category;
    (void)text;
}

/* Number of the exported functions that a C translation unit can name and call. */
int ZelExportsSeenFromC(void) {
    /* Taking an address needs both a declaration that C accepts and a symbol the linker can
       resolve, so a missing export breaks the build. A new export needs its own entry here, which
       raises the result by one. */
    const void* exports[] = {
        (const void*)&DLL_ZelInit,
        (const void*)&DLL_ZelUnInit,
        (const void*)&DLL_ZelReConnection,
        (const void*)&DLL_ZelDisConnection,
        (const void*)&DLL_ZelMostDeviceRequestData,
        (const void*)&DLL_ZelMostDeviceResponseData,
        (const void*)&DLL_ZelMostDeviceSet,
        (const void*)&DLL_ZelModbusDeviceRequestData,
        (const void*)&DLL_ZelModbusDeviceResponseData,
        (const void*)&DLL_ZelModbusDeviceSet,
        (const void*)&DLL_ZelGetSocketStatus,
        (const void*)&DLL_ZelSetLogHandler,
        (const void*)&DLL_ZelGetVersion,
        (const void*)&DLL_ZelErrorText,
        (const void*)&DLL_ZelSetOption,
        (const void*)&DLL_ZelModbusReadRegisters,
        (const void*)&DLL_ZelModbusWrite,
        (const void*)&DLL_ZelReadValue,
        (const void*)&DLL_ZelSetValue,
        (const void*)&DLL_ZelGetDeviceReport,
        (const void*)&DLL_ZelGetLastErrorText,
        (const void*)&DLL_ZelCheckProfile,
        (const void*)&DLL_ZelUseProfile,
    };
    ZelDeviceReport report;
    int n = 0;
    size_t i;
    /* Each comparison yields 1 or 0, so the 23 entries give 23 when no address is null. */
    for (i = 0; i < sizeof(exports) / sizeof(exports[0]); ++i) n += exports[i] != NULL;
    /* No channel: every call is refused without harm. */
    if (DLL_ZelGetSocketStatus("", 1, "", "127.0.0.1", 1) != 0) return -1;
    /* Passing NULL second removes the handler again, so none stays installed after this check. */
    if (DLL_ZelSetLogHandler(IgnoreLine, NULL) != 1 || DLL_ZelSetLogHandler(NULL, NULL) != 1) return -1;
    /* The rest of the struct is uninitialised; the size must be set before the call reads it. */
    report.cbSize = sizeof(report);
    /* Only this exact error code passes. */
    if (DLL_ZelGetDeviceReport(1, NULL, "127.0.0.1", 1, 1, &report) != ZEL_E_NO_CHANNEL) return -1;
    return n;
}
