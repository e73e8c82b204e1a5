#include "platform/file.h"

#include <windows.h>

namespace zel {

namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

int64_t Ns(const FILETIME& ft) {
    const int64_t units = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (units - kEpochDelta) * 100;
}

}  // namespace

bool FileStamp(const char* path, FileStampInfo& out) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!path || !GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    // Identity needs an open handle, which costs more than the whole check
    // is worth; the creation time stands in for a replaced file.
    out.volume = 0;
    out.fileId = 0;
    out.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    out.modifiedNs = Ns(data.ftLastWriteTime);
    out.changedNs = Ns(data.ftCreationTime);
    out.regular = (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    // FAT keeps two-second times and NTFS may record a write late; give both
    // the same margin.
    out.settleNs = 2100LL * 1000000LL;
    return true;
}

bool FileIsLink(const char* path) {
    const DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int64_t FileClockNowNs() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return Ns(ft);
}

uint32_t FileCoarseTickMs() { return GetTickCount(); }

bool ReadWholeFile(const char* path, std::string& out) {
    out.clear();
    if (!path) return false;
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Closed on every way out: a refused allocation throws from the string.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) out.reserve(static_cast<size_t>(size.QuadPart));
    char chunk[16384];
    bool ok = true;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, chunk, sizeof(chunk), &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(chunk, n);
    }
    if (!ok) out.clear();
    return ok;
}

}  // namespace zel
