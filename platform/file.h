// What the profile reader needs of the file system: a cheap stamp that
// changes whenever a file's contents may have changed, a whole-file read,
// and notices of changes where the system gives them.
#pragma once
#include <cstddef>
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

// True when the path itself names a symbolic link (FileStamp describes the
// link's target).
bool FileIsLink(const char* path);

// The wall clock that FileStamp's times are measured on, in ns since 1970.
int64_t FileClockNowNs();

// Reads the whole file, sharing it with writers, renamers and deleters.
// False when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::string& out);

// Milliseconds on a monotonic clock that may advance in steps of a few
// ms (it costs less to read than a precise one); wraps at 32 bits.
uint32_t FileCoarseTickMs();

// Change notices for files and directories, for a reader that keeps file
// contents in memory. Where a watch is given, the system queues the notice
// inside the call that makes the change, so a change finished before
// FileWatchPending is asked is always seen by it. Watches are given only by
// absolute path and only on file systems that see every change made to them
// (no network ones); elsewhere, and on Windows, there is no watch and the
// caller checks the files themselves.
struct FileWatch;  // opaque

// Null where the platform gives no such notices.
FileWatch* FileWatchCreate();
void FileWatchClose(FileWatch* watch);

// A watch number (>= 0) for the entries of a directory, or for one file's
// contents and attributes by whatever path they are changed (a symbolic
// link is watched itself, not followed); -1 when no watch can be had. The
// same object gives the same number, so numbers may be shared.
int FileWatchDirectory(FileWatch* watch, const char* path);
int FileWatchFile(FileWatch* watch, const char* path);
void FileWatchRemove(FileWatch* watch, int number);

// True when notices wait to be read, or when that cannot be told. Cheap, and
// may be asked while another thread reads.
bool FileWatchPending(FileWatch* watch);

struct FileNotice {
    int number;        // -1: notices were lost, so anything watched may have changed
    const char* name;  // the entry of a watched directory that changed; empty: the watched object
    size_t nameLen;
    bool ended;        // the watch no longer follows its path (deleted, moved, unmounted, removed)
};
using FileNoticeFn = void (*)(void* context, const FileNotice& notice);

// Passes every queued notice to onNotice. False when notices can no longer
// be read: the watch is of no further use.
bool FileWatchRead(FileWatch* watch, FileNoticeFn onNotice, void* context);

}  // namespace zel
