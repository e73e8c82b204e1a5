#include "codecs/Profile.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codecs/Text.h"
#include "platform/file.h"
#include "platform/process.h"

namespace zel {

namespace {

// Blanks as the Win32 profile reader counts them: tab to CR, ^Z and space.
inline bool IsBlank(unsigned char c) { return (c >= 0x09 && c <= 0x0d) || c == 0x1a || c == 0x20; }

uint64_t FoldedHash(const char* text, size_t len) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < len; ++i) {
        h ^= FoldAscii(static_cast<unsigned char>(text[i]));
        h *= 1099511628211ULL;
    }
    return h;
}

// A name as looked up: surrounding blanks do not count.
struct Name {
    const char* text;
    size_t len;
};

Name Trimmed(const char* text) {
    size_t len = std::strlen(text);
    while (len > 0 && IsBlank(static_cast<unsigned char>(*text))) {
        ++text;
        --len;
    }
    while (len > 0 && IsBlank(static_cast<unsigned char>(text[len - 1]))) --len;
    return Name{text, len};
}

// Windows decodes a file with a byte-order mark; the values then come back
// in the ANSI code page. Profiles are ASCII, so keeping the low byte of each
// UTF-16 unit (and '?' for the rest) gives the same text.
std::string Decoded(std::string bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return bytes.substr(3);
    const bool le = n >= 2 && b[0] == 0xFF && b[1] == 0xFE;
    const bool be = n >= 2 && b[0] == 0xFE && b[1] == 0xFF;
    if (!le && !be) return bytes;
    std::string text;
    text.reserve(n / 2);
    for (size_t i = 2; i + 1 < n; i += 2) {
        const unsigned unit = le ? (b[i] | (b[i + 1] << 8)) : ((b[i] << 8) | b[i + 1]);
        text.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    }
    return text;
}

// One file, split into sections and keys the way GetPrivateProfileStringA
// sees it. Immutable once built, so many threads may read it at once.
class ParsedProfile {
public:
    struct Key {
        size_t nameOff;
        size_t nameLen;
        size_t valueOff;
        size_t valueLen;
        bool hasValue;  // a line without '=' names a key that reads as missing
    };
    struct Section {
        size_t nameOff;
        size_t nameLen;
        size_t firstKey;
        size_t keyCount;
        uint64_t hash;
    };

    explicit ParsedProfile(std::string bytes);

    // The first section of that name; a later one of the same name is never seen.
    const Section* FindSection(const char* szSection) const;
    // The first key of that name in the section.
    const Key* FindKey(const Section& section, const char* szKey) const;
    const char* Text(size_t off) const { return m_text.data() + off; }

private:
    void AddSection(size_t off, size_t len);
    void AddKey(const Key& key);
    void BuildIndex();

    std::string m_text;
    std::vector<Section> m_sections;
    std::vector<Key> m_keys;
    std::vector<uint32_t> m_index;  // open addressing: section number + 1, 0 when free
};

ParsedProfile::ParsedProfile(std::string bytes) : m_text(Decoded(std::move(bytes))) {
    const char* text = m_text.data();
    const size_t end = m_text.size();
    // Keys above the first section line belong to a section without a name.
    AddSection(0, 0);
    // Names and values end at a zero byte, as C strings do.
    auto cut = [text](size_t off, size_t& len) {
        if (const void* zero = std::memchr(text + off, 0, len)) len = static_cast<const char*>(zero) - (text + off);
    };
    size_t next = 0;
    while (next < end) {
        size_t s = next;
        while (next < end && text[next] != '\n' && text[next] != '\r') ++next;
        size_t e = next;
        while (next < end && (text[next] == '\n' || text[next] == '\r')) ++next;
        while (s < e && IsBlank(static_cast<unsigned char>(text[s]))) ++s;
        while (e > s && IsBlank(static_cast<unsigned char>(text[e - 1]))) --e;
        if (s >= e) continue;

        if (text[s] == '[') {
            size_t close = e;
            while (close > s && text[close - 1] != ']') --close;
            if (close > s) {
                // Everything after the last ']' is ignored.
                size_t a = s + 1;
                size_t b = close - 1;
                while (a < b && IsBlank(static_cast<unsigned char>(text[a]))) ++a;
                while (b > a && IsBlank(static_cast<unsigned char>(text[b - 1]))) --b;
                size_t len = b - a;
                cut(a, len);
                AddSection(a, len);
                continue;
            }
            // Without ']' the line is an ordinary key line.
        }

        // Comment lines need no rule of their own: ';' starts the key's
        // name, so no key looked up by a plain name ever matches one.
        Key key{s, e - s, 0, 0, false};
        const void* eq = std::memchr(text + s, '=', e - s);
        if (eq) {
            const size_t q = static_cast<const char*>(eq) - text;
            size_t nameEnd = q;
            while (nameEnd > s && IsBlank(static_cast<unsigned char>(text[nameEnd - 1]))) --nameEnd;
            size_t v = q + 1;
            while (v < e && IsBlank(static_cast<unsigned char>(text[v]))) ++v;
            key.nameLen = nameEnd - s;
            key.valueOff = v;
            key.valueLen = e - v;
            key.hasValue = true;
            cut(key.valueOff, key.valueLen);
        }
        cut(key.nameOff, key.nameLen);
        AddKey(key);
    }
    BuildIndex();
}

void ParsedProfile::AddSection(size_t off, size_t len) {
    m_sections.push_back(Section{off, len, m_keys.size(), 0, FoldedHash(m_text.data() + off, len)});
}

void ParsedProfile::AddKey(const Key& key) {
    m_keys.push_back(key);
    ++m_sections.back().keyCount;
}

void ParsedProfile::BuildIndex() {
    size_t slots = 16;
    while (slots < m_sections.size() * 2) slots *= 2;
    m_index.assign(slots, 0);
    for (size_t i = 0; i < m_sections.size(); ++i) {
        const Section& s = m_sections[i];
        for (size_t at = s.hash & (slots - 1);; at = (at + 1) & (slots - 1)) {
            if (m_index[at] == 0) {
                m_index[at] = static_cast<uint32_t>(i + 1);
                break;
            }
            const Section& other = m_sections[m_index[at] - 1];
            if (other.hash == s.hash && other.nameLen == s.nameLen &&
                EqualsNoCase(Text(other.nameOff), Text(s.nameOff), s.nameLen)) {
                break;  // first of the name wins
            }
        }
    }
}

const ParsedProfile::Section* ParsedProfile::FindSection(const char* szSection) const {
    const Name name = Trimmed(szSection);
    const uint64_t hash = FoldedHash(name.text, name.len);
    const size_t mask = m_index.size() - 1;
    for (size_t at = hash & mask; m_index[at] != 0; at = (at + 1) & mask) {
        const Section& s = m_sections[m_index[at] - 1];
        if (s.hash == hash && s.nameLen == name.len && EqualsNoCase(Text(s.nameOff), name.text, name.len)) return &s;
    }
    return nullptr;
}

const ParsedProfile::Key* ParsedProfile::FindKey(const Section& section, const char* szKey) const {
    const Name name = Trimmed(szKey);
    for (size_t i = section.firstKey; i < section.firstKey + section.keyCount; ++i) {
        const Key& k = m_keys[i];
        if (k.nameLen == name.len && EqualsNoCase(Text(k.nameOff), name.text, name.len)) return &k;
    }
    return nullptr;
}

uint64_t ExactHash(const char* text, size_t len) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < len; ++i) {
        h ^= static_cast<unsigned char>(text[i]);
        h *= 1099511628211ULL;
    }
    return h;
}

// A section name as a caller passed it, for the command sections already read.
struct MemoKey {
    const char* name;
    size_t len;
    uint64_t hash;
};

// The command sections read from one version of a file, by the name exactly
// as asked for (a name in other case or with blanks is an entry of its own).
class CommandMemo {
public:
    const CommandSection* Find(const MemoKey& key) const {
        if (m_index.empty()) return nullptr;
        const size_t mask = m_index.size() - 1;
        for (size_t at = key.hash & mask; m_index[at] != 0; at = (at + 1) & mask) {
            const Entry& e = m_entries[m_index[at] - 1];
            if (e.hash == key.hash && e.name.size() == key.len && std::memcmp(e.name.data(), key.name, key.len) == 0) {
                return &e.value;
            }
        }
        return nullptr;
    }

    void Add(const MemoKey& key, const CommandSection& value) {
        if (m_entries.size() >= kMaxEntries || Find(key)) return;
        m_entries.push_back(Entry{std::string(key.name, key.len), key.hash, value});
        if (m_entries.size() * 2 > m_index.size()) {
            Rehash();
        } else {
            Place(m_entries.size() - 1);
        }
    }

    void Clear() {
        m_entries.clear();
        m_index.clear();
    }

private:
    // As many names as the requests of a profile can list.
    static constexpr size_t kMaxEntries = static_cast<size_t>(kMaxRequests) * kMaxCommands;

    struct Entry {
        std::string name;
        uint64_t hash;
        CommandSection value;
    };

    void Place(size_t i) {
        const size_t mask = m_index.size() - 1;
        size_t at = m_entries[i].hash & mask;
        while (m_index[at] != 0) at = (at + 1) & mask;
        m_index[at] = static_cast<uint32_t>(i + 1);
    }

    void Rehash() {
        size_t slots = 16;
        while (slots < m_entries.size() * 2) slots *= 2;
        m_index.assign(slots, 0);
        for (size_t i = 0; i < m_entries.size(); ++i) Place(i);
    }

    std::vector<Entry> m_entries;
    std::vector<uint32_t> m_index;  // open addressing: entry number + 1, 0 when free
};

// What a lookup found: a parsed file, or (asked for a command section) the
// section itself, already copied out.
struct Found {
    std::shared_ptr<const ParsedProfile> profile;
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

    std::shared_ptr<const ParsedProfile> Acquire(const char* szPath);
    void Command(const char* szPath, const char* szSection, CommandSection& out);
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
        std::shared_ptr<const ParsedProfile> profile;  // null until the first read is done
        FileStampInfo stamp;   // of the version that profile holds
        bool settled = false;  // any later change shows in the stamp
        CommandMemo commands;  // of that version
        int dirWatch = -1;
        int fileWatch = -1;
        bool unwatched = false;       // this version is checked by its stamp on every call
        uint64_t changes = 0;         // notices that concern the file
        bool trusted = false;         // found current with both watches set, when
        uint64_t trustedChanges = 0;  // changes stood at this count,
        uint32_t checkedTick = 0;     // at this FileCoarseTickMs
    };

    Found Lookup(const char* szPath, size_t len, const MemoKey* key, CommandSection* out);
    Found Refresh(const char* szPath, size_t len, const MemoKey* key, CommandSection* out);
    Found HitLocked(Slot& slot, const MemoKey* key, CommandSection* out);
    bool TrustedLocked(const Slot& slot, uint32_t now) const;

    Slot* FindLocked(const char* szPath, size_t len);
    Slot& ClaimLocked(const char* szPath, size_t len, std::shared_ptr<const ParsedProfile>& dropped);
    void ForgetLocked(const char* szPath, size_t len, std::shared_ptr<const ParsedProfile>& dropped);
    void FreeLocked(Slot& slot, std::shared_ptr<const ParsedProfile>& dropped);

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
                                              std::shared_ptr<const ParsedProfile>& dropped) {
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

void ProfileCache::FreeLocked(Slot& slot, std::shared_ptr<const ParsedProfile>& dropped) {
    UnwatchLocked(slot);
    if (slot.profile) dropped = std::move(slot.profile);
    slot.profile.reset();
    slot.path.clear();
    slot.commands.Clear();
    slot.settled = false;
    slot.unwatched = false;
    slot.trusted = false;
    slot.changes = 0;
}

void ProfileCache::ForgetLocked(const char* szPath, size_t len, std::shared_ptr<const ParsedProfile>& dropped) {
    if (Slot* slot = FindLocked(szPath, len)) FreeLocked(*slot, dropped);
}

bool ProfileCache::TrustedLocked(const Slot& slot, uint32_t now) const {
    return slot.trusted && slot.profile && slot.changes == slot.trustedChanges && slot.dirWatch >= 0 &&
           slot.fileWatch >= 0 && static_cast<uint32_t>(now - slot.checkedTick) < kRecheckMs;
}

Found ProfileCache::HitLocked(Slot& slot, const MemoKey* key, CommandSection* out) {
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
    for (Slot& slot : m_slots) slot.trusted = false;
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
        if (concerns) ++slot.changes;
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
    slot.trusted = false;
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

Found ProfileCache::Lookup(const char* szPath, size_t len, const MemoKey* key, CommandSection* out) {
    FileWatch* watch = m_watch.load(std::memory_order_acquire);
    if (watch && m_watchedSlots.load(std::memory_order_relaxed) > 0) {
        // Outside the lock: a notice read by another thread is applied
        // before that thread lets go of the lock.
        const bool pending = FileWatchPending(watch);
        const uint32_t now = FileCoarseTickMs();
        std::lock_guard<std::mutex> guard(m_mutex);
        if (pending) DrainLocked();
        Slot* slot = FindLocked(szPath, len);
        if (slot && WatchLocked() && TrustedLocked(*slot, now)) return HitLocked(*slot, key, out);
    }
    return Refresh(szPath, len, key, out);
}

Found ProfileCache::Refresh(const char* szPath, size_t len, const MemoKey* key, CommandSection* out) {
    std::shared_ptr<const ParsedProfile> dropped;  // freed after the lock is released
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
    uint64_t changes = 0;
    uint32_t checkTick = FileCoarseTickMs();
    bool same = false;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        Slot* slot = FindLocked(szPath, len);
        same = slot && slot->profile && slot->settled && SameFileStamp(slot->stamp, stamp);
        if (same && (!WatchLocked() || slot->unwatched)) return HitLocked(*slot, key, out);
        if (WatchLocked() && stamp.size <= kMaxCachedBytes) {
            // Old notices now, not as a spurious change later.
            DrainLocked();
            if (FileWatch* watch = WatchLocked()) {
                if (!slot) slot = &ClaimLocked(szPath, len, dropped);
                watching = WatchSlotLocked(watch, *slot);
                slotId = slot->id;
                changes = slot->changes;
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
        if (slot && slot->id == slotId && slot->profile && slot->settled && SameFileStamp(slot->stamp, stamp)) {
            if (WatchLocked() && slot->changes == changes) {
                slot->trusted = true;
                slot->trustedChanges = changes;
                slot->checkedTick = checkTick;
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
    auto profile = std::make_shared<const ParsedProfile>(std::move(bytes));

    const bool settled = readStart - after.modifiedNs >= after.settleNs && readStart - after.changedNs >= after.settleNs;
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_loads;
    if (watching) DrainLocked();
    Slot* slot = FindLocked(szPath, len);
    // No notice since the watches were set: nothing changed after the read began.
    const bool trusted =
        watching && WatchLocked() && slot && slot->id == slotId && slot->changes == changes && stable;
    if (!stable || after.size > kMaxCachedBytes || !(settled || trusted)) {
        if (slot) FreeLocked(*slot, dropped);
        return Found{profile, false};
    }
    if (!slot) slot = &ClaimLocked(szPath, len, dropped);
    if (!watching) UnwatchLocked(*slot);
    if (slot->profile) dropped = std::move(slot->profile);
    slot->profile = profile;
    slot->stamp = after;
    slot->settled = settled;
    slot->commands.Clear();
    slot->unwatched = !watching;
    slot->trusted = trusted;
    slot->trustedChanges = slot->changes;
    slot->checkedTick = checkTick;
    slot->lastUse = ++m_useClock;
    return Found{profile, false};
}

std::shared_ptr<const ParsedProfile> ProfileCache::Acquire(const char* szPath) {
    if (!szPath) return nullptr;
    const size_t len = std::strlen(szPath);
    if (len == 0 || len >= static_cast<size_t>(kMaxPath)) return nullptr;
    return Lookup(szPath, len, nullptr, nullptr).profile;
}

ProfileCache& Cache() {
    static ProfileCache cache;
    return cache;
}

// The watch is opened as the library loads, not by the first reader.
[[maybe_unused]] const bool g_cacheAtLoad = (Cache(), true);

// GetPrivateProfileStringA's copy: a value wrapped in a matching pair of
// quotes loses them, and when the buffer holds no more than the text up to
// the closing quote the last character kept is dropped as well.
int CopyEntry(const char* value, size_t len, char* szOut, int nSize) {
    bool quoted = false;
    if (len >= 2 && (value[0] == '"' || value[0] == '\'') && value[len - 1] == value[0]) {
        quoted = true;
        ++value;
        --len;
    }
    size_t n = len < static_cast<size_t>(nSize - 1) ? len : static_cast<size_t>(nSize - 1);
    if (quoted && static_cast<size_t>(nSize) >= len && n > 0) --n;
    std::memcpy(szOut, value, n);
    szOut[n] = '\0';
    return static_cast<int>(n);
}

// RtlUnicodeStringToInteger with base 0, as GetPrivateProfileIntA uses it:
// leading control characters and blanks, one sign, a 0x / 0o / 0b prefix,
// digits up to the first that does not fit, wrapping at 32 bits.
int ParseProfileInt(const char* text, size_t len) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (len > 0 && *p <= ' ') {
        ++p;
        --len;
    }
    bool minus = false;
    if (len > 0 && (*p == '+' || *p == '-')) {
        minus = *p == '-';
        ++p;
        --len;
    }
    uint32_t base = 10;
    if (len >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
        base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
        p += 2;
        len -= 2;
    }
    uint32_t total = 0;
    for (; len > 0; ++p, --len) {
        uint32_t digit;
        if (*p >= '0' && *p <= '9') {
            digit = *p - '0';
        } else if (*p >= 'a' && *p <= 'z') {
            digit = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'Z') {
            digit = *p - 'A' + 10;
        } else {
            break;
        }
        if (digit >= base) break;
        total = total * base + digit;
    }
    if (minus) total = 0u - total;
    return static_cast<int>(static_cast<int32_t>(total));
}

// One parsed snapshot serves every key of a call, so the keys of a section
// always come from the same version of the file.
class Reader {
public:
    explicit Reader(const char* szPath) : m_profile(Cache().Acquire(szPath)) {}
    explicit Reader(std::shared_ptr<const ParsedProfile> profile) : m_profile(std::move(profile)) {}

    int String(const char* szSection, const char* szKey, const char* szDefault, char* szOut, int nSize) const {
        if (!szOut || nSize <= 0) return 0;
        if (const ParsedProfile::Key* key = Find(szSection, szKey)) {
            if (key->hasValue) return CopyEntry(m_profile->Text(key->valueOff), key->valueLen, szOut, nSize);
        }
        if (!szDefault) szDefault = "";
        // The default loses its trailing spaces (but keeps its first character).
        size_t len = std::strlen(szDefault);
        while (len > 1 && szDefault[len - 1] == ' ') --len;
        return CopyEntry(szDefault, len, szOut, nSize);
    }

    int Int(const char* szSection, const char* szKey, int iDefault) const {
        char text[30];
        const int n = String(szSection, szKey, "", text, sizeof(text));
        if (n == 0) return iDefault;
        return ParseProfileInt(text, static_cast<size_t>(n));
    }

    // A field of width + 1 bytes: the text, then zero bytes to its end.
    template <size_t N>
    void Field(const char* szSection, const char* szKey, char (&field)[N]) const {
        std::memset(field, 0, N);
        String(szSection, szKey, "", field, static_cast<int>(N));
    }

private:
    const ParsedProfile::Key* Find(const char* szSection, const char* szKey) const {
        if (!m_profile || !szSection || !szKey) return nullptr;
        // The section readers ask for several keys of one section name.
        if (szSection != m_lastName) {
            m_lastName = szSection;
            m_lastSection = m_profile->FindSection(szSection);
        }
        return m_lastSection ? m_profile->FindKey(*m_lastSection, szKey) : nullptr;
    }

    std::shared_ptr<const ParsedProfile> m_profile;
    mutable const char* m_lastName = nullptr;
    mutable const ParsedProfile::Section* m_lastSection = nullptr;
};

void ReadCommand(const Reader& reader, const char* szSection, CommandSection& out) {
    out = CommandSection{};
    out.Index = reader.Int(szSection, "Index", 0);
    out.Len = reader.Int(szSection, "Len", 0);
    out.staBit = reader.Int(szSection, "staBit", 0);
    out.EndBit = reader.Int(szSection, "EndBit", 0);
    reader.Field(szSection, "Type", out.Type);
}

// A read-out asks for the same few sections over and over: each is read
// from a version of the file once.
void ProfileCache::Command(const char* szPath, const char* szSection, CommandSection& out) {
    const size_t len = szPath ? std::strlen(szPath) : 0;
    if (len == 0 || len >= static_cast<size_t>(kMaxPath) || !szSection) {
        ReadCommand(Reader(std::shared_ptr<const ParsedProfile>()), szSection, out);
        return;
    }
    const size_t nameLen = std::strlen(szSection);
    const MemoKey key{szSection, nameLen, ExactHash(szSection, nameLen)};
    const Found found = Lookup(szPath, len, &key, &out);
    if (found.command) return;
    ReadCommand(Reader(found.profile), szSection, out);
    if (!found.profile) return;
    std::lock_guard<std::mutex> guard(m_mutex);
    Slot* slot = FindLocked(szPath, len);
    if (slot && slot->profile == found.profile) slot->commands.Add(key, out);
}

// The path, or nullptr when it would not fit (which reads as a missing file).
const char* PathOf(const char* szAppPath, const char* szProfileName, char (&szPath)[kMaxPath]) {
    return ProfilePath(szAppPath, szProfileName, szPath) ? szPath : nullptr;
}

}  // namespace

bool ProfilePath(const char* szAppPath, const char* szProfileName, char* szPath) {
    if (!szPath) return false;
    szPath[0] = '\0';
    if (!szAppPath || !szProfileName) return false;
    static const char kFolder[] = "config";
    const size_t app = std::strlen(szAppPath);
    const size_t folder = sizeof(kFolder) - 1;
    const size_t name = std::strlen(szProfileName);
    // MAX_PATH counts the terminator: at most kMaxPath - 1 characters.
    if (app + 1 + folder + 1 + name >= static_cast<size_t>(kMaxPath)) return false;
    const char sep = PathSeparator();
    char* p = szPath;
    std::memcpy(p, szAppPath, app);
    p += app;
    *p++ = sep;
    std::memcpy(p, kFolder, folder);
    p += folder;
    *p++ = sep;
    std::memcpy(p, szProfileName, name);
    p += name;
    *p = '\0';
    return true;
}

int ProfileGetInt(const char* szPath, const char* szSection, const char* szKey, int iDefault) {
    return Reader(szPath).Int(szSection, szKey, iDefault);
}

int ProfileGetString(const char* szPath, const char* szSection, const char* szKey, const char* szDefault,
                     char* szOut, int nSize) {
    return Reader(szPath).String(szSection, szKey, szDefault, szOut, nSize);
}

uint64_t ProfileFileLoads() { return Cache().Loads(); }

int ReadRequestCount(const char* szAppPath, const char* szProfileName) {
    char szPath[kMaxPath];
    return Reader(PathOf(szAppPath, szProfileName, szPath)).Int("request", "request_count", 0);
}

void ReadRequestSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                        RequestSection& out) {
    char szPath[kMaxPath];
    const Reader reader(PathOf(szAppPath, szProfileName, szPath));
    out = RequestSection{};
    reader.Field(szSection, "ver", out.ver);
    reader.Field(szSection, "cid1", out.cid1);
    reader.Field(szSection, "cid2", out.cid2);
    reader.Field(szSection, "length", out.length);
    out.IsDataFlag = reader.Int(szSection, "IsDataFlag", 0);
    if (out.IsDataFlag == 1) reader.Field(szSection, "DataFlag", out.DataFlag);
    out.cmdcount = reader.Int(szSection, "cmdcount", 0);
    reader.Field(szSection, "cmdlist", out.cmdlist);
}

void ReadCommandSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                        CommandSection& out) {
    char szPath[kMaxPath];
    Cache().Command(PathOf(szAppPath, szProfileName, szPath), szSection, out);
}

void ReadModbusSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                       ModbusSection& out) {
    char szPath[kMaxPath];
    const Reader reader(PathOf(szAppPath, szProfileName, szPath));
    out = ModbusSection{};
    out.funccode = reader.Int(szSection, "funccode", 0);
    out.startaddr = reader.Int(szSection, "startaddr", 0);
    out.regnum = reader.Int(szSection, "regnum", 0);
    out.returnregnum = reader.Int(szSection, "returnregnum", 0);
}

}  // namespace zel
