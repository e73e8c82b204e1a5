#include "codecs/ProfileCache.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "codecs/CommandMemo.h"
#include "codecs/ProfileSections.h"
#include "platform/file.h"
#include "platform/process.h"

namespace zel {

namespace {

// What vouches that the version a slot keeps is still the file's contents.
// A version is settled when its last change lay further back than the file
// system's time granularity at the read: any later write then shows in the
// stamp. It is confirmed when it was found current with both watches set and
// no notice has concerned the file since (for up to kRecheckMs).
//
//   read, settled, not watched ....................... Stamped
//   read, settled, watched, no notice meanwhile ...... Confirmed
//   read, settled, watched, a notice meanwhile ....... Settled
//   read, not settled, watched, no notice meanwhile .. WatchOnly
//   read, not settled, anything else ................. not kept (Empty)
//   Settled or Confirmed, stamp unchanged and no
//     notice since the watches were set again ........ Confirmed
//   Confirmed, then a notice that concerns the file,
//     a watch removed, or notices lost ............... Settled
//   WatchOnly, then the same ......................... Stale
//   slot freed or given to another path .............. Empty
enum class Trust : uint8_t {
    Empty,      // no version kept
    Stale,      // nothing vouches for the version any more: the file is read again
    Stamped,    // settled, not watched: served while its stamp is unchanged, looked at on every call
    Settled,    // settled and watched, not confirmed: one look at its stamp confirms it (once notices
                // can no longer be read, that look serves it on every call)
    Confirmed,  // settled and confirmed: served with no look at the file
    WatchOnly,  // confirmed before it settled: served like Confirmed, read again once that lapses
};

constexpr bool IsSettled(Trust t) { return t == Trust::Stamped || t == Trust::Settled || t == Trust::Confirmed; }
constexpr bool IsConfirmed(Trust t) { return t == Trust::Confirmed || t == Trust::WatchOnly; }
constexpr Trust Lapsed(Trust t) {
    return t == Trust::Confirmed ? Trust::Settled : (t == Trust::WatchOnly ? Trust::Stale : t);
}

// What a lookup found: a parsed file, or (asked for a command section) the
// section itself, already copied out.
struct Found {
    std::shared_ptr<const IniFile> profile;
    bool command = false;
};

// Parsed files, kept while a file's stamp is unchanged. A file is kept only
// once its last change lies further back than the file system's time
// granularity: any later write then gets different times, so an unchanged
// stamp means unchanged contents. What remains: a writer that sets both the
// times back to the old ones (on POSIX the change time cannot be set, so only
// on Windows, which gives no file identity by path either), a clock stepped
// back by more than the granularity, and memory-mapped writes whose times the
// system records late.
//
// Where the platform gives change notices, a file is watched (its folder's
// entries, and the file itself for writes through another hard link) and
// needs no stamp on every call: one cheap look for queued notices shows that
// nothing changed. The system queues a notice inside the changing call, so an
// edit finished before a call is seen by it, and a watched file may be kept
// before its times have settled. A symbolic link may lead to a folder that is
// not watched: it is checked by its stamp on every call. A watch follows the
// folder it was set on, not the path; a folder above it moved or mounted over
// is caught by checking the stamp again at least every kRecheckMs.
class ProfileCache {
public:
    // One watch for the library, opened when it loads: it is not a descriptor
    // that any channel leaves behind.
    ProfileCache() : m_ownedWatch(FileWatchCreate()) { m_watch.store(m_ownedWatch, std::memory_order_release); }
    ~ProfileCache() { FileWatchClose(m_ownedWatch); }
    ProfileCache(const ProfileCache&) = delete;
    ProfileCache& operator=(const ProfileCache&) = delete;

    std::shared_ptr<const IniFile> Acquire(const char* szPath);
    void Command(const char* szPath, const char* szSection, CommandReader read, CommandSection& out);
    uint64_t Loads() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_loads;
    }

private:
    static constexpr int kSlots = 8;
    static constexpr uint64_t kMaxCachedBytes = 1u << 20;
    static constexpr uint32_t kRecheckMs = 1000;

    struct Slot {
        std::string path;  // empty: free
        size_t nameOff = 0;  // where the file's own name starts in path
        uint64_t id = 0;     // new whenever the slot is given to a path
        uint64_t lastUse = 0;
        std::shared_ptr<const IniFile> profile;  // null until the first read is done
        FileStampInfo stamp;  // of the version that profile holds
        Trust trust = Trust::Empty;
        uint32_t confirmedTick = 0;  // FileCoarseTickMs when it was last confirmed
        CommandMemo commands;        // of that version
        int dirWatch = -1;
        int fileWatch = -1;
        // Notices that concerned the file: a read or stamp made outside the
        // lock counts as current only if none came meanwhile.
        uint64_t notices = 0;
    };

    Found Lookup(const char* szPath, size_t len, const CommandMemo::Key* key, CommandSection* out);
    Found Refresh(const char* szPath, size_t len, const CommandMemo::Key* key, CommandSection* out);
    Found HitLocked(Slot& slot, const CommandMemo::Key* key, CommandSection* out);
    bool ConfirmedLocked(const Slot& slot, uint32_t now) const;

    Slot* FindLocked(const char* szPath, size_t len);
    Slot& ClaimLocked(const char* szPath, size_t len, std::shared_ptr<const IniFile>& dropped);
    void ForgetLocked(const char* szPath, size_t len, std::shared_ptr<const IniFile>& dropped);
    void FreeLocked(Slot& slot, std::shared_ptr<const IniFile>& dropped);

    FileWatch* WatchLocked();
    void DrainLocked();
    static void OnNotice(void* context, const FileNotice& notice);
    void ApplyLocked(const FileNotice& notice);
    bool WatchSlotLocked(FileWatch* watch, Slot& slot);
    void SetWatchLocked(FileWatch* watch, int& field, int number);
    void UnwatchLocked(Slot& slot);
    void CountWatchedLocked();
    bool WatchInUseLocked(int number) const;

    mutable std::mutex m_mutex;
    FileWatch* const m_ownedWatch;
    std::atomic<FileWatch*> m_watch{nullptr};  // null once notices can no longer be read
    std::atomic<int> m_watchedSlots{0};         // slots with both watches set
    Slot m_slots[kSlots];
    uint64_t m_useClock = 0;
    uint64_t m_slotIds = 0;
    uint64_t m_loads = 0;
};

ProfileCache::Slot* ProfileCache::FindLocked(const char* szPath, size_t len) {
    for (Slot& slot : m_slots) {
        if (slot.path.size() == len && std::memcmp(slot.path.data(), szPath, len) == 0) return &slot;
    }
    return nullptr;
}

ProfileCache::Slot& ProfileCache::ClaimLocked(const char* szPath, size_t len,
                                              std::shared_ptr<const IniFile>& dropped) {
    Slot* slot = &m_slots[0];
    for (Slot& s : m_slots) {
        if (s.path.empty()) {
            slot = &s;
            break;
        }
        if (s.lastUse < slot->lastUse) slot = &s;
    }
    FreeLocked(*slot, dropped);
    slot->path.assign(szPath, len);
    const size_t sep = slot->path.rfind(PathSeparator());
    slot->nameOff = sep == std::string::npos ? 0 : sep + 1;
    slot->id = ++m_slotIds;
    slot->lastUse = ++m_useClock;
    return *slot;
}

void ProfileCache::FreeLocked(Slot& slot, std::shared_ptr<const IniFile>& dropped) {
    UnwatchLocked(slot);
    if (slot.profile) dropped = std::move(slot.profile);
    slot.profile.reset();
    slot.path.clear();
    slot.commands.Clear();
    slot.trust = Trust::Empty;
    slot.notices = 0;
}

void ProfileCache::ForgetLocked(const char* szPath, size_t len, std::shared_ptr<const IniFile>& dropped) {
    if (Slot* slot = FindLocked(szPath, len)) FreeLocked(*slot, dropped);
}

bool ProfileCache::ConfirmedLocked(const Slot& slot, uint32_t now) const {
    return IsConfirmed(slot.trust) && slot.profile && slot.dirWatch >= 0 && slot.fileWatch >= 0 &&
           static_cast<uint32_t>(now - slot.confirmedTick) < kRecheckMs;
}

Found ProfileCache::HitLocked(Slot& slot, const CommandMemo::Key* key, CommandSection* out) {
    slot.lastUse = ++m_useClock;
    if (key) {
        if (const CommandSection* command = slot.commands.Find(*key)) {
            *out = *command;
            return Found{nullptr, true};
        }
    }
    return Found{slot.profile, false};
}

FileWatch* ProfileCache::WatchLocked() { return m_watch.load(std::memory_order_relaxed); }

void ProfileCache::DrainLocked() {
    FileWatch* watch = WatchLocked();
    if (!watch || FileWatchRead(watch, &ProfileCache::OnNotice, this)) return;
    // Notices may be lost from here on: back to stamps alone.
    m_watch.store(nullptr, std::memory_order_release);
    for (Slot& slot : m_slots) slot.trust = Lapsed(slot.trust);
}

void ProfileCache::OnNotice(void* context, const FileNotice& notice) {
    static_cast<ProfileCache*>(context)->ApplyLocked(notice);
}

void ProfileCache::ApplyLocked(const FileNotice& notice) {
    for (Slot& slot : m_slots) {
        if (slot.path.empty()) continue;
        bool concerns = notice.number < 0;
        if (notice.number >= 0 && notice.number == slot.fileWatch) {
            concerns = true;
            if (notice.ended) slot.fileWatch = -1;
        }
        if (notice.number >= 0 && notice.number == slot.dirWatch) {
            const size_t nameLen = slot.path.size() - slot.nameOff;
            if (notice.nameLen == 0) {
                concerns = true;
                if (notice.ended) slot.dirWatch = -1;
            } else if (notice.nameLen == nameLen &&
                       std::memcmp(notice.name, slot.path.data() + slot.nameOff, nameLen) == 0) {
                concerns = true;
            }
        }
        if (concerns) {
            ++slot.notices;
            slot.trust = Lapsed(slot.trust);
        }
    }
    if (notice.ended && notice.number >= 0) {
        // A moved object is still watched where it went.
        FileWatchRemove(WatchLocked(), notice.number);
        CountWatchedLocked();
    }
}

void ProfileCache::CountWatchedLocked() {
    int n = 0;
    for (const Slot& slot : m_slots) n += slot.dirWatch >= 0 && slot.fileWatch >= 0;
    m_watchedSlots.store(n, std::memory_order_relaxed);
}

bool ProfileCache::WatchInUseLocked(int number) const {
    for (const Slot& slot : m_slots) {
        if (slot.dirWatch == number || slot.fileWatch == number) return true;
    }
    return false;
}

void ProfileCache::SetWatchLocked(FileWatch* watch, int& field, int number) {
    const int old = field;
    field = number;
    if (old >= 0 && old != number && !WatchInUseLocked(old)) FileWatchRemove(watch, old);
}

void ProfileCache::UnwatchLocked(Slot& slot) {
    FileWatch* watch = WatchLocked();
    SetWatchLocked(watch, slot.dirWatch, -1);
    SetWatchLocked(watch, slot.fileWatch, -1);
    slot.trust = Lapsed(slot.trust);
    CountWatchedLocked();
}

// Sets both watches again: the path may lead to another folder or file than
// when they were set.
bool ProfileCache::WatchSlotLocked(FileWatch* watch, Slot& slot) {
    int dir = -1;
    int file = -1;
    if (slot.nameOff > 0) {
        char szDir[kMaxPath];
        const size_t dirLen = slot.nameOff > 1 ? slot.nameOff - 1 : 1;  // the root keeps its separator
        std::memcpy(szDir, slot.path.data(), dirLen);
        szDir[dirLen] = '\0';
        dir = FileWatchDirectory(watch, szDir);
        if (dir >= 0) file = FileWatchFile(watch, slot.path.c_str());
    }
    SetWatchLocked(watch, slot.dirWatch, dir);
    SetWatchLocked(watch, slot.fileWatch, file);
    if (dir < 0 || file < 0) {
        UnwatchLocked(slot);
        return false;
    }
    CountWatchedLocked();
    return true;
}

Found ProfileCache::Lookup(const char* szPath, size_t len, const CommandMemo::Key* key, CommandSection* out) {
    FileWatch* watch = m_watch.load(std::memory_order_acquire);
    if (watch && m_watchedSlots.load(std::memory_order_relaxed) > 0) {
        // Outside the lock: a notice read by another thread is applied
        // before that thread lets go of the lock.
        const bool pending = FileWatchPending(watch);
        const uint32_t now = FileCoarseTickMs();
        std::lock_guard<std::mutex> guard(m_mutex);
        if (pending) DrainLocked();
        Slot* slot = FindLocked(szPath, len);
        if (slot && WatchLocked() && ConfirmedLocked(*slot, now)) return HitLocked(*slot, key, out);
    }
    return Refresh(szPath, len, key, out);
}

Found ProfileCache::Refresh(const char* szPath, size_t len, const CommandMemo::Key* key, CommandSection* out) {
    std::shared_ptr<const IniFile> dropped;  // freed after the lock is released
    FileStampInfo stamp;
    if (!FileStamp(szPath, stamp) || !stamp.regular) {
        std::lock_guard<std::mutex> guard(m_mutex);
        ForgetLocked(szPath, len, dropped);
        return Found{};
    }

    // Watches first, so that any change after the stamp below leaves a
    // notice; then a file found unchanged needs nothing more until one comes.
    bool watching = false;
    uint64_t slotId = 0;
    uint64_t notices = 0;
    uint32_t checkTick = FileCoarseTickMs();
    bool same = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Slot* slot = FindLocked(szPath, len);
        same = slot && slot->profile && IsSettled(slot->trust) && SameFileStamp(slot->stamp, stamp);
        if (same && (!WatchLocked() || slot->trust == Trust::Stamped)) return HitLocked(*slot, key, out);
        if (WatchLocked() && stamp.size <= kMaxCachedBytes) {
            // Old notices now, not as a spurious change later.
            DrainLocked();
            if (FileWatch* watch = WatchLocked()) {
                if (!slot) slot = &ClaimLocked(szPath, len, dropped);
                watching = WatchSlotLocked(watch, *slot);
                slotId = slot->id;
                notices = slot->notices;
            }
        }
    }
    // A link may lead to a folder that is not watched. Asked after the
    // watches were set: a link put in the file's place later leaves a notice.
    if (watching && FileIsLink(szPath)) watching = false;
    if (watching && same) {
        checkTick = FileCoarseTickMs();
        if (!FileStamp(szPath, stamp) || !stamp.regular) {
            std::lock_guard<std::mutex> guard(m_mutex);
            ForgetLocked(szPath, len, dropped);
            return Found{};
        }
        std::lock_guard<std::mutex> guard(m_mutex);
        DrainLocked();
        Slot* slot = FindLocked(szPath, len);
        if (slot && slot->id == slotId && slot->profile && IsSettled(slot->trust) &&
            SameFileStamp(slot->stamp, stamp)) {
            // A version that another reader has meanwhile kept unwatched stays so.
            if (WatchLocked() && slot->notices == notices && slot->trust != Trust::Stamped) {
                slot->trust = Trust::Confirmed;
                slot->confirmedTick = checkTick;
            }
            return HitLocked(*slot, key, out);
        }
    }

    // Stamp, read, stamp again: equal stamps mean no writer replaced or
    // resized the file meanwhile (a writer within the same time tick is
    // caught by the settle rule below, or by its notice).
    std::string bytes;
    FileStampInfo after;
    bool stable = false;
    int64_t readStart = 0;
    for (int attempt = 0; attempt < 3 && !stable; ++attempt) {
        readStart = FileClockNowNs();
        FileStampInfo before;
        if (!FileStamp(szPath, before) || !before.regular || !ReadWholeFile(szPath, bytes)) {
            std::lock_guard<std::mutex> guard(m_mutex);
            ForgetLocked(szPath, len, dropped);
            return Found{};
        }
        stable = FileStamp(szPath, after) && SameFileStamp(before, after);
    }
    auto profile = std::make_shared<const IniFile>(std::move(bytes));

    const bool settled = readStart - after.modifiedNs >= after.settleNs && readStart - after.changedNs >= after.settleNs;
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_loads;
    if (watching) DrainLocked();
    Slot* slot = FindLocked(szPath, len);
    // No notice since the watches were set: nothing changed after the read began.
    const bool confirmed =
        watching && WatchLocked() && slot && slot->id == slotId && slot->notices == notices && stable;
    if (!stable || after.size > kMaxCachedBytes || !(settled || confirmed)) {
        if (slot) FreeLocked(*slot, dropped);
        return Found{profile, false};
    }
    if (!slot) slot = &ClaimLocked(szPath, len, dropped);
    if (!watching) UnwatchLocked(*slot);
    if (slot->profile) dropped = std::move(slot->profile);
    slot->profile = profile;
    slot->stamp = after;
    slot->commands.Clear();
    if (!watching) {
        slot->trust = Trust::Stamped;
    } else if (settled) {
        slot->trust = confirmed ? Trust::Confirmed : Trust::Settled;
    } else {
        slot->trust = Trust::WatchOnly;
    }
    slot->confirmedTick = checkTick;
    slot->lastUse = ++m_useClock;
    return Found{profile, false};
}

std::shared_ptr<const IniFile> ProfileCache::Acquire(const char* szPath) {
    if (!szPath) return nullptr;
    const size_t len = std::strlen(szPath);
    if (len == 0 || len >= static_cast<size_t>(kMaxPath)) return nullptr;
    return Lookup(szPath, len, nullptr, nullptr).profile;
}

void ProfileCache::Command(const char* szPath, const char* szSection, CommandReader read, CommandSection& out) {
    const size_t len = szPath ? std::strlen(szPath) : 0;
    if (len == 0 || len >= static_cast<size_t>(kMaxPath) || !szSection) {
        read(IniFile::Empty(), szSection, out);
        return;
    }
    const CommandMemo::Key key = CommandMemo::KeyOf(szSection);
    const Found found = Lookup(szPath, len, &key, &out);
    if (found.command) return;
    read(found.profile ? *found.profile : IniFile::Empty(), szSection, out);
    if (!found.profile) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    Slot* slot = FindLocked(szPath, len);
    if (slot && slot->profile == found.profile) slot->commands.Add(key, out);
}

ProfileCache& Cache() {
    static ProfileCache cache;
    return cache;
}

// The watch is opened as the library loads, not by the first reader.
[[maybe_unused]] const bool g_cacheAtLoad = (Cache(), true);

}  // namespace

std::shared_ptr<const IniFile> CachedProfile(const char* szPath) { return Cache().Acquire(szPath); }

void CachedCommandSection(const char* szPath, const char* szSection, CommandReader read, CommandSection& out) {
    Cache().Command(szPath, szSection, read, out);
}

uint64_t ProfileFileLoads() { return Cache().Loads(); }

}  // namespace zel
