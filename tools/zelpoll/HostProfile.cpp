#include "tools/zelpoll/HostProfile.h"

#include <fstream>
#include <sstream>

namespace zelpoll {

namespace {
constexpr int kMaxRequests = 20;
constexpr int kMaxCommands = 200;

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool HostProfile::Load(const std::string& path) {
    m_sections.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line;
    Section* current = nullptr;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';') continue;
        if (t[0] == '[') {
            const std::size_t close = t.find(']');
            const std::string name = Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            current = nullptr;
            for (Section& s : m_sections)
                if (SameNoCase(s.name, name)) current = &s;
            if (!current) {
                m_sections.push_back(Section{name, {}});
                current = &m_sections.back();
            }
            continue;
        }
        const std::size_t eq = t.find('=');
        if (!current || eq == std::string::npos) continue;
        current->entries.push_back(Entry{Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))});
    }
    return true;
}

const HostProfile::Section* HostProfile::Find(const std::string& section) const {
    for (const Section& s : m_sections)
        if (SameNoCase(s.name, section)) return &s;
    return nullptr;
}

bool HostProfile::HasSection(const std::string& section) const { return Find(section) != nullptr; }

std::string HostProfile::Text(const std::string& section, const std::string& key) const {
    if (const Section* s = Find(section))
        for (const Entry& e : s->entries)
            if (SameNoCase(e.key, key)) return e.value;
    return std::string();
}

int HostProfile::Int(const std::string& section, const std::string& key) const {
    const std::string text = Text(section, key);
    std::size_t i = 0;
    bool minus = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) minus = text[i++] == '-';
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000; ++i)
        value = value * 10 + (text[i] - '0');
    return static_cast<int>(minus ? -value : value);
}

int HostProfile::RequestCount() const {
    const int n = Int("request", "request_count");
    return n < 0 ? 0 : (n > kMaxRequests ? kMaxRequests : n);
}

std::vector<std::string> HostProfile::Commands() const {
    std::vector<std::string> out;
    for (int r = 1; r <= RequestCount(); ++r) {
        const std::string section = "request" + std::to_string(r);
        int count = Int(section, "cmdcount");
        if (count > kMaxCommands) count = kMaxCommands;
        // Each name ends with a comma; a name without one is not a name.
        std::stringstream list(Text(section, "cmdlist"));
        std::string name;
        for (int i = 0; i < count && std::getline(list, name, ','); ++i) {
            if (list.eof()) break;
            name = Trim(name);
            if (name.empty()) continue;
            const std::string cmd = "cmd-" + name;
            bool seen = false;
            for (const std::string& c : out) seen = seen || SameNoCase(c, cmd);
            if (!seen) out.push_back(cmd);
        }
    }
    return out;
}

std::vector<HostProfile::ModbusRequest> HostProfile::ModbusRequests() const {
    std::vector<ModbusRequest> out;
    for (int r = 1; r <= RequestCount(); ++r) {
        const std::string section = "request" + std::to_string(r);
        out.push_back(ModbusRequest{r, Int(section, "funccode"), Int(section, "startaddr"), Int(section, "regnum")});
    }
    return out;
}

const HostProfile::ModbusRequest* PickModbusRequest(const std::vector<HostProfile::ModbusRequest>& requests,
                                                    int funccode, int regAddr) {
    const HostProfile::ModbusRequest* picked = nullptr;
    for (const auto& r : requests)
        if (r.funccode == funccode && r.startaddr <= regAddr) picked = &r;
    return picked;
}

}  // namespace zelpoll
