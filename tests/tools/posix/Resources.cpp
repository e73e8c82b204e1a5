#include <dirent.h>

#include "Resources.h"

namespace zelsim::test {

namespace {
int CountEntries(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}
}  // namespace

int ThreadCount() { return CountEntries("/proc/self/task"); }
int HandleCount() { return CountEntries("/proc/self/fd"); }
bool ResetSeenAsError() { return true; }

}  // namespace zelsim::test
