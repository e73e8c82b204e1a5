/*
 * Turns INI text into sections with their entries in one pass, line by line. Each line is trimmed,
 * cut at an inline comment and then read as a header or as a key that joins the latest section.
 * The first malformed line ends the parse, leaving the sections read so far in out.
 */
#include "tools/zelsim/Ini.h"

#include <cctype>

namespace zelsim {

namespace {
std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Starts at 1 because the mark counts only after a blank: "a=b;c" stays whole, "a=b ;c" becomes
// "a=b ".
std::string StripComment(const std::string& line) {
    for (std::size_t i = 1; i < line.size(); ++i)
        if ((line[i] == ';' || line[i] == '#') && std::isspace(static_cast<unsigned char>(line[i - 1])))
            return line.substr(0, i);
    return line;
}

std::string Squeeze(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return Trim(out);
}
}  // namespace

bool ParseIni(const std::string& text, std::vector<IniSection>& out, std::string& error) {
    out.clear();
    std::size_t pos = 0;
    int lineNo = 0;
    // With <=, text ending in a newline gives one last empty line, which is skipped.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // A UTF-8 byte order mark would otherwise hide a '[' or comment mark at the start.
        if (lineNo == 1 && line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        // Also drops the '\r' of CRLF endings.
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        line = Trim(StripComment(line));
        if (line[0] == '[') {
            if (line.back() != ']') {
                error = "line " + std::to_string(lineNo) + ": section header without ']'";
                return false;
            }
            IniSection section;
            section.name = Lower(Squeeze(line.substr(1, line.size() - 2)));
            section.line = lineNo;
            // Repeated section names stay separate, in file order.
            out.push_back(section);
            continue;
        }
        // The first '=' splits: "a=b=c" gives key "a", value "b=c".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) {
            error = "line " + std::to_string(lineNo) + ": expected key = value or [section], got '" + line + "'";
            return false;
        }
        if (out.empty()) {
            error = "line " + std::to_string(lineNo) + ": key outside a section";
            return false;
        }
        out.back().entries.push_back({Lower(Trim(line.substr(0, eq))), Trim(line.substr(eq + 1)), lineNo});
    }
    return true;
}

}  // namespace zelsim
