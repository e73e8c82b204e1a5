#include "codecs/Profile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"

namespace zel {

namespace {

// Blanks as the Win32 profile reader counts them: tab to CR, ^Z and space.
inline bool IsBlank(unsigned char c) { return (c >= 0x09 && c <= 0x0d) || c == 0x1a || c == 0x20; }

inline unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

uint64_t FoldedHash(const char* text, size_t len) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < len; ++i) {
        h ^= Fold(static_cast<unsigned char>(text[i]));
        h *= 1099511628211ULL;
    }
    return h;
}

bool FoldedEqual(const char* a, const char* b, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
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
                FoldedEqual(Text(other.nameOff), Text(s.nameOff), s.nameLen)) {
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
        if (s.hash == hash && s.nameLen == name.len && FoldedEqual(Text(s.nameOff), name.text, name.len)) return &s;
    }
    return nullptr;
}

const ParsedProfile::Key* ParsedProfile::FindKey(const Section& section, const char* szKey) const {
    const Name name = Trimmed(szKey);
    for (size_t i = section.firstKey; i < section.firstKey + section.keyCount; ++i) {
        const Key& k = m_keys[i];
        if (k.nameLen == name.len && FoldedEqual(Text(k.nameOff), name.text, name.len)) return &k;
    }
    return nullptr;
}

// Parsed files, kept while a file's stamp is unchanged. A file is kept only
// once its last change lies further back than the file system's time
// granularity: any later write then gets different times, so an unchanged
// stamp means unchanged contents. What remains: a writer that sets both the
// times back to the old ones (on POSIX the change time cannot be set, so only
// on Windows, which gives no file identity by path either), a clock stepped
// back by more than the granularity, and memory-mapped writes whose times the
// system records late.
class ProfileCache {
public:
    std::shared_ptr<const ParsedProfile> Acquire(const char* szPath);
    uint64_t Loads() const {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_loads;
    }

private:
    static constexpr int kSlots = 8;
    static constexpr uint64_t kMaxCachedBytes = 1u << 20;

    struct Slot {
        std::string path;
        FileStampInfo stamp;
        std::shared_ptr<const ParsedProfile> profile;
        uint64_t lastUse = 0;
    };

    Slot* FindLocked(const char* szPath, size_t len);
    void ForgetLocked(const char* szPath, size_t len);

    mutable std::mutex m_mutex;
    Slot m_slots[kSlots];
    uint64_t m_useClock = 0;
    uint64_t m_loads = 0;
};

ProfileCache::Slot* ProfileCache::FindLocked(const char* szPath, size_t len) {
    for (Slot& slot : m_slots) {
        if (slot.profile && slot.path.size() == len && std::memcmp(slot.path.data(), szPath, len) == 0) return &slot;
    }
    return nullptr;
}

void ProfileCache::ForgetLocked(const char* szPath, size_t len) {
    if (Slot* slot = FindLocked(szPath, len)) {
        slot->profile.reset();
        slot->path.clear();
    }
}

std::shared_ptr<const ParsedProfile> ProfileCache::Acquire(const char* szPath) {
    if (!szPath) return nullptr;
    const size_t len = std::strlen(szPath);
    if (len == 0 || len >= static_cast<size_t>(kMaxPath)) return nullptr;

    FileStampInfo stamp;
    if (!FileStamp(szPath, stamp) || !stamp.regular) {
        std::lock_guard<std::mutex> guard(m_mutex);
        ForgetLocked(szPath, len);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (Slot* slot = FindLocked(szPath, len)) {
            if (SameFileStamp(slot->stamp, stamp)) {
                slot->lastUse = ++m_useClock;
                return slot->profile;
            }
        }
    }

    // Stamp, read, stamp again: equal stamps mean no writer replaced or
    // resized the file meanwhile (a writer within the same time tick is
    // caught by the settle rule below).
    std::string bytes;
    FileStampInfo after;
    bool stable = false;
    int64_t readStart = 0;
    for (int attempt = 0; attempt < 3 && !stable; ++attempt) {
        readStart = FileClockNowNs();
        FileStampInfo before;
        if (!FileStamp(szPath, before) || !before.regular || !ReadWholeFile(szPath, bytes)) {
            std::lock_guard<std::mutex> guard(m_mutex);
            ForgetLocked(szPath, len);
            return nullptr;
        }
        stable = FileStamp(szPath, after) && SameFileStamp(before, after);
    }
    auto profile = std::make_shared<const ParsedProfile>(std::move(bytes));

    const bool settled = readStart - after.modifiedNs >= after.settleNs && readStart - after.changedNs >= after.settleNs;
    std::shared_ptr<const ParsedProfile> dropped;  // freed after the lock is released
    std::lock_guard<std::mutex> guard(m_mutex);
    ++m_loads;
    Slot* slot = FindLocked(szPath, len);
    if (!stable || !settled || after.size > kMaxCachedBytes) {
        if (slot) {
            dropped = std::move(slot->profile);
            slot->path.clear();
        }
        return profile;
    }
    if (!slot) {
        slot = &m_slots[0];
        for (Slot& s : m_slots) {
            if (!s.profile) {
                slot = &s;
                break;
            }
            if (s.lastUse < slot->lastUse) slot = &s;
        }
    }
    dropped = std::move(slot->profile);
    slot->path.assign(szPath, len);
    slot->stamp = after;
    slot->profile = profile;
    slot->lastUse = ++m_useClock;
    return profile;
}

ProfileCache& Cache() {
    static ProfileCache cache;
    return cache;
}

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
    const Reader reader(PathOf(szAppPath, szProfileName, szPath));
    out = CommandSection{};
    out.Index = reader.Int(szSection, "Index", 0);
    out.Len = reader.Int(szSection, "Len", 0);
    out.staBit = reader.Int(szSection, "staBit", 0);
    out.EndBit = reader.Int(szSection, "EndBit", 0);
    reader.Field(szSection, "Type", out.Type);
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
