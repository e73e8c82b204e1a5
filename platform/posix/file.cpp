/*
 * Takes file stamps and the clocks to judge them by, and reads whole files. Stamps follow symbolic
 * links, while FileIsLink looks at the link itself. Times are folded into single 64-bit nanosecond
 * counts, so they can be compared and subtracted directly.
 */
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace zel {

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int64_t Ns(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec; }

}  // namespace

// On failure out is left untouched.
bool FileStamp(const char* path, FileStampInfo& out) {
    struct stat st;
    if (!path || stat(path, &st) != 0) return false;
    out.volume = static_cast<uint64_t>(st.st_dev);
    out.fileId = static_cast<uint64_t>(st.st_ino);
    out.size = static_cast<uint64_t>(st.st_size);
    out.modifiedNs = Ns(st.st_mtim);
    out.changedNs = Ns(st.st_ctim);
    out.regular = S_ISREG(st.st_mode);
    // Kernels stamp files from a clock that advances in ticks of a few ms;
    // whole-second times mean a file system that keeps only seconds (or two).
    const bool coarse = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
    // 2100 ms outlasts a two-second time step, 100 ms a clock tick of a few ms.
    out.settleNs = coarse ? 2100 * (kNsPerSecond / 1000) : 100 * (kNsPerSecond / 1000);
    return true;
}

bool FileIsLink(const char* path) {
    struct stat st;
    return path && lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

int64_t FileClockNowNs() {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return Ns(ts);
}

uint32_t FileCoarseTickMs() {
    timespec ts;
#if defined(CLOCK_MONOTONIC_COARSE)
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
#else
    clock_gettime(CLOCK_MONOTONIC, &ts);
#endif
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days; an unsigned
    // difference of two ticks stays right across one wrap.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

bool ReadWholeFile(const char* path, std::string& out) {
    out.clear();
    if (!path) return false;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Closed on every way out: a refused allocation throws from the string.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    // The size only saves reallocations. The loop reads to end of file, so a file that grows
    // meanwhile, or one that reports size 0, is still read in full.
    if (fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char chunk[16384];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n > 0) {
            out.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
            break;
        }
    }
    // A read that fails midway gives no partial contents.
    if (!ok) out.clear();
    return ok;
}

}  // namespace zel
