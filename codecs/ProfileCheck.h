// A profile checked as a field engineer needs it: what the library would
// read differently from what the file seems to say (unknown sections and
// keys, values out of range, repeated names, command lists that lose a name
// or point nowhere). Text in, report out: the file is read with IniFile's
// rules, and the known sections and keys are ProfileSections' own tables.
#pragma once
#include <string>
#include <vector>

#include "codecs/IniFile.h"

namespace zel {

struct ProfileProblem {
    int iLine;  // counted from 1; 0 for the file as a whole
    std::string text;
};

// The problems of a profile read for device type iDeviceType (1 Modbus RTU,
// 2 Modbus ASCII, 3 the family of the protocol key or else of the name), in
// line order; none for a clean profile.
std::vector<ProfileProblem> CheckProfile(const IniFile& file, const char* szProfileName, int iDeviceType);

// One line a problem, "line 7: ..." (no prefix for the file as a whole),
// each ended by a line feed; empty for none.
std::string ProfileReport(const std::vector<ProfileProblem>& problems);

}  // namespace zel
