// Change notices from inotify, looked at through epoll.
#include <errno.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/file.h"

namespace zel {

namespace {

// A child of fork shares the parent's queue: whatever it read would be
// lost to the parent, so it reads nothing.
std::atomic<unsigned> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// Disk and memory file systems of this machine: every change to them passes
// through this kernel. Network and FUSE ones may change elsewhere unseen.
bool SeesEveryChange(const char* path) {
    struct statfs fs;
    if (statfs(path, &fs) != 0) return false;
    switch (static_cast<uint32_t>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // also ext2 and ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kEntryChanges = IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE;
constexpr uint32_t kEnded = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

}  // namespace

// The queue is looked at through epoll, which costs less than asking the
// queue itself: the kernel marks it ready inside the call that queues a
// notice, and (level-triggered) until it has been read empty.
struct FileWatch {
    int fd;
    int ready;
    unsigned forks;  // g_forks when the queue was opened
    bool Inherited() const { return forks != g_forks.load(std::memory_order_relaxed); }
};

FileWatch* FileWatchCreate() {
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, CountFork); });
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    const int ready = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    FileWatch* watch = nullptr;
    if (ready >= 0 && epoll_ctl(ready, EPOLL_CTL_ADD, fd, &event) == 0) {
        watch = new (std::nothrow) FileWatch{fd, ready, g_forks.load(std::memory_order_relaxed)};
    }
    if (!watch) {
        if (ready >= 0) close(ready);
        close(fd);
    }
    return watch;
}

void FileWatchClose(FileWatch* watch) {
    if (!watch) return;
    close(watch->ready);
    close(watch->fd);
    delete watch;
}

namespace {

int Add(FileWatch* watch, const char* path, uint32_t mask) {
    // A relative path names another file once the process changes directory.
    if (!watch || watch->Inherited() || !path || path[0] != '/' || !SeesEveryChange(path)) return -1;
    const int wd = inotify_add_watch(watch->fd, path, mask);
    return wd >= 0 ? wd : -1;
}

}  // namespace

int FileWatchDirectory(FileWatch* watch, const char* path) {
    return Add(watch, path, kChanges | kEntryChanges | IN_ONLYDIR);
}

int FileWatchFile(FileWatch* watch, const char* path) { return Add(watch, path, kChanges | IN_DONT_FOLLOW); }

void FileWatchRemove(FileWatch* watch, int number) {
    if (watch && !watch->Inherited() && number >= 0) inotify_rm_watch(watch->fd, number);
}

bool FileWatchPending(FileWatch* watch) {
    if (!watch || watch->Inherited()) return true;
    epoll_event event;
    return epoll_wait(watch->ready, &event, 1, 0) != 0;
}

bool FileWatchRead(FileWatch* watch, FileNoticeFn onNotice, void* context) {
    if (!watch || watch->Inherited()) return false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = read(watch->fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (n == 0) return false;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            FileNotice notice{};
            notice.number = (event->mask & IN_Q_OVERFLOW) ? -1 : event->wd;
            notice.name = event->len > 0 ? event->name : "";
            notice.nameLen = event->len > 0 ? strnlen(event->name, event->len) : 0;
            notice.ended = (event->mask & kEnded) != 0 && notice.nameLen == 0;
            onNotice(context, notice);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace zel
