// The profile reader on arbitrary files and names: the input becomes the
// profile file, and its first two lines also serve as section and key names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "FuzzHarness.h"
#include "codecs/ProfileSections.h"

namespace {

namespace fs = std::filesystem;

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

struct Folder {
    std::string app;
    std::string file;
    Folder() {
        const fs::path root = zelfuzz::NewTempFolder("zel-fuzz-profile");
        fs::create_directories(root / "config");
        app = root.string();
        file = (root / "config" / "fuzz.ini").string();
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(app, ec);
    }
};

// A text read must be a C string of the count it reports, within the buffer,
// with nothing written past its terminator.
void ReadText(const char* path, const char* section, const char* key, int size) {
    char out[260];
    std::memset(out, 0x5A, sizeof(out));
    const int n = zel::ProfileGetString(path, section, key, "dflt", out, size);
    Check(n >= 0 && n < size);
    Check(out[n] == '\0' && std::strlen(out) == static_cast<size_t>(n));
    static const std::string untouched(sizeof(out), 0x5A);
    Check(std::memcmp(out + n + 1, untouched.data(), sizeof(out) - n - 1) == 0);
}

// An integer falls back to its default exactly when its text reads empty.
void ReadInt(const char* path, const char* section, const char* key) {
    char text[30];
    const bool empty = zel::ProfileGetString(path, section, key, "", text, sizeof(text)) == 0;
    const int a = zel::ProfileGetInt(path, section, key, 12345);
    const int b = zel::ProfileGetInt(path, section, key, -12345);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    if (FILE* f = std::fopen(folder.file.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const char* path = folder.file.c_str();

    const uint8_t* p = data;
    const std::string section = Line(p, data + size);
    const std::string key = Line(p, data + size);
    // Every read parses the file afresh (it was just written), so keep them few.
    const std::pair<const char*, const char*> names[] = {
        {section.c_str(), key.c_str()}, {section.c_str(), "ver"}, {"request1", key.c_str()}, {" S ", ""}};
    for (const auto& [s, k] : names) {
        for (int n : {1, 3, 200}) ReadText(path, s, k, n);
        ReadInt(path, s, k);
    }

    zel::RequestSection r;
    zel::ReadRequestSection(folder.app.c_str(), "fuzz.ini", section.c_str(), r);
    CheckField(r.ver);
    CheckField(r.cid1);
    CheckField(r.cid2);
    CheckField(r.length);
    CheckField(r.DataFlag);
    CheckField(r.cmdlist);
    if (r.IsDataFlag != 1) Check(r.DataFlag[0] == '\0');
    zel::CommandSection c;
    zel::ReadCommandSection(folder.app.c_str(), "fuzz.ini", key.c_str(), c);
    CheckField(c.Type);
    zel::ModbusSection m;
    zel::ReadModbusSection(folder.app.c_str(), "fuzz.ini", section.c_str(), m);
    (void)zel::ClampRequestCount(zel::ReadRequestCount(folder.app.c_str(), "fuzz.ini"));

    // Paths: the input as application folder and as profile name, of any length.
    // Without separators, so that no name leads out of the temporary folder.
    std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    for (char& ch : text) {
        if (ch == '/' || ch == '\\') ch = '_';
    }
    char built[zel::kMaxPath];
    for (const auto& [app, name] : {std::pair<const char*, const char*>{text.c_str(), "fuzz.ini"},
                                    std::pair<const char*, const char*>{folder.app.c_str(), text.c_str()},
                                    std::pair<const char*, const char*>{text.c_str(), text.c_str()}}) {
        const bool fits = zel::ProfilePath(app, name, built);
        const size_t full = std::strlen(app) + std::strlen(name) + 8;
        Check(fits == (full < static_cast<size_t>(zel::kMaxPath)));
        Check(fits ? std::strlen(built) == full : built[0] == '\0');
        zel::ReadModbusSection(app, name, "request1", m);
    }
    return 0;
}
