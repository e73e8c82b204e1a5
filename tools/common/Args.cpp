/*
 * Splits a command line into option names and values for a caller that loops on Next() and asks
 * for a value where the option takes one. Next() settles the current argument; Value(), Number()
 * and Rest() may move the same index on, so an argument taken as a value is not seen again as an
 * option.
 */
#include "tools/common/Args.h"

#include <cstdlib>

namespace zeltool {

bool ParseNumber(const std::string& text, long min, long max, long& out) {
    // Ten digits can still exceed a 32-bit long; strtol then returns LONG_MAX, which passes only
    // if max is that large.
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::strtol(text.c_str(), nullptr, 10);
    return out >= min && out <= max;
}

bool ArgReader::Next() {
    if (m_i + 1 >= m_argc) {
        m_i = m_argc;
        return false;
    }
    ++m_i;
    m_raw = m_argv[m_i];
    m_name = m_raw;
    m_inline.clear();
    m_hasInline = false;
    const std::size_t eq = m_name.find('=');
    if (m_name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        m_inline = m_name.substr(eq + 1);
        m_name = m_name.substr(0, eq);
        m_hasInline = true;
    }
    return true;
}

bool ArgReader::Value(std::string& out) {
    if (m_hasInline) {
        out = m_inline;
        return true;
    }
    if (m_i + 1 >= m_argc) return false;
    out = m_argv[++m_i];
    return true;
}

bool ArgReader::Number(long min, long max, long& out, std::string& why) {
    std::string text;
    if (!Value(text)) {
        why = m_name + " needs a value";
        return false;
    }
    if (!ParseNumber(text, min, max, out)) {
        why = "bad value '" + text + "' for " + m_name + " (" + std::to_string(min) + " to " + std::to_string(max) +
              ")";
        return false;
    }
    return true;
}

std::vector<std::string> ArgReader::Rest() {
    std::vector<std::string> rest;
    while (m_i + 1 < m_argc) rest.push_back(m_argv[++m_i]);
    return rest;
}

}  // namespace zeltool
