#include "support/StartingThreads.h"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>

namespace zel::test {

namespace {

// Threads that have reached their thread-attach notification, the main
// thread included: past that point a thread is fully set up.
std::atomic<long> g_started{1};

void NTAPI OnThreadNotification(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) {
        g_started.fetch_add(1);
    } else if (reason == DLL_THREAD_DETACH) {
        g_started.fetch_sub(1);
    }
}

long ThreadsOfThisProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    long count = 0;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self) ++count;
        entry.dwSize = sizeof(entry);
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace

void WaitForStartingThreads() {
    const DWORD start = GetTickCount();
    for (;;) {
        const long listed = ThreadsOfThisProcess();
        if (listed < 0 || listed <= g_started.load()) return;
        if (GetTickCount() - start > 5000) return;  // a thread that never attaches
        Sleep(1);
    }
}

}  // namespace zel::test

// The loader calls every pointer in the .CRT$XL sections for each thread
// start and end; ours sorts before the C runtime's.
extern "C" {
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK zel_test_thread_notification =
    zel::test::OnThreadNotification;
}
