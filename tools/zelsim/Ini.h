// A small INI reader for devices files: [section] lines, key = value lines,
// ';' or '#' comments (whole lines, or after a blank inside a line).
#pragma once
#include <string>
#include <vector>

namespace zelsim {

struct IniEntry {
    std::string key;    // lower case
    std::string value;  // blanks around it removed
    int line = 0;
};

struct IniSection {
    std::string name;  // lower case, inner blanks squeezed to one
    int line = 0;
    std::vector<IniEntry> entries;
};

// False with "line N: why" in error for a line that is neither.
bool ParseIni(const std::string& text, std::vector<IniSection>& out, std::string& error);

}  // namespace zelsim
