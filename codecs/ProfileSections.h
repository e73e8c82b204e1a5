// Device profiles: the sections the codecs read, with their fields, widths
// and limits, and the path a profile lies at. Files are read with the rules
// of the Win32 private-profile functions (IniFile), on every platform, and
// kept in memory while unchanged (ProfileCache).
#pragma once
#include <cstddef>
#include <cstring>

#include "codecs/Dialects.h"
#include "codecs/IniFile.h"

namespace zel {

constexpr int kMaxPath = 260;
constexpr int kMaxRequests = 20;
constexpr int kMaxCommands = 200;
constexpr int kCmdListWidth = 199;

// "<app>\config\<profile>" with the platform's separator, into szPath of
// kMaxPath characters. False (and an empty path) when it would not fit,
// which readers treat as a missing file.
bool ProfilePath(const char* szAppPath, const char* szProfileName, char* szPath);

// GetPrivateProfileIntA / GetPrivateProfileStringA, on a file path.
int ProfileGetInt(const char* szPath, const char* szSection, const char* szKey, int iDefault);
// Copies at most nSize - 1 characters and a terminator; returns the count copied.
int ProfileGetString(const char* szPath, const char* szSection, const char* szKey, const char* szDefault,
                     char* szOut, int nSize);

// Text fields hold their width plus a terminator, zero-filled beyond the text.
struct RequestSection {
    char ver[3];
    char cid1[3];
    char cid2[3];
    char length[5];
    int IsDataFlag;
    char DataFlag[3];  // empty unless IsDataFlag is 1
    int cmdcount;
    char cmdlist[kCmdListWidth + 1];
};

struct CommandSection {
    int Index;
    int Len;
    int staBit;
    int EndBit;
    char Type[10];
};

struct ModbusSection {
    int funccode;
    int startaddr;
    int regnum;
    int returnregnum;
};

// The names the sections and keys of a profile are read by. The readers
// below and the profile check take them from here, so that a key the
// library reads is never reported as unknown.
constexpr char kRequestSection[] = "request";     // [request]; request sections are "request%d" from 1
constexpr char kCommandPrefix[] = "cmd-";          // a command section: the prefix and a cmdlist name
constexpr char kRequestCountKey[] = "request_count";
constexpr char kProtocolKey[] = "protocol";        // in [request]: kProfileProtocols
constexpr int kProtocolWidth = 15;
constexpr int kCmdNameWidth = 5;                   // the characters of a cmdlist name that count

// The integer keys of a section and where each goes; a missing key reads 0.
template <typename Section>
struct IntKey {
    const char* szKey;
    int Section::*pField;
};

// The text keys of a section: a field of nSize bytes (width nSize - 1) at
// nOffset of the section's structure.
struct TextKey {
    const char* szKey;
    std::size_t nOffset;
    std::size_t nSize;
};

#define ZEL_TEXT_KEY(Section, field) \
    TextKey { #field, offsetof(Section, field), sizeof(Section::field) }

// YD/T 1363.3 request and set sections. DataFlag counts only with IsDataFlag 1.
constexpr IntKey<RequestSection> kRequestIntKeys[] = {{"IsDataFlag", &RequestSection::IsDataFlag},
                                                      {"cmdcount", &RequestSection::cmdcount}};
constexpr TextKey kRequestTextKeys[] = {ZEL_TEXT_KEY(RequestSection, ver),    ZEL_TEXT_KEY(RequestSection, cid1),
                                        ZEL_TEXT_KEY(RequestSection, cid2),   ZEL_TEXT_KEY(RequestSection, length),
                                        ZEL_TEXT_KEY(RequestSection, DataFlag), ZEL_TEXT_KEY(RequestSection, cmdlist)};
// YD/T 1363.3 command sections.
constexpr IntKey<CommandSection> kCommandIntKeys[] = {{"Index", &CommandSection::Index},
                                                      {"Len", &CommandSection::Len},
                                                      {"staBit", &CommandSection::staBit},
                                                      {"EndBit", &CommandSection::EndBit}};
constexpr TextKey kCommandTextKeys[] = {ZEL_TEXT_KEY(CommandSection, Type)};
// Modbus request sections (returnregnum: the ASCII codec keeps it).
constexpr IntKey<ModbusSection> kModbusIntKeys[] = {{"funccode", &ModbusSection::funccode},
                                                    {"startaddr", &ModbusSection::startaddr},
                                                    {"regnum", &ModbusSection::regnum},
                                                    {"returnregnum", &ModbusSection::returnregnum}};

#undef ZEL_TEXT_KEY

// request_count as the fixed tables can hold it: 0 to kMaxRequests.
constexpr int ClampRequestCount(int n) { return n < 0 ? 0 : (n > kMaxRequests ? kMaxRequests : n); }

// Each forms the path afresh; one version of the file serves all keys of a call.
int ReadRequestCount(const char* szAppPath, const char* szProfileName);
void ReadRequestSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                        RequestSection& out);
void ReadCommandSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                        CommandSection& out);
void ReadModbusSection(const char* szAppPath, const char* szProfileName, const char* szSection,
                       ModbusSection& out);

// The family the protocol key of [request] names; None without one.
Family ReadProtocol(const char* szAppPath, const char* szProfileName);

// The same readings of a file already in memory. Inline, so that the tools
// read a profile exactly as the library does.
inline int ReadRequestCount(const IniFile& file) { return file.GetInt(kRequestSection, kRequestCountKey, 0); }

inline Family ReadProtocol(const IniFile& file) {
    char szProtocol[kProtocolWidth + 1];
    file.GetString(kRequestSection, kProtocolKey, "", szProtocol, sizeof(szProtocol));
    return FamilyOfProtocol(szProtocol);
}

template <typename Section, std::size_t N>
void ReadIntKeys(const IniSection& section, const IntKey<Section> (&keys)[N], Section& out) {
    for (const IntKey<Section>& key : keys) out.*key.pField = section.GetInt(key.szKey, 0);
}

// Each field holds its text, then zero bytes to its end.
template <typename Section, std::size_t N>
void ReadTextKeys(const IniSection& section, const TextKey (&keys)[N], Section& out) {
    for (const TextKey& key : keys) {
        char* szField = reinterpret_cast<char*>(&out) + key.nOffset;
        std::memset(szField, 0, key.nSize);
        section.GetString(key.szKey, "", szField, static_cast<int>(key.nSize));
    }
}

inline void ReadRequestSection(const IniFile& file, const char* szSection, RequestSection& out) {
    const IniSection section = file.Section(szSection);
    out = RequestSection{};
    ReadIntKeys(section, kRequestIntKeys, out);
    ReadTextKeys(section, kRequestTextKeys, out);
    if (out.IsDataFlag != 1) std::memset(out.DataFlag, 0, sizeof(out.DataFlag));
}

inline void ReadCommandSection(const IniFile& file, const char* szSection, CommandSection& out) {
    const IniSection section = file.Section(szSection);
    out = CommandSection{};
    ReadIntKeys(section, kCommandIntKeys, out);
    ReadTextKeys(section, kCommandTextKeys, out);
}

inline void ReadModbusSection(const IniFile& file, const char* szSection, ModbusSection& out) {
    out = ModbusSection{};
    ReadIntKeys(file.Section(szSection), kModbusIntKeys, out);
}

}  // namespace zel
