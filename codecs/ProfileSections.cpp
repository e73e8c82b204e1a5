/*
 * Turns an application folder and a profile name into a path, fetches that profile through the
 * cache and hands it to the header's readers, which take a file already in memory. The overloads
 * share their names and differ in arguments: the ones here take strings and call the ones that
 * take an IniFile. Nothing is kept here between calls.
 */
#include "codecs/ProfileSections.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "codecs/ProfileCache.h"
#include "platform/process.h"

namespace zel {

namespace {

// A missing file reads like an empty one: every key gives its default.
const IniFile& Contents(const std::shared_ptr<const IniFile>& file) { return file ? *file : IniFile::Empty(); }

// The path, or nullptr when it would not fit (which reads as a missing file).
const char* PathOf(const char* szAppPath, const char* szProfileName, char (&szPath)[kMaxPath]) {
    return ProfilePath(szAppPath, szProfileName, szPath) ? szPath : nullptr;
}

}  // namespace

bool ProfilePath(const char* szAppPath, const char* szProfileName, char* szPath) {
    if (!szPath) return false;
    // Emptied before the inputs are looked at, so a null input leaves an empty path too. szPath
    // must not overlap either input.
    szPath[0] = '\0';
    if (!szAppPath || !szProfileName) return false;
    static const char kFolder[] = "config";
    const size_t app = std::strlen(szAppPath);
    const size_t folder = sizeof(kFolder) - 1;
    // The folder and two separators take 8 characters, so app and name may have 251 together: 251
    // + 8 = 259 passes, 252 + 8 = 260 is refused.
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
    // file owns what Contents refers to, so it must stay in scope until the value is read.
    const auto file = CachedProfile(szPath);
    return Contents(file).GetInt(szSection, szKey, iDefault);
}

int ProfileGetString(const char* szPath, const char* szSection, const char* szKey, const char* szDefault,
                     char* szOut, int nSize) {
    const auto file = CachedProfile(szPath);
    return Contents(file).GetString(szSection, szKey, szDefault, szOut, nSize);
}

int ReadRequestCount(const char* szAppPath, const char* szProfileName) {
    char szPath[kMaxPath];
    const auto file = CachedProfile(PathOf(szAppPath, szProfileName, szPath));
    // The count is not clamped: 25 in the profile returns 25, and ClampRequestCount makes it 20
    // for the fixed tables.
    return ReadRequestCount(Contents(file));
}

Family ReadProtocol(const char* szAppPath, const char* szProfileName) {
    char szPath[kMaxPath];
    const auto file = CachedProfile(PathOf(szAppPath, szProfileName, szPath));
    return ReadProtocol(Contents(file));
}

void ReadRequestSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                        RequestSection& out) {
    char szPath[kMaxPath];
    const auto file = CachedProfile(PathOf(szAppPath, szProfileName, szPath));
    ReadRequestSection(Contents(file), szSection, out);
}

void ReadCommandSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                        CommandSection& out) {
    char szPath[kMaxPath];
    // Contents is not applied here, so a null path reaches CachedCommandSection as it is.
    CachedCommandSection(
        PathOf(szAppPath, szProfileName, szPath), szSection,
        [](const IniFile& file, const char* szName, CommandSection& command) {
            ReadCommandSection(file, szName, command);
        },
        out);
}

void ReadModbusSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                       ModbusSection& out) {
    char szPath[kMaxPath];
    const auto file = CachedProfile(PathOf(szAppPath, szProfileName, szPath));
    // Without a file all four fields end up 0.
    ReadModbusSection(Contents(file), szSection, out);
}

}  // namespace zel
