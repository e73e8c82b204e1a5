// Device profiles: the sections the codecs read, with their fields, widths
// and limits, and the path a profile lies at. Files are read with the rules
// of the Win32 private-profile functions (IniFile), on every platform, and
// kept in memory while unchanged (ProfileCache).
#pragma once
#include <cstddef>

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

// The same readings of a file already in memory. Inline, so that the tools
// read a profile exactly as the library does.
inline int ReadRequestCount(const IniFile& file) { return file.GetInt("request", "request_count", 0); }

inline void ReadRequestSection(const IniFile& file, const char* szSection, RequestSection& out) {
    const IniSection section = file.Section(szSection);
    out = RequestSection{};
    section.GetField("ver", out.ver);
    section.GetField("cid1", out.cid1);
    section.GetField("cid2", out.cid2);
    section.GetField("length", out.length);
    out.IsDataFlag = section.GetInt("IsDataFlag", 0);
    if (out.IsDataFlag == 1) section.GetField("DataFlag", out.DataFlag);
    out.cmdcount = section.GetInt("cmdcount", 0);
    section.GetField("cmdlist", out.cmdlist);
}

// The integer keys of a section and where each goes; a missing key reads 0.
template <typename Section>
struct IntKey {
    const char* szKey;
    int Section::*pField;
};

template <typename Section, std::size_t N>
void ReadIntKeys(const IniSection& section, const IntKey<Section> (&keys)[N], Section& out) {
    for (const IntKey<Section>& key : keys) out.*key.pField = section.GetInt(key.szKey, 0);
}

inline void ReadCommandSection(const IniFile& file, const char* szSection, CommandSection& out) {
    static constexpr IntKey<CommandSection> kKeys[] = {{"Index", &CommandSection::Index},
                                                       {"Len", &CommandSection::Len},
                                                       {"staBit", &CommandSection::staBit},
                                                       {"EndBit", &CommandSection::EndBit}};
    const IniSection section = file.Section(szSection);
    out = CommandSection{};
    ReadIntKeys(section, kKeys, out);
    section.GetField("Type", out.Type);
}

inline void ReadModbusSection(const IniFile& file, const char* szSection, ModbusSection& out) {
    static constexpr IntKey<ModbusSection> kKeys[] = {{"funccode", &ModbusSection::funccode},
                                                      {"startaddr", &ModbusSection::startaddr},
                                                      {"regnum", &ModbusSection::regnum},
                                                      {"returnregnum", &ModbusSection::returnregnum}};
    out = ModbusSection{};
    ReadIntKeys(file.Section(szSection), kKeys, out);
}

}  // namespace zel
