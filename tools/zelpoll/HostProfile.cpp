/*
 * Loads an INI file into memory and answers questions about it through the zel readers. Load()
 * comes first; before it, or after it has failed, File() stands for an empty file, so the queries
 * need no null check. The free functions at the end choose among the entries of ModbusRequests(),
 * and the pointer they return is good only while that vector is left unchanged.
 */
#include "tools/zelpoll/HostProfile.h"

#include <fstream>
#include <iterator>

#include "codecs/ProfileSections.h"
#include "codecs/Text.h"

namespace zelpoll {

namespace {

std::string RequestName(int number) { return "request" + std::to_string(number); }

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool SameNoCase(const std::string& a, const std::string& b) {
    // The sizes are compared first, since EqualsNoCase is given a.size() as the length for both
    // texts.
    return a.size() == b.size() && zel::EqualsNoCase(a.data(), b.data(), a.size());
}

bool HostProfile::Load(const std::string& path) {
    // Dropped first, so that a failed load does not leave an earlier file in place.
    m_file.reset();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    m_file.reset(new zel::IniFile(std::move(bytes)));
    return true;
}

bool HostProfile::HasSection(const std::string& section) const { return File().HasSection(section.c_str()); }

int HostProfile::RequestCount() const { return zel::ClampRequestCount(zel::ReadRequestCount(File())); }

zel::Family HostProfile::Protocol() const { return zel::ReadProtocol(File()); }

std::vector<std::string> HostProfile::Commands() const {
    std::vector<std::string> out;
    for (int r = 1; r <= RequestCount(); ++r) {
        zel::RequestSection section;
        zel::ReadRequestSection(File(), RequestName(r).c_str(), section);
        // The count is read from the file, so it is capped before it drives the loop.
        const int count = section.cmdcount > zel::kMaxCommands ? zel::kMaxCommands : section.cmdcount;
        for (int i = 0; i < count; ++i) {
            // Each name ends with a comma; a name without one is not a name.
            char field[sizeof section.cmdlist];
            zel::GetField(section.cmdlist, ',', i, field, sizeof field);
            const std::string name = Trim(field);
            // An empty field is skipped and does not end the list.
            if (name.empty()) continue;
            const std::string cmd = "cmd-" + name;
            // Requests may share commands; the first spelling stays, so UA and then ua give cmd-UA
            // once.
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
        zel::ModbusSection section;
        zel::ReadModbusSection(File(), RequestName(r).c_str(), section);
        out.push_back(ModbusRequest{r, section.funccode, section.startaddr, section.regnum});
    }
    return out;
}

const HostProfile::ModbusRequest* PickModbusRequest(const std::vector<HostProfile::ModbusRequest>& requests,
                                                    int funccode, int regAddr) {
    // Later matches replace earlier ones: with starts 0, 100 and 50 in this order, register 120
    // picks the one at 50.
    const HostProfile::ModbusRequest* picked = nullptr;
    for (const auto& r : requests)
        if (r.funccode == funccode && r.startaddr <= regAddr) picked = &r;
    return picked;
}

const HostProfile::ModbusRequest* CoveringModbusRequest(const std::vector<HostProfile::ModbusRequest>& requests,
                                                        int funccode, int first, int count) {
    // A block of 5 registers from 10 holds 10 to 14: first 12 with count 3 fits, with count 4 it
    // does not.
    const HostProfile::ModbusRequest* picked = nullptr;
    for (const auto& r : requests)
        if (r.funccode == funccode && r.startaddr <= first && first + count <= r.startaddr + r.regnum) picked = &r;
    return picked;
}

}  // namespace zelpoll
