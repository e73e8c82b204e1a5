// An INI file read the way GetPrivateProfileStringA and GetPrivateProfileIntA
// read it, from its bytes: byte-order marks, sections and keys without regard
// to case, the first of a repeated name, quotes, blanks and number prefixes
// as Windows treats them. The library and its tools read profiles with it, so
// that every reader sees the same values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

class IniFile;

// One section of a file, or none (a missing file or section: every key of
// it reads as missing). Valid while its file is.
class IniSection {
public:
    IniSection() = default;

    bool Exists() const { return m_pFile != nullptr; }

    // GetPrivateProfileStringA: copies at most nSize - 1 characters and a
    // terminator; returns the count copied. A missing key reads as szDefault.
    int GetString(const char* szKey, const char* szDefault, char* szOut, int nSize) const;
    // GetPrivateProfileIntA: a missing or empty value reads as iDefault.
    int GetInt(const char* szKey, int iDefault) const;
    // A text field of width N - 1: the text, then zero bytes to its end.
    template <size_t N>
    void GetField(const char* szKey, char (&field)[N]) const {
        std::memset(field, 0, N);
        GetString(szKey, "", field, static_cast<int>(N));
    }

private:
    friend class IniFile;
    IniSection(const IniFile* pFile, size_t iSection) : m_pFile(pFile), m_iSection(iSection) {}

    const IniFile* m_pFile = nullptr;  // null: no such section
    size_t m_iSection = 0;
};

// Immutable once built, so that many threads may read one file at once.
class IniFile {
public:
    // The bytes of a file as they lie on disk.
    explicit IniFile(std::string bytes);

    // An empty file: every read gives its default, as for a missing file.
    static const IniFile& Empty();

    // The first section of that name (surrounding blanks do not count); keys
    // above the first section line belong to the section named "".
    IniSection Section(const char* szSection) const;
    bool HasSection(const char* szSection) const { return Section(szSection).Exists(); }

    int GetString(const char* szSection, const char* szKey, const char* szDefault, char* szOut, int nSize) const {
        return Section(szSection).GetString(szKey, szDefault, szOut, nSize);
    }
    int GetInt(const char* szSection, const char* szKey, int iDefault) const {
        return Section(szSection).GetInt(szKey, iDefault);
    }

    // The file as written, for a check of it: its parts in file order (the
    // first holds the keys above the first section line), each with its key
    // lines, repeated names included. Names and values as the reader cuts
    // them (blanks around them do not count; values keep their quotes).
    struct Line {
        std::string_view name;
        std::string_view value;
        bool bHasValue;  // false: a line without '=' (a comment among them)
        int iLine;       // counted from 1; 0 for the first part, which has no section line
    };
    size_t PartCount() const { return m_sections.size(); }
    Line PartLine(size_t iPart) const;
    size_t KeyCount(size_t iPart) const { return m_sections[iPart].keyCount; }
    Line KeyLine(size_t iPart, size_t iKey) const;
    // True when Section(<its name>) reads this part: the first of its name.
    bool IsFirstOfName(size_t iPart) const;

private:
    friend class IniSection;
    struct Key {
        size_t nameOff;
        size_t nameLen;
        size_t valueOff;
        size_t valueLen;
        bool hasValue;  // a line without '=' names a key that reads as missing
        int line;
    };
    struct Part {
        size_t nameOff;
        size_t nameLen;
        size_t firstKey;
        size_t keyCount;
        uint64_t hash;
        int line;
    };

    void AddSection(size_t nOff, size_t nLen, int iLine);
    void AddKey(const Key& key);
    void BuildIndex();
    const Key* FindKey(size_t iSection, const char* szKey) const;
    const char* Text(size_t nOff) const { return m_text.data() + nOff; }

    std::string m_text;  // decoded to single bytes
    std::vector<Part> m_sections;
    std::vector<Key> m_keys;
    std::vector<uint32_t> m_index;  // open addressing: section number + 1, 0 when free
};

}  // namespace zel
