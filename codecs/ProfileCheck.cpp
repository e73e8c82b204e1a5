/*
 * Checks a parsed profile file for mistakes and returns them as line-numbered messages; it changes
 * nothing in the file. A run first settles the protocol family, then the clamped request count,
 * the command names that polled requests list, and the section names a typo may have been meant
 * as. Only then does it walk the file part by part and hand each section to the check that suits
 * its name and family, since those checks read the shared results. They append to one problem
 * list, which is sorted by line at the end. Key names come from the section tables, and near
 * misses by edit distance get a suggestion.
 */
#include "codecs/ProfileCheck.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "codecs/DZValue.h"
#include "codecs/Dialects.h"
#include "codecs/ProfileSections.h"
#include "codecs/Text.h"

namespace zel {

namespace {

constexpr int kStoredFrameChars = 500;  // a YD/T reply as filed
// Sets three limits at once: where Distance stops early, which length differences Nearest skips,
// and the worst match it can accept.
constexpr int kMaxNameDistance = 2;     // a typo this close gets a suggestion

// The attribute makes GCC and Clang check the arguments against the format. It stands on a
// declaration of its own because GCC does not take it after the declarator of a function
// definition.
std::string Format(const char* szFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string Format(const char* szFormat, ...) {
    // vsnprintf cuts longer text at 511 characters and still ends it with a zero, so a message
    // quoting a very long value loses its tail.
    char szText[512];
    va_list args;
    va_start(args, szFormat);
    std::vsnprintf(szText, sizeof(szText), szFormat, args);
    va_end(args);
    return szText;
}

// Sizes are compared first, so neither view needs a terminating zero and a mere prefix never
// matches.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && EqualsNoCase(a.data(), b.data(), a.size());
}

// Edits (insert, delete, replace) from a to b, letters taken without case;
// any count above kMaxNameDistance may read as kMaxNameDistance + 1.
int Distance(std::string_view a, std::string_view b) {
    // One row of the edit table is enough: before pass i, row[j] is the distance from the first i
    // - 1 letters of a to the first j letters of b. The start row is the cost of inserting j
    // letters into nothing.
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the upper left cell, which the next line overwrites; the inner loop passes it on
        // through above.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        int nRowMin = row[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            const bool same = FoldAscii(static_cast<unsigned char>(a[i - 1])) ==
                              FoldAscii(static_cast<unsigned char>(b[j - 1]));
            // The three ways to reach a cell: keep or replace a letter (diagonal), delete one from
            // a (above), insert one from b (left). For "regnun" against "regnum" only the last
            // letter costs, so the result is 1.
            int n = diagonal + (same ? 0 : 1);
            if (above + 1 < n) n = above + 1;
            if (row[j - 1] + 1 < n) n = row[j - 1] + 1;
            row[j] = n;
            if (n < nRowMin) nRowMin = n;
            diagonal = above;
        }
        // No later row gets below this one's least.
        if (nRowMin > kMaxNameDistance) return kMaxNameDistance + 1;
    }
    return row[b.size()];
}

// The closest of the candidates, when it is close enough to be a typo of it.
std::string Nearest(std::string_view name, const std::vector<std::string>& candidates) {
    std::string best;
    int bestDistance = kMaxNameDistance + 1;
    for (const std::string& candidate : candidates) {
        const size_t nLonger = std::max(name.size(), candidate.size());
        // Each letter of length difference costs at least one edit, so such a candidate can't come
        // within the limit and the table is spared.
        if (nLonger - std::min(name.size(), candidate.size()) > static_cast<size_t>(kMaxNameDistance)) continue;
        const int d = Distance(name, candidate);
        // The second test keeps short names from matching nearly anything: a 3-letter candidate
        // allows 1 edit (2 < 3) but not 2 (4 < 3 fails), and 2 edits need at least 5 letters. The
        // strict first test leaves a tie with the earlier candidate. An exact match has distance 0
        // and is returned too, which Run relies on.
        if (d < bestDistance && d * 2 < static_cast<int>(candidate.size())) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

// Gives an empty string when nothing is near, so callers can append the result to a message
// without a test.
std::string Suggestion(std::string_view name, const std::vector<std::string>& candidates, const char* szOpen = "",
                       const char* szClose = "") {
    const std::string near = Nearest(name, candidates);
    return near.empty() ? std::string() : Format("; did you mean %s%s%s?", szOpen, near.c_str(), szClose);
}

// The number of request section "request<N>": N from 1 with no leading
// zero, or 0 for another name.
int RequestNumber(std::string_view name) {
    const size_t prefix = sizeof(kRequestSection) - 1;
    // Allows one to three digits after the prefix, so n stays at 999 or below and can't overflow.
    // The length test also comes before any look at name[prefix].
    if (name.size() <= prefix || name.size() > prefix + 3 || !EqualsNoCase(name.data(), kRequestSection, prefix))
        return 0;
    // Refusing a leading zero leaves one spelling per number: "request7" gives 7, "request07"
    // gives 0.
    if (name[prefix] == '0') return 0;
    int n = 0;
    for (size_t i = prefix; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + (name[i] - '0');
    }
    return n;
}

// Makes a hash key under which two names that differ only in ASCII case fall together.
std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
    return folded;
}

std::string RequestName(int n) { return Format("%s%d", kRequestSection, n); }

// The text the reader accepts whole as a number: blanks, one sign, a 0x,
// 0o or 0b prefix, and digits of that base to the end.
bool IsPlainNumber(const std::string& text) {
    // Anything up to the space character counts as a blank, control characters included, but only
    // in front: a trailing blank makes the text no plain number.
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    int base = 10;
    // Only lower-case prefixes count. With "0X1F" the base stays 10, and the X then fails as a
    // digit.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'o' || text[i + 1] == 'b')) {
        base = text[i + 1] == 'x' ? 16 : text[i + 1] == 'o' ? 8 : 2;
        i += 2;
    }
    const size_t first = i;
    for (; i < text.size(); ++i) {
        const int digit = HexValue(static_cast<unsigned char>(text[i]));
        // Digits are read as hexadecimal first and then held against the base, so "1a" fails in
        // base 10 (10 >= 10) while "0x1a" passes.
        if (digit < 0 || digit >= base) return false;
    }
    // At least one digit is needed: an empty text, a lone sign or a bare "0x" is refused.
    return i > first;
}

// The length must match exactly; upper and lower case digits are both a matter for IsHexDigit.
bool IsHexText(const std::string& text, size_t nLen) {
    if (text.size() != nLen) return false;
    for (char c : text)
        if (!IsHexDigit(static_cast<unsigned char>(c))) return false;
    return true;
}

const char* FamilyName(Family family) { return InfoOf(family).szName; }

// One section, or one part of the file, as the check sees it.
struct Part {
    // The position in the file, used to walk the raw key lines. The values come from the section
    // member instead, which is looked up by name, so a Part is only checked when it is the first
    // of its name.
    size_t iPart;
    std::string name;
    int iLine;
    IniSection section;
};

// Holds the file by reference, so the file must outlive it. One object serves one Run, which fills
// the members in a fixed order and gives the problem list away at the end.
class Checker {
public:
    Checker(const IniFile& file, const char* szProfileName, int iDeviceType)
        : m_file(file), m_szProfileName(szProfileName ? szProfileName : ""), m_iDeviceType(iDeviceType) {}

    std::vector<ProfileProblem> Run();

private:
    void Add(int iLine, std::string text) { m_problems.push_back(ProfileProblem{iLine, std::move(text)}); }

    // The line of the first key line of that name in the part, or the
    // section's own line when there is none.
    int LineOf(const Part& part, const char* szKey, bool* pbPresent = nullptr) const;
    // The value as read (the first line of the name); false when missing.
    bool Value(const Part& part, const char* szKey, std::string& out) const;
    // An integer key: false when missing; a text that the reader takes
    // only in part is a problem.
    bool Int(const Part& part, const char* szKey, int& out);
    void IntInRange(const Part& part, const char* szKey, int iMin, int iMax, bool bRequired, int* pOut = nullptr);

    // Unknown, repeated and value-less key lines of a section.
    void Keys(const Part& part, const std::vector<std::string>& known);

    void RequestHead(const Part& part);
    void ModbusRequest(const Part& part);
    void YdtRequest(const Part& part, bool bSet);
    void YdtCommand(const Part& part);
    void Unknown(const Part& part);

    std::vector<std::string> ModbusKeys() const;
    std::vector<std::string> YdtRequestKeys() const;
    std::vector<std::string> YdtCommandKeys() const;
    std::vector<std::string> HeadKeys() const { return {kRequestCountKey, kProtocolKey}; }
    std::vector<std::string> SectionNames() const;
    std::vector<std::string> m_sectionNames;  // SectionNames(), once the cmdlists are read

    const IniFile& m_file;
    std::string m_szProfileName;
    int m_iDeviceType;
    // Stays None until Run has settled it, and also afterwards when neither the profile name nor
    // the protocol key selects a family.
    Family m_family = Family::None;
    int m_nPolled = 0;
    std::vector<std::string> m_listed;  // the cmdlist names of the polled requests, as looked up
    std::vector<ProfileProblem> m_problems;
};

int Checker::LineOf(const Part& part, const char* szKey, bool* pbPresent) const {
    for (size_t k = 0; k < m_file.KeyCount(part.iPart); ++k) {
        const IniFile::Line line = m_file.KeyLine(part.iPart, k);
        if (SameName(line.name, szKey)) {
            // A line with the name but no value still gives its line number, while the key counts
            // as missing.
            if (pbPresent) *pbPresent = line.bHasValue;
            return line.iLine;
        }
    }
    if (pbPresent) *pbPresent = false;
    return part.iLine;
}

bool Checker::Value(const Part& part, const char* szKey, std::string& out) const {
    bool bPresent = false;
    // Presence is taken from the key line and not from the text, so "key=" with nothing after it
    // is present with an empty value.
    LineOf(part, szKey, &bPresent);
    char szText[1024];
    part.section.GetString(szKey, "", szText, sizeof(szText));
    out = szText;
    return bPresent;
}

bool Checker::Int(const Part& part, const char* szKey, int& out) {
    std::string text;
    if (!Value(part, szKey, text)) return false;
    // Written only when the key is present, so callers set out beforehand. The value is the one
    // the section reader yields, which lets the message show what a text such as "12 ;note" really
    // turns into.
    out = part.section.GetInt(szKey, 0);
    if (!IsPlainNumber(text)) {
        Add(LineOf(part, szKey), Format("%s=%s in [%s] reads as %d: only a leading number counts (comments stand on "
                                        "lines of their own)",
                                        szKey, text.c_str(), part.name.c_str(), out));
    }
    return true;
}

// Reports a missing key only when it is required. Text after the number and a value out of range
// are separate problems, so one line can draw both.
void Checker::IntInRange(const Part& part, const char* szKey, int iMin, int iMax, bool bRequired, int* pOut) {
    int value = 0;
    const bool bPresent = Int(part, szKey, value);
    // Written even when the key is missing, as 0, so the caller's own starting value does not
    // survive the call.
    if (pOut) *pOut = value;
    if (!bPresent) {
        if (bRequired) Add(part.iLine, Format("[%s] has no %s", part.name.c_str(), szKey));
        return;
    }
    if (value < iMin || value > iMax)
        Add(LineOf(part, szKey),
            Format("%s %d in [%s] is out of range %d to %d", szKey, value, part.name.c_str(), iMin, iMax));
}

void Checker::Keys(const Part& part, const std::vector<std::string>& known) {
    // Only known keys with a value get in here, so an unknown key that stands twice is reported as
    // unknown twice and never as a repeat.
    std::unordered_map<std::string, int> firstLines;  // by the folded name
    for (size_t k = 0; k < m_file.KeyCount(part.iPart); ++k) {
        const IniFile::Line line = m_file.KeyLine(part.iPart, k);
        const std::string name(line.name);
        if (!name.empty() && name[0] == ';') continue;  // a comment
        if (!line.bHasValue) {
            Add(line.iLine, Format("'%s' in [%s] is no key=value line (comments start with ';')", name.c_str(),
                                   part.name.c_str()));
            continue;
        }
        const bool bKnown =
            std::any_of(known.begin(), known.end(), [&](const std::string& key) { return SameName(name, key); });
        if (!bKnown) {
            Add(line.iLine, Format("unknown key %s in [%s]%s", name.c_str(), part.name.c_str(),
                                   Suggestion(name, known).c_str()));
            continue;
        }
        // emplace leaves an existing entry alone, so a third line of the same name still refers to
        // the first one.
        const auto first = firstLines.emplace(Folded(name), line.iLine);
        if (!first.second)
            Add(line.iLine, Format("key %s repeats line %d in [%s]: the first value counts", name.c_str(),
                                   first.first->second, part.name.c_str()));
    }
}

// The array is taken by reference so that its length is deduced; any table whose rows have a szKey
// will do. A key added to such a table is thereby accepted by the check too.
template <typename Row, size_t N>
void AppendNames(std::vector<std::string>& names, const Row (&rows)[N]) {
    for (const Row& row : rows) names.emplace_back(row.szKey);
}

std::vector<std::string> Checker::ModbusKeys() const {
    std::vector<std::string> names;
    AppendNames(names, kModbusIntKeys);
    return names;
}

std::vector<std::string> Checker::YdtRequestKeys() const {
    std::vector<std::string> names;
    AppendNames(names, kRequestTextKeys);
    AppendNames(names, kRequestIntKeys);
    return names;
}

std::vector<std::string> Checker::YdtCommandKeys() const {
    std::vector<std::string> names;
    AppendNames(names, kCommandIntKeys);
    AppendNames(names, kCommandTextKeys);
    return names;
}

// The sections a name might have been meant as.
std::vector<std::string> Checker::SectionNames() const {
    std::vector<std::string> names{kRequestSection};
    // Offers the first numbered request even when nothing is polled, so a misspelt one still finds
    // its suggestion. These names are added for every family, which Unknown makes use of.
    for (int n = 1; n <= std::max(m_nPolled, 1); ++n) names.push_back(RequestName(n));
    if (m_family == Family::Ydt)
        for (const std::string& name : m_listed) names.push_back(kCommandPrefix + name);
    return names;
}

void Checker::RequestHead(const Part& part) {
    Keys(part, HeadKeys());
    // Dcon and an unsettled family do without a request count, so its absence or a 0 is no problem
    // for them.
    const bool bPolls = m_family != Family::Dcon && m_family != Family::None;
    int nCount = 0;
    // nCount is the number as written and m_nPolled the clamped one; the range test needs the
    // first, the loop over sections the second.
    const bool bCount = Int(part, kRequestCountKey, nCount);
    const int iCountLine = LineOf(part, kRequestCountKey);
    if (bPolls && !bCount) {
        Add(part.iLine, Format("[%s] has no %s: nothing is polled", kRequestSection, kRequestCountKey));
    } else if (nCount < 0 || nCount > kMaxRequests) {
        Add(iCountLine, Format("%s %d is out of range 0 to %d", kRequestCountKey, nCount, kMaxRequests));
    } else if (bPolls && nCount == 0) {
        Add(iCountLine, Format("%s is 0: nothing is polled", kRequestCountKey));
    }
    // A count above the limit has already been reported; going on would add a message for each
    // absent section up to the clamped count.
    if (bPolls && nCount <= kMaxRequests) {
        for (int n = 1; n <= m_nPolled; ++n) {
            if (!m_file.HasSection(RequestName(n).c_str()))
                Add(iCountLine, Format("%s %d, but there is no [%s]", kRequestCountKey, nCount, RequestName(n).c_str()));
        }
    }

    std::string protocol;
    if (!Value(part, kProtocolKey, protocol)) return;
    const int iLine = LineOf(part, kProtocolKey);
    const Family named = FamilyOfProtocol(protocol.c_str());
    // An unknown protocol name gets the list of known ones. A known one is still a problem when
    // the device type is not the profile type, because Run then takes the family from the type
    // alone.
    if (named == Family::None) {
        std::string known;
        std::vector<std::string> candidates;
        for (const ProtocolDialect& row : kProfileProtocols) {
            known += known.empty() ? row.szProtocol : std::string(", ") + row.szProtocol;
            candidates.emplace_back(row.szProtocol);
        }
        Add(iLine, Format("%s %s is none of %s%s", kProtocolKey, protocol.c_str(), known.c_str(),
                          Suggestion(protocol, candidates).c_str()));
    } else if (m_iDeviceType != kProfileDeviceType) {
        Add(iLine, Format("%s %s is not read for device type %d, which is %s", kProtocolKey, protocol.c_str(),
                          m_iDeviceType, FamilyName(m_family)));
    }
}

void Checker::ModbusRequest(const Part& part) {
    Keys(part, ModbusKeys());
    int iFunc = 0;
    int iStart = 0;
    int nCount = 0;
    IntInRange(part, "funccode", 1, 4, true, &iFunc);
    IntInRange(part, "startaddr", 0, 65535, false, &iStart);
    // One reply carries at most 125 registers or 2000 coils.
    const int nMax = iFunc == 1 || iFunc == 2 ? 2000 : 125;
    IntInRange(part, "regnum", 1, nMax, true, &nCount);
    // The last register read is iStart + nCount - 1. Start 65535 with 1 register gives 65536 and
    // passes, with 2 it gives 65537 and is reported.
    if (iStart >= 0 && iStart <= 65535 && nCount > 0 && iStart + nCount > 65536)
        Add(LineOf(part, "regnum"), Format("[%s] reads past register 65535", part.name.c_str()));
    IntInRange(part, "returnregnum", 0, 65535, false);
}

// Serves polled requests and, with bSet, set sections. Both share the header keys and the length
// field; the data flag and the command list are checked for polled requests only.
void Checker::YdtRequest(const Part& part, bool bSet) {
    Keys(part, YdtRequestKeys());
    const char* szName = part.name.c_str();
    for (const char* szKey : {"ver", "cid1", "cid2"}) {
        std::string text;
        if (!Value(part, szKey, text)) {
            Add(part.iLine, Format("[%s] has no %s", szName, szKey));
        } else if (!IsHexText(text, 2)) {
            Add(LineOf(part, szKey), Format("%s %s in [%s] is not two hexadecimal digits", szKey, text.c_str(), szName));
        }
    }
    int iDataFlag = 0;
    if (!bSet) IntInRange(part, "IsDataFlag", 0, 1, false, &iDataFlag);
    // A set carries the host's two INFO characters; a request DataFlag's.
    const int nInfo = bSet || iDataFlag == 1 ? 2 : 0;
    std::string length;
    if (!Value(part, "length", length)) {
        Add(part.iLine, Format("[%s] has no length", szName));
    } else if (!IsHexText(length, 4)) {
        Add(LineOf(part, "length"), Format("length %s in [%s] is not four hexadecimal digits", length.c_str(), szName));
    } else {
        const int nSum = HexValue(length[1]) + HexValue(length[2]) + HexValue(length[3]);
        const int nLenId = (HexValue(length[1]) << 8) | (HexValue(length[2]) << 4) | HexValue(length[3]);
        // The first digit is a checksum: it brings the sum of the other three to a multiple of 16.
        // For two INFO characters the sum is 2 and 16 - 2 = 14, hence "E002"; for none, 16 - 0 is
        // folded back to 0 by the outer remainder, hence "0000".
        const int iCheck = (16 - nSum % 16) % 16;
        if (HexValue(length[0]) != iCheck || nLenId != nInfo)
            Add(LineOf(part, "length"), Format("length %s in [%s] does not announce %d INFO characters (%s)",
                                               length.c_str(), szName, nInfo, nInfo == 2 ? "E002" : "0000"));
    }
    if (bSet) return;

    std::string dataFlag;
    const bool bDataFlag = Value(part, "DataFlag", dataFlag);
    // The flag value matters only while IsDataFlag is 1: then it must be there and be one byte in
    // hexadecimal. Otherwise its mere presence is reported, since it would have no effect.
    if (iDataFlag == 1 && !bDataFlag) {
        Add(part.iLine, Format("[%s] has no DataFlag: IsDataFlag 1 sends two zero bytes", szName));
    } else if (iDataFlag == 1 && !IsHexText(dataFlag, 2)) {
        Add(LineOf(part, "DataFlag"), Format("DataFlag %s in [%s] is not two hexadecimal digits", dataFlag.c_str(), szName));
    } else if (iDataFlag != 1 && bDataFlag) {
        Add(LineOf(part, "DataFlag"), Format("DataFlag in [%s] is not sent: IsDataFlag is not 1", szName));
    }

    int nCmdCount = 0;
    IntInRange(part, "cmdcount", 0, kMaxCommands, false, &nCmdCount);
    std::string list;
    Value(part, "cmdlist", list);
    const int iListLine = LineOf(part, "cmdlist");
    if (list.size() > static_cast<size_t>(kCmdListWidth))
        Add(iListLine, Format("cmdlist of [%s] is longer than %d characters: the rest is not read", szName, kCmdListWidth));
    // A name counts only when a comma ends it: "a,b," holds a and b, while "a,b" holds a alone and
    // b is reported as lost. With no comma at all the whole list is lost.
    if (!list.empty() && list.back() != ',') {
        const size_t comma = list.rfind(',');
        const std::string lost = comma == std::string::npos ? list : list.substr(comma + 1);
        Add(iListLine, Format("cmdlist of [%s] does not end with a comma: its last name %s is lost", szName,
                              lost.c_str()));
    }
    std::vector<std::string> names;
    // Splits by the same rule, so text after the last comma is left out, an empty list gives no
    // names, and two commas in a row give an empty name.
    for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1)
        names.push_back(list.substr(at, comma - at));
    if (nCmdCount >= 0 && static_cast<size_t>(nCmdCount) != names.size())
        Add(LineOf(part, "cmdcount"), Format("cmdcount %d in [%s], but its cmdlist holds %d names", nCmdCount, szName,
                                             static_cast<int>(names.size())));
    // Names beyond cmdcount are not looked up. The max keeps a negative count from turning into a
    // huge unsigned one.
    for (size_t i = 0; i < names.size() && i < static_cast<size_t>(std::max(nCmdCount, 0)); ++i) {
        const std::string& name = names[i];
        if (name.empty()) {
            Add(iListLine, Format("cmdlist of [%s] has an empty name at place %d", szName, static_cast<int>(i + 1)));
        } else if (name.size() > static_cast<size_t>(kCmdNameWidth)) {
            Add(iListLine, Format("cmdlist name %s of [%s] is longer than %d characters: read as %s", name.c_str(), szName,
                                  kCmdNameWidth, name.substr(0, kCmdNameWidth).c_str()));
        } else if (!m_file.HasSection((kCommandPrefix + name).c_str())) {
            Add(iListLine, Format("cmdlist entry %s of [%s] has no [%s%s] section", name.c_str(), szName, kCommandPrefix,
                                  name.c_str()));
        }
    }
}

void Checker::YdtCommand(const Part& part) {
    Keys(part, YdtCommandKeys());
    const char* szName = part.name.c_str();
    // Cuts off the prefix; Run only sends names here that are longer than the prefix, so something
    // is left to compare.
    const std::string listed = part.name.substr(sizeof(kCommandPrefix) - 1);
    if (std::none_of(m_listed.begin(), m_listed.end(), [&](const std::string& name) { return SameName(name, listed); }))
        Add(part.iLine, Format("[%s] is in no polled request's cmdlist: its value cannot be read", szName));

    std::string type;
    int iWidth = -1;
    if (!Value(part, "Type", type)) {
        Add(part.iLine, Format("[%s] has no Type: its read-out writes nothing", szName));
    } else {
        std::vector<std::string> names(std::begin(kDzTypeNames), std::end(kDzTypeNames));
        // Type names must match in case, unlike key and section names. The suggestion ignores
        // case, so a type that is wrong only in case is refused here and its proper spelling
        // offered at distance 0.
        if (std::none_of(names.begin(), names.end(), [&](const std::string& name) { return name == type; })) {
            std::string all;
            for (const std::string& name : names) all += (all.empty() ? "" : " ") + name;
            Add(LineOf(part, "Type"), Format("Type %s in [%s] matches none of %s%s", type.c_str(), szName, all.c_str(),
                                             Suggestion(type, names).c_str()));
        }
    }
    int iIndex = 0;
    int nLen = 0;
    IntInRange(part, "Index", 0, kStoredFrameChars - 1, true, &iIndex);
    IntInRange(part, "Len", 0, kStoredFrameChars, false, &nLen);
    // Sized like the field in CommandSection, so the width below is worked out from a text of the
    // length that field can hold and not from the longer one in type.
    char szType[sizeof(CommandSection::Type)] = {};
    part.section.GetString("Type", "", szType, sizeof(szType));
    iWidth = DzValueWidth(szType, nLen);
    if (iWidth == 0)
        Add(LineOf(part, "Len"), Format("Len %d in [%s] gives a %s no characters", nLen, szName, szType));
    // An Index already out of range is left to the message above. Index 496 with width 4 ends at
    // 500 and fits; 497 ends at 501 and is reported.
    if (iWidth > 0 && iIndex >= 0 && iIndex < kStoredFrameChars && iIndex + iWidth > kStoredFrameChars)
        Add(LineOf(part, "Index"),
            Format("[%s] reads past the %d characters kept of a reply", szName, kStoredFrameChars));
    if (std::strcmp(szType, "BIT") == 0) {
        int iSta = 0;
        int iEnd = 0;
        IntInRange(part, "staBit", 0, 7, false, &iSta);
        IntInRange(part, "EndBit", 0, 8, false, &iEnd);
        // Equal bits pass. A missing key counts as 0, so staBit=3 without an EndBit is reported
        // here.
        if (iSta > iEnd)
            Add(LineOf(part, "staBit"), Format("staBit %d above EndBit %d in [%s]: nothing is read", iSta, iEnd, szName));
    }
}

void Checker::Unknown(const Part& part) {
    const std::vector<std::string>& names = m_sectionNames;
    // Tells a proper name in the wrong family from a plain mistake: a numbered request in a DCON
    // profile is a known name that is not read there, and needs no suggestion.
    if (std::any_of(names.begin(), names.end(), [&](const std::string& name) { return SameName(name, part.name); })) {
        Add(part.iLine, Format("section [%s] is not read in a %s profile", part.name.c_str(), FamilyName(m_family)));
        return;
    }
    Add(part.iLine,
        Format("unknown section [%s]%s", part.name.c_str(), Suggestion(part.name, names, "[", "]").c_str()));
}

std::vector<ProfileProblem> Checker::Run() {
    const IniSection head = m_file.Section(kRequestSection);
    // Only the profile device type lets the profile name and the protocol key choose the family;
    // for other types the type decides.
    if (m_iDeviceType == kProfileDeviceType) {
        m_family = FamilyOfProfileName(m_szProfileName.c_str(), ReadProtocol(m_file));
        if (m_family == Family::None)
            Add(0, Format("profile name %s selects no protocol, and [%s] names none: add %s=YDT1363 or %s=DCON",
                          m_szProfileName.c_str(), kRequestSection, kProtocolKey, kProtocolKey));
    } else {
        m_family = FamilyOfDeviceType(m_iDeviceType);
    }
    const bool bModbus = IsModbusFamily(m_family);
    const bool bYdt = m_family == Family::Ydt;
    m_nPolled = ClampRequestCount(ReadRequestCount(m_file));
    if (bYdt) {
        // Collects the names a poll can really reach: at most cmdcount of them, each ended by a
        // comma and cut to the name width. YdtCommand compares against this list, so a name lost
        // for want of a comma leaves its section reported as unreachable.
        for (int n = 1; n <= m_nPolled; ++n) {
            RequestSection request;
            ReadRequestSection(m_file, RequestName(n).c_str(), request);
            const std::string list = request.cmdlist;
            size_t at = 0;
            for (int i = 0; i < request.cmdcount && i < kMaxCommands; ++i) {
                const size_t comma = list.find(',', at);
                if (comma == std::string::npos) break;
                m_listed.push_back(list.substr(at, std::min<size_t>(comma - at, kCmdNameWidth)));
                at = comma + 1;
            }
        }
    }
    // Has to wait for the family, the clamped count and m_listed, all of which it reads; the walk
    // below needs it for suggestions and to tell set sections from typos.
    m_sectionNames = SectionNames();
    if (!head.Exists() && m_family != Family::Dcon && m_family != Family::None)
        Add(0, Format("no [%s] section: nothing is polled", kRequestSection));

    for (size_t i = 0; i < m_file.PartCount(); ++i) {
        const IniFile::Line line = m_file.PartLine(i);
        const Part part{i, std::string(line.name), line.iLine, m_file.Section(std::string(line.name).c_str())};
        // Part 0 holds the lines above the first section header; blank and comment lines there are
        // fine.
        if (i == 0) {
            for (size_t k = 0; k < m_file.KeyCount(0); ++k) {
                const IniFile::Line key = m_file.KeyLine(0, k);
                if (!key.name.empty() && key.name[0] != ';')
                    Add(key.iLine, Format("%s stands above the first section: nothing reads it", std::string(key.name).c_str()));
            }
            continue;
        }
        // A repeat is passed over before any section check, because a lookup by name would not
        // show its own keys. The search starts at 1 to leave out part 0.
        if (!m_file.IsFirstOfName(i)) {
            int iFirstLine = 0;
            for (size_t j = 1; j < i && iFirstLine == 0; ++j) {
                if (SameName(m_file.PartLine(j).name, part.name)) iFirstLine = m_file.PartLine(j).iLine;
            }
            Add(part.iLine,
                Format("section [%s] repeats line %d: its keys are not read", part.name.c_str(), iFirstLine));
            continue;
        }
        if (SameName(part.name, kRequestSection)) {
            RequestHead(part);
            continue;
        }
        // Without a family there is no telling which keys belong in a section. The request head
        // was still checked above, as it is where a protocol can be named.
        if (m_family == Family::None) continue;
        const int n = RequestNumber(part.name);
        const bool bCommand = part.name.size() > sizeof(kCommandPrefix) - 1 &&
                              EqualsNoCase(part.name.c_str(), kCommandPrefix, sizeof(kCommandPrefix) - 1);
        if ((bModbus || bYdt) && n >= 1 && n <= kMaxRequests) {
            // The keys are checked all the same, so the section is in order once the count is
            // raised to take it in.
            if (n > m_nPolled)
                Add(part.iLine, Format("[%s] lies beyond %s %d: it is never polled", part.name.c_str(),
                                       kRequestCountKey, m_nPolled));
            if (bModbus) {
                ModbusRequest(part);
            } else {
                YdtRequest(part, false);
            }
        } else if (bYdt && bCommand) {
            YdtCommand(part);
        } else if (bYdt && Nearest(part.name, m_sectionNames).empty()) {
            // Reached only when no expected name is near. A name one letter off "request1" goes to
            // Unknown with a suggestion instead, so a set section must not be named too much like
            // a request or a listed command.
            YdtRequest(part, true);  // a set section: any name of its own
        } else {
            Unknown(part);
        }
    }
    // The checks add problems out of line order, for instance a missing key on the section's line
    // after one further down. The stable sort keeps problems of one line in the order they were
    // found.
    std::stable_sort(m_problems.begin(), m_problems.end(),
                     [](const ProfileProblem& a, const ProfileProblem& b) { return a.iLine < b.iLine; });
    // A member is not moved on return by itself, hence the explicit move; it leaves the list
    // unusable for a second run.
    return std::move(m_problems);
}

}  // namespace

// The checker lives only for this call, and the problems own their texts, so the result may
// outlive the file. A null profile name is taken as an empty one.
std::vector<ProfileProblem> CheckProfile(const IniFile& file, const char* szProfileName, int iDeviceType) {
    return Checker(file, szProfileName, iDeviceType).Run();
}

// Gives one line of text per problem in the order received, and an empty string when there are
// none. The problem text is appended directly, outside the length limit of Format.
std::string ProfileReport(const std::vector<ProfileProblem>& problems) {
    std::string report;
    for (const ProfileProblem& problem : problems) {
        if (problem.iLine > 0) report += Format("line %d: ", problem.iLine);
        report += problem.text;
        report += '\n';
    }
    return report;
}

}  // namespace zel
