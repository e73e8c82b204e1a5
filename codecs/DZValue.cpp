/*
 * Decodes the hexadecimal characters of a reply into host text and finds the request that lists a
 * command. DzValueWidth and DecodeValue pick their case through the same TypeOf, so the width a
 * caller checks belongs to the converter that then runs. The converters do not test the length of
 * pChars themselves; the width has to be asked for and compared with the characters present first.
 * The command lookup is a binary search in the index that the loaded profile keeps for the device
 * address.
 */
#include "codecs/DZValue.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "codecs/DZParse.h"
#include "codecs/FloatText.h"
#include "codecs/Text.h"

namespace zel {

namespace {

enum class ValueType { Float, Word, Byte, Char, Bit, Uint, OneByte, Unknown };

// Row for row with kDzTypeNames: SHORT reads as WORD does.
constexpr ValueType kTypeOfName[] = {ValueType::Float, ValueType::Word, ValueType::Word, ValueType::Byte,
                                     ValueType::Char,  ValueType::Bit,  ValueType::Uint, ValueType::OneByte};
// A name added to kDzTypeNames without a row here would make TypeOf read past the end of
// kTypeOfName.
static_assert(sizeof(kTypeOfName) / sizeof(kTypeOfName[0]) == sizeof(kDzTypeNames) / sizeof(kDzTypeNames[0]),
              "one value type per type name");

ValueType TypeOf(const char* szType) {
    if (!szType) return ValueType::Unknown;
    for (size_t i = 0; i < sizeof(kDzTypeNames) / sizeof(kDzTypeNames[0]); ++i) {
        if (std::strcmp(szType, kDzTypeNames[i]) == 0) return kTypeOfName[i];
    }
    return ValueType::Unknown;
}

}  // namespace

// Takes m_csStore because the tables may be reloaded; the lock is recursive, so a caller may
// already hold it.
int DZParse::FindRequestIndex(const char* szCmdName, int iDeviceAddr) const {
    LockGuard guard(m_csStore);
    return m_tables.Of(iDeviceAddr).Find(szCmdName);
}

// Folds the name to lower case as the index was folded, then searches it. A name listed by several
// requests yields the last of them, since that is what the index stores.
int DZParse::Requests::Find(const char* szCmdName) const {
    if (!szCmdName) return -1;
    // Filled entries all begin "cmd-": an empty name meets only unused ones.
    if (szCmdName[0] == '\0') return m_iEmptyNameRequest;
    char szKey[kDzCmdNameSize];
    int nLen = 0;
    for (; nLen < kDzCmdNameSize && szCmdName[nLen] != '\0'; ++nLen) {
        szKey[nLen] = static_cast<char>(FoldAscii(static_cast<unsigned char>(szCmdName[nLen])));
    }
    if (nLen == kDzCmdNameSize) return -1;  // longer than any entry
    // nLen is at most 9 here, so the terminator stays inside the ten bytes of szKey.
    szKey[nLen] = '\0';
    const CommandEntry* pBegin = &m_cmdIndex[0];
    const CommandEntry* pEnd = pBegin + m_nIndexed;
    // Works only while the index is sorted by this same comparison. The result is the first entry
    // not below the key, which may be another name or the end, hence the test that follows.
    const CommandEntry* pFound = std::lower_bound(pBegin, pEnd, szKey, [](const CommandEntry& entry, const char* szName) {
        return std::strncmp(entry.szName, szName, kDzCmdNameSize) < 0;
    });
    if (pFound == pEnd || std::strncmp(pFound->szName, szKey, kDzCmdNameSize) != 0) return -1;
    return pFound->iRequest;
}

// 0 is a known type with nothing to read, -1 an unknown type. BIT with a length of 4 still gives
// 2, because only the first pair is used.
int DzValueWidth(const char* szType, int iLen) {
    switch (TypeOf(szType)) {
    case ValueType::Float: return 8;
    case ValueType::Word: return 4;
    case ValueType::Byte:
    case ValueType::Char:
    case ValueType::Uint: return iLen > 0 ? iLen : 0;
    case ValueType::Bit: return iLen >= 2 ? 2 : 0;
    case ValueType::OneByte: return 1;
    case ValueType::Unknown: break;
    }
    return -1;
}

// The low byte comes first: "0000803F" gives the bits 0x3F800000, written as "1.000000".
void ConvertFloat(const char* pChars, char* pValue) {
    const uint32_t dwBits = static_cast<uint32_t>(HexPairToByte(pChars[0], pChars[1])) |
                            static_cast<uint32_t>(HexPairToByte(pChars[2], pChars[3])) << 8 |
                            static_cast<uint32_t>(HexPairToByte(pChars[4], pChars[5])) << 16 |
                            static_cast<uint32_t>(HexPairToByte(pChars[6], pChars[7])) << 24;
    float fValue;
    std::memcpy(&fValue, &dwBits, sizeof fValue);
    static_assert(kFloatTextSize <= kDzMaxValueText, "a FLOAT text must fit the value buffer");
    FloatToText(fValue, pValue);
}

// The high byte comes first, unlike FLOAT: "01F4" is 1 * 256 + 244 = 500. The result is unsigned,
// so "FFFF" reads 65535 for SHORT too; five digits and the terminator fill the 6 bytes.
void ConvertWord(const char* pChars, char* pValue) {
    const int iValue = HexPairToByte(pChars[0], pChars[1]) * 256 + HexPairToByte(pChars[2], pChars[3]);
    std::snprintf(pValue, 6, "%d", iValue);
}

// Only the last whole pair counts: "01F4" with iLen 4 gives "244". Below two characters the text
// is "0".
void ConvertByte(const char* pChars, char* pValue, int iLen) {
    int iValue = 0;
    const int nPairs = iLen / 2;
    if (nPairs >= 1) iValue = HexPairToByte(pChars[2 * (nPairs - 1)], pChars[2 * (nPairs - 1) + 1]);
    std::snprintf(pValue, 4, "%d", iValue);
}

// "4142" becomes "AB"; an odd last character is ignored. No terminator is written, so the text
// ends where the buffer already holds a zero.
void ConvertChar(const char* pChars, char* pValue, int iLen) {
    for (int i = 0; i < iLen / 2; ++i) {
        pValue[i] = static_cast<char>(HexPairToByte(pChars[2 * i], pChars[2 * i + 1]));
    }
}

// Writes the lowest bit first. iEndBit is excluded unless it equals iStaBit, which means that
// single bit: "05" with bits 0 to 3 gives "101". Bits outside 0 to 7 read as '0', and a reversed
// range leaves pValue untouched.
void ConvertBit(const char* pChars, char* pValue, int iLen, int iStaBit, int iEndBit) {
    const unsigned btFlags = iLen >= 2 ? HexPairToByte(pChars[0], pChars[1]) : 0u;
    auto bitAt = [btFlags](int64_t iBit) -> int {
        return (iBit >= 0 && iBit <= 7) ? static_cast<int>((btFlags >> iBit) & 1u) : 0;
    };
    if (iStaBit == iEndBit) {
        pValue[0] = static_cast<char>('0' + bitAt(iStaBit));
        pValue[1] = '\0';
        return;
    }
    if (iStaBit > iEndBit) return;
    // Taken in 64 bits, since the difference of two extreme profile values would overflow an int.
    const int64_t nBits = static_cast<int64_t>(iEndBit) - iStaBit;
    if (nBits > kDzMaxValueText - 1) return;  // a profile error, not a flag byte
    for (int64_t i = 0; i < nBits; ++i) pValue[i] = static_cast<char>('0' + bitAt(iStaBit + i));
    pValue[nBits] = '\0';
}

void ConvertUint(const char* pChars, char* pValue, int iLen) {
    if (iLen <= 0) return;
    std::memcpy(pValue, pChars, static_cast<size_t>(iLen));
}

// The result does not tell whether anything was written; a caller learns of an unknown type from
// the -1 of DzValueWidth.
int DecodeValue(const char* szType, const char* pChars, char* pValue, int iLen, int iStaBit, int iEndBit) {
    if (!pChars || !pValue) return 0;
    switch (TypeOf(szType)) {
    case ValueType::Float: ConvertFloat(pChars, pValue); break;
    case ValueType::Word: ConvertWord(pChars, pValue); break;
    case ValueType::Byte: ConvertByte(pChars, pValue, iLen); break;
    case ValueType::Char: ConvertChar(pChars, pValue, iLen); break;
    case ValueType::Bit: ConvertBit(pChars, pValue, iLen, iStaBit, iEndBit); break;
    case ValueType::Uint: ConvertUint(pChars, pValue, iLen); break;
    case ValueType::OneByte: pValue[0] = pChars[0]; break;
    case ValueType::Unknown: break;
    }
    return 0;
}

}  // namespace zel
