/*
 * Counts the threads and handles of the process and its working set through the Windows API, each
 * -1 when its call fails, and recognises Wine by an export of ntdll.
 */
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include "support/ProcessCounts.h"

namespace zel::test {

int ThreadCount() {
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snap == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 e;
    // Thread32First fails unless the size is set beforehand.
    e.dwSize = sizeof(e);
    int n = 0;
    const DWORD self = GetCurrentProcessId();
    // A thread snapshot covers the whole system, whatever process id it was given, so the owner is
    // compared.
    for (BOOL ok = Thread32First(snap, &e); ok; ok = Thread32Next(snap, &e))
        if (e.th32OwnerProcessID == self) ++n;
    CloseHandle(snap);
    return n;
}

int HandleCount() {
    DWORD n = 0;
    return GetProcessHandleCount(GetCurrentProcess(), &n) ? static_cast<int>(n) : -1;
}

long ResidentKb() {
    PROCESS_MEMORY_COUNTERS counters;
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return -1;
    return static_cast<long>(counters.WorkingSetSize / 1024);
}

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function; that of Windows does not.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace zel::test
