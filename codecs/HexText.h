// Hexadecimal text helpers shared by the text codecs.
#pragma once

namespace zel {

// 0-15 for hex digits of either case; any other character yields its own code.
int HexDigitValue(char c);
unsigned char HexPairToByte(char first, char second);
// '0'-'9', 'A'-'F' for 0-15 (low four bits of n).
char HexDigitChar(int n);
void ToUpperText(char* szText);
// Field n of a list like "a,b,c," (field 0 before the first delimiter);
// empty when the (n+1)-th delimiter is missing. Copies at most nSize - 1
// characters.
void GetField(const char* szText, char cDelimiter, int n, char* szOut, int nSize);

}  // namespace zel
