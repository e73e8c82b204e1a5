// The profile reader on arbitrary files and names, in memory: the input is
// the file's bytes, and its lines also serve as section and key names, and
// as names for the memo of command sections. The rest of the cache in front
// of the reader is left to the tests: its choices follow the file system's
// stamps and notices, which no input reaches.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codecs/CommandMemo.h"
#include "codecs/IniFile.h"
#include "codecs/ProfileSections.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// A text read must be a C string of the count it reports, within the buffer,
// with nothing written past its terminator.
void ReadText(const zel::IniSection& section, const char* key, int size) {
    char out[260];
    std::memset(out, 0x5A, sizeof(out));
    const int n = section.GetString(key, "dflt", out, size);
    Check(n >= 0 && n < size);
    Check(out[n] == '\0' && std::strlen(out) == static_cast<size_t>(n));
    static const std::string untouched(sizeof(out), 0x5A);
    Check(std::memcmp(out + n + 1, untouched.data(), sizeof(out) - n - 1) == 0);
}

// An integer falls back to its default exactly when its text reads empty.
void ReadInt(const zel::IniSection& section, const char* key) {
    char text[30];
    const bool empty = section.GetString(key, "", text, sizeof(text)) == 0;
    const int a = section.GetInt(key, 12345);
    const int b = section.GetInt(key, -12345);
    Check(empty ? (a == 12345 && b == -12345) : a == b);
}

template <size_t N>
void CheckField(const char (&field)[N]) {
    static const char zeros[N] = {};
    Check(field[N - 1] == '\0');
    const size_t len = std::strlen(field);
    Check(std::memcmp(field + len, zeros, N - len) == 0);
}

std::string Line(const uint8_t*& p, const uint8_t* end) {
    const uint8_t* start = p;
    while (p < end && *p != '\n' && *p != '\0') ++p;
    std::string line(reinterpret_cast<const char*>(start), p - start);
    if (p < end) ++p;
    return line;
}

bool SameCommand(const zel::CommandSection& a, const zel::CommandSection& b) {
    return a.Index == b.Index && a.Len == b.Len && a.staBit == b.staBit && a.EndBit == b.EndBit &&
           std::memcmp(a.Type, b.Type, sizeof a.Type) == 0;
}

// The memo of command sections, fed lines as section names: it hands back
// the first value added for the name exactly as added, and nothing for
// another name.
void CheckMemo(const std::vector<std::string>& names) {
    zel::CommandMemo memo;
    std::vector<std::pair<std::string, zel::CommandSection>> added;
    added.reserve(names.size());
    for (const std::string& name : names) {
        zel::CommandSection c{};
        c.Index = static_cast<int>(added.size());
        memo.Add(zel::CommandMemo::KeyOf(name.c_str()), c);
        added.emplace_back(name, c);
    }
    for (const std::string& name : names) {
        for (const std::string& probe : {name, name + " "}) {
            const zel::CommandSection* want = nullptr;
            for (const auto& [n, c] : added) {
                if (n == probe) {
                    want = &c;
                    break;
                }
            }
            const zel::CommandSection* kept = memo.Find(zel::CommandMemo::KeyOf(probe.c_str()));
            Check((kept != nullptr) == (want != nullptr));
            if (kept) Check(SameCommand(*kept, *want));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zel::IniFile file(std::string(reinterpret_cast<const char*>(data), size));

    const uint8_t* p = data;
    const std::string section = Line(p, data + size);
    const std::string key = Line(p, data + size);
    const std::pair<const char*, const char*> names[] = {
        {section.c_str(), key.c_str()}, {section.c_str(), "ver"}, {"request1", key.c_str()}, {" S ", ""}};
    for (const auto& [s, k] : names) {
        const zel::IniSection found = file.Section(s);
        for (int n : {1, 3, 200}) ReadText(found, k, n);
        ReadInt(found, k);
        // The file's own lookup is the same as the section's.
        Check(file.GetInt(s, k, 7) == found.GetInt(k, 7));
    }

    zel::RequestSection r;
    zel::ReadRequestSection(file, section.c_str(), r);
    CheckField(r.ver);
    CheckField(r.cid1);
    CheckField(r.cid2);
    CheckField(r.length);
    CheckField(r.DataFlag);
    CheckField(r.cmdlist);
    if (r.IsDataFlag != 1) Check(r.DataFlag[0] == '\0');
    zel::CommandSection c;
    zel::ReadCommandSection(file, key.c_str(), c);
    CheckField(c.Type);
    zel::ModbusSection m;
    zel::ReadModbusSection(file, section.c_str(), m);
    const int count = zel::ClampRequestCount(zel::ReadRequestCount(file));
    Check(count >= 0 && count <= zel::kMaxRequests);

    std::vector<std::string> lines{section, key};
    for (int i = 0; i < 8 && p < data + size; ++i) lines.push_back(Line(p, data + size));
    CheckMemo(lines);

    // Paths: the input as application folder and as profile name, of any length.
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    char built[zel::kMaxPath];
    for (const auto& [app, name] : {std::pair<const char*, const char*>{text.c_str(), "fuzz.ini"},
                                    std::pair<const char*, const char*>{"app", text.c_str()},
                                    std::pair<const char*, const char*>{text.c_str(), text.c_str()}}) {
        const bool fits = zel::ProfilePath(app, name, built);
        const size_t full = std::strlen(app) + std::strlen(name) + 8;
        Check(fits == (full < static_cast<size_t>(zel::kMaxPath)));
        Check(fits ? std::strlen(built) == full : built[0] == '\0');
    }
    return 0;
}
