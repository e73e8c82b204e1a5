/*
 * Reads the thread count, the descriptor count and the resident memory of the process from Linux's
 * /proc, each -1 when its source cannot be opened.
 */
#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "support/ProcessCounts.h"

namespace zel::test {

namespace {
int CountEntries(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return -1;
    int n = 0;
    // Names that start with a dot are "." and ".."; the entries that count are thread or
    // descriptor numbers.
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    // The count takes in the stream's own descriptor, the same every time.
    return n;
}
}  // namespace

int ThreadCount() { return CountEntries("/proc/self/task"); }

int HandleCount() { return CountEntries("/proc/self/fd"); }

long ResidentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    // Stays -1 when the file has no VmRSS line.
    long kb = -1;
    while (std::fgets(line, sizeof(line), f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            std::sscanf(line + 6, "%ld", &kb);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

bool UnderWine() { return false; }

}  // namespace zel::test
