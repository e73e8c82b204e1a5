// What the profile reader needs of the file system: a cheap stamp that
// changes whenever a file's contents may have changed, and a whole-file read.
#pragma once
#include <cstdint>
#include <string>

namespace zel {

struct FileStampInfo {
    uint64_t volume = 0;     // device or volume; 0 where the platform gives none by path
    uint64_t fileId = 0;     // inode or file index; 0 where the platform gives none by path
    uint64_t size = 0;
    int64_t modifiedNs = 0;  // last write, ns since 1970 (the platform's wall clock)
    int64_t changedNs = 0;   // POSIX status change, Windows creation time; same base
    // How long after a write the file system may still record a further
    // write with the same times (its time granularity, with a margin).
    int64_t settleNs = 0;
    bool regular = false;    // a plain file, not a directory or device
};

inline bool SameFileStamp(const FileStampInfo& a, const FileStampInfo& b) {
    return a.volume == b.volume && a.fileId == b.fileId && a.size == b.size && a.modifiedNs == b.modifiedNs &&
           a.changedNs == b.changedNs && a.regular == b.regular;
}

// False when the path names nothing that can be inspected.
bool FileStamp(const char* path, FileStampInfo& out);

// The wall clock that FileStamp's times are measured on, in ns since 1970.
int64_t FileClockNowNs();

// Reads the whole file, sharing it with writers, renamers and deleters.
// False when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::string& out);

}  // namespace zel
