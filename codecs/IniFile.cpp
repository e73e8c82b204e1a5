#include "codecs/IniFile.h"

#include <cstring>
#include <utility>

#include "codecs/Text.h"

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

}  // namespace

IniFile::IniFile(std::string bytes) : m_text(Decoded(std::move(bytes))) {
    const char* text = m_text.data();
    const size_t end = m_text.size();
    // Keys above the first section line belong to a section without a name.
    AddSection(0, 0, 0);
    // Names and values end at a zero byte, as C strings do.
    auto cut = [text](size_t off, size_t& len) {
        if (const void* zero = std::memchr(text + off, 0, len)) len = static_cast<const char*>(zero) - (text + off);
    };
    size_t next = 0;
    int iNextLine = 1;  // LF, CR LF and a lone CR each end one line
    while (next < end) {
        const int iLine = iNextLine;
        size_t s = next;
        while (next < end && text[next] != '\n' && text[next] != '\r') ++next;
        size_t e = next;
        for (; next < end && (text[next] == '\n' || text[next] == '\r'); ++next) {
            if (text[next] == '\n' || next + 1 == end || text[next + 1] != '\n') ++iNextLine;
        }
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
                AddSection(a, len, iLine);
                continue;
            }
            // Without ']' the line is an ordinary key line.
        }

        // Comment lines need no rule of their own: ';' starts the key's
        // name, so no key looked up by a plain name ever matches one.
        Key key{s, e - s, 0, 0, false, iLine};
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

const IniFile& IniFile::Empty() {
    static const IniFile empty{std::string()};
    return empty;
}

void IniFile::AddSection(size_t nOff, size_t nLen, int iLine) {
    m_sections.push_back(Part{nOff, nLen, m_keys.size(), 0, FoldedHash(m_text.data() + nOff, nLen), iLine});
}

IniFile::Line IniFile::PartLine(size_t iPart) const {
    const Part& part = m_sections[iPart];
    return Line{std::string_view(Text(part.nameOff), part.nameLen), std::string_view(), false, part.line};
}

IniFile::Line IniFile::KeyLine(size_t iPart, size_t iKey) const {
    const Key& key = m_keys[m_sections[iPart].firstKey + iKey];
    return Line{std::string_view(Text(key.nameOff), key.nameLen), std::string_view(Text(key.valueOff), key.valueLen),
                key.hasValue, key.line};
}

bool IniFile::IsFirstOfName(size_t iPart) const {
    const Part& part = m_sections[iPart];
    const std::string name(Text(part.nameOff), part.nameLen);
    const IniSection first = Section(name.c_str());
    return first.m_iSection == iPart;
}

void IniFile::AddKey(const Key& key) {
    m_keys.push_back(key);
    ++m_sections.back().keyCount;
}

void IniFile::BuildIndex() {
    size_t slots = 16;
    while (slots < m_sections.size() * 2) slots *= 2;
    m_index.assign(slots, 0);
    for (size_t i = 0; i < m_sections.size(); ++i) {
        const Part& s = m_sections[i];
        for (size_t at = s.hash & (slots - 1);; at = (at + 1) & (slots - 1)) {
            if (m_index[at] == 0) {
                m_index[at] = static_cast<uint32_t>(i + 1);
                break;
            }
            const Part& other = m_sections[m_index[at] - 1];
            if (other.hash == s.hash && other.nameLen == s.nameLen &&
                EqualsNoCase(Text(other.nameOff), Text(s.nameOff), s.nameLen)) {
                break;  // first of the name wins
            }
        }
    }
}

IniSection IniFile::Section(const char* szSection) const {
    if (!szSection) return IniSection();
    const Name name = Trimmed(szSection);
    const uint64_t hash = FoldedHash(name.text, name.len);
    const size_t mask = m_index.size() - 1;
    for (size_t at = hash & mask; m_index[at] != 0; at = (at + 1) & mask) {
        const size_t i = m_index[at] - 1;
        const Part& s = m_sections[i];
        if (s.hash == hash && s.nameLen == name.len && EqualsNoCase(Text(s.nameOff), name.text, name.len)) {
            return IniSection(this, i);
        }
    }
    return IniSection();
}

const IniFile::Key* IniFile::FindKey(size_t iSection, const char* szKey) const {
    const Part& section = m_sections[iSection];
    const Name name = Trimmed(szKey);
    for (size_t i = section.firstKey; i < section.firstKey + section.keyCount; ++i) {
        const Key& k = m_keys[i];
        if (k.nameLen == name.len && EqualsNoCase(Text(k.nameOff), name.text, name.len)) return &k;
    }
    return nullptr;
}

int IniSection::GetString(const char* szKey, const char* szDefault, char* szOut, int nSize) const {
    if (!szOut || nSize <= 0) return 0;
    if (m_pFile && szKey) {
        const IniFile::Key* key = m_pFile->FindKey(m_iSection, szKey);
        if (key && key->hasValue) return CopyEntry(m_pFile->Text(key->valueOff), key->valueLen, szOut, nSize);
    }
    if (!szDefault) szDefault = "";
    // The default loses its trailing spaces (but keeps its first character).
    size_t len = std::strlen(szDefault);
    while (len > 1 && szDefault[len - 1] == ' ') --len;
    return CopyEntry(szDefault, len, szOut, nSize);
}

int IniSection::GetInt(const char* szKey, int iDefault) const {
    char text[30];
    const int n = GetString(szKey, "", text, sizeof(text));
    if (n == 0) return iDefault;
    return ParseProfileInt(text, static_cast<size_t>(n));
}

}  // namespace zel
