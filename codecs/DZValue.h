// Turning the characters of a YD/T 1363.3 reply into the text the host reads.
#pragma once

namespace zel {

// No value text is longer than this, terminator included (a UINT of a whole
// 500-byte entry; a BIT range is cut off below it).
constexpr int kDzMaxValueText = 500;

// The names a command section's Type may hold, matched exactly, case included.
constexpr const char* kDzTypeNames[] = {"FLOAT", "WORD", "SHORT", "BYTE", "CHAR", "BIT", "UINT", "ONEBYTE"};

// Characters a value of this type reads at its Index; -1 for a type text that
// is none of the eight names (nothing is read or written then).
int DzValueWidth(const char* szType, int iLen);

// Always 0; writes nothing for an unknown type. pChars must hold
// DzValueWidth(szType, iLen) characters.
int DecodeValue(const char* szType, const char* pChars, char* pValue, int iLen, int iStaBit, int iEndBit);

void ConvertFloat(const char* pChars, char* pValue);
void ConvertWord(const char* pChars, char* pValue);
void ConvertByte(const char* pChars, char* pValue, int iLen);
void ConvertChar(const char* pChars, char* pValue, int iLen);
void ConvertBit(const char* pChars, char* pValue, int iLen, int iStaBit, int iEndBit);
void ConvertUint(const char* pChars, char* pValue, int iLen);

}  // namespace zel
