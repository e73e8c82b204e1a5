// Turning reply characters into the host's value text, and the hex helpers.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/DZValue.h"
#include "codecs/Text.h"

namespace zel {
namespace {

constexpr char kUntouched = '\x5A';

struct DecodeCase {
    const char* szType;
    std::string chars;
    int iLen;
    int iStaBit;
    int iEndBit;
    std::string written;  // every byte written, a terminator included when there is one
};

// Value examples (characters at Index -> text):
//   FLOAT    0000803F -> 1.000000      CDCC8C3F -> 1.100000
//   WORD     0102 -> 258               FFFF -> 65535 (SHORT alike, no sign)
//   BYTE     Len 2, 41 -> 65           Len 4, 0102 -> 2
//   CHAR     Len 4, 4142 -> the bytes A B, no terminator
//   BIT      05: staBit 0 EndBit 0 -> 1; 1 1 -> 0; 0 4 -> 1010
//   UINT     Len 8, 0000803F -> those characters, no terminator
//   ONEBYTE  the one character, no terminator
// A type text that is none of the eight names, lower-case "float" included,
// writes nothing.
void ExpectDecodeTable() {
    const std::string z(1, '\0');
    const DecodeCase cases[] = {
        {"FLOAT", "0000803F", 0, 0, 0, "1.000000" + z},
        {"FLOAT", "CDCC8C3F", 0, 0, 0, "1.100000" + z},
        {"FLOAT", "cdcc8c3f", 0, 0, 0, "1.100000" + z},
        {"FLOAT", "00000000", 0, 0, 0, "0.000000" + z},
        {"FLOAT", "0000C0BF", 0, 0, 0, "-1.500000" + z},
        // The longest text: the largest negative single, 47 characters.
        {"FLOAT", "FFFF7FFF", 0, 0, 0, "-340282346638528859811704183484516925440.000000" + z},
        {"WORD", "0102", 0, 0, 0, "258" + z},
        {"WORD", "FFFF", 0, 0, 0, "65535" + z},
        {"SHORT", "FFFF", 0, 0, 0, "65535" + z},
        {"WORD", "0000", 0, 0, 0, "0" + z},
        {"BYTE", "41", 2, 0, 0, "65" + z},
        {"BYTE", "0102", 4, 0, 0, "2" + z},
        {"BYTE", "4142", 3, 0, 0, "65" + z},
        {"BYTE", "41", 1, 0, 0, "0" + z},
        {"BYTE", "41", 0, 0, 0, "0" + z},
        {"BYTE", "ff", 2, 0, 0, "255" + z},
        {"CHAR", "4142", 4, 0, 0, "AB"},
        {"CHAR", "414243", 5, 0, 0, "AB"},
        {"CHAR", "41", 1, 0, 0, ""},
        {"CHAR", "41", -2, 0, 0, ""},
        {"BIT", "05", 2, 0, 0, "1" + z},
        {"BIT", "05", 2, 1, 1, "0" + z},
        {"BIT", "05", 2, 2, 2, "1" + z},
        {"BIT", "05", 2, 0, 4, "1010" + z},
        {"BIT", "80", 2, 7, 7, "1" + z},
        {"BIT", "05", 2, 3, 1, ""},
        {"BIT", "FF", 2, 9, 9, "0" + z},
        {"BIT", "FF", 2, -1, -1, "0" + z},
        {"BIT", "FF", 2, 6, 10, "1100" + z},  // bits past 7 read as 0
        {"BIT", "FF", 2, -1, 1, "01" + z},
        {"BIT", "05", 1, 0, 0, "0" + z},  // no pair taken: flag byte 0
        {"BIT", "05", 2, 0, 100000, ""},  // no flag byte has that many bits
        {"BIT", "05", 2, INT_MIN, INT_MAX, ""},
        {"UINT", "0000803F", 8, 0, 0, "0000803F"},
        {"UINT", "0000803F", 3, 0, 0, "000"},
        {"UINT", "0000803F", 0, 0, 0, ""},
        {"UINT", "0000803F", -1, 0, 0, ""},
        {"ONEBYTE", "7", 0, 0, 0, "7"},
        {"float", "0000803F", 0, 0, 0, ""},
        {"Word", "0102", 0, 0, 0, ""},
        {"FLOAT ", "0000803F", 0, 0, 0, ""},
        {"", "0000803F", 0, 0, 0, ""},
        {nullptr, "0000803F", 0, 0, 0, ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.szType ? c.szType : "(null)") << " " << c.chars << " Len " << c.iLen
                                        << " bits " << c.iStaBit << ".." << c.iEndBit);
        std::vector<char> value(600, kUntouched);
        EXPECT_EQ(DecodeValue(c.szType, c.chars.c_str(), value.data(), c.iLen, c.iStaBit, c.iEndBit), 0);
        EXPECT_EQ(std::string(value.data(), c.written.size()), c.written);
        EXPECT_EQ(value[c.written.size()], kUntouched) << "wrote past the value";
    }
}

TEST(DzDecodeValue, Table) { ExpectDecodeTable(); }

// The first of the names that gives a decimal comma (glibc's, then the
// Windows runtime's), and "C" again when it goes.
class CommaLocale {
public:
    static constexpr const char* kNames[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252",
                                             "German", "French_France.1252"};

    CommaLocale() {
        for (const char* szName : kNames) {
            if (std::setlocale(LC_ALL, szName) && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                m_szName = szName;
                return;
            }
        }
        std::setlocale(LC_ALL, "C");
    }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    const char* Name() const { return m_szName; }

private:
    const char* m_szName = nullptr;
};

// A host that has set a locale with a decimal comma still reads "1.000000".
TEST(DzDecodeValue, SameTextInACommaLocale) {
    {
        CommaLocale locale;
        ASSERT_NE(locale.Name(), nullptr) << "no locale with a decimal comma could be set (tried de_DE.UTF-8, "
                                             "German_Germany.1252 and others); on Debian install the package "
                                             "locales-all";
        SCOPED_TRACE(locale.Name());
        char szText[16];
        std::snprintf(szText, sizeof szText, "%f", 1.0);
        ASSERT_STREQ(szText, "1,000000") << "the locale does not reach the C library, so it proves nothing";
        ExpectDecodeTable();
    }
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
}

TEST(DzHexText, Digits) {
    const std::pair<char, int> values[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15},  {'a', 10},
                                           {'f', 15}, {'G', 'G'}, {'~', '~'}, {'\0', 0}, {' ', ' '}};
    for (const auto& v : values) {
        SCOPED_TRACE(static_cast<int>(v.first));
        EXPECT_EQ(HexDigitValue(v.first), v.second);
    }
    EXPECT_EQ(HexPairToByte('4', '1'), 0x41);
    EXPECT_EQ(HexPairToByte('f', 'F'), 0xFF);
    EXPECT_EQ(HexPairToByte('c', 'D'), 0xCD);
    EXPECT_EQ(HexPairToByte('0', '0'), 0x00);
    std::string digits;
    for (int n = 0; n < 16; ++n) digits += HexDigitChar(n);
    EXPECT_EQ(digits, "0123456789ABCDEF");
    EXPECT_EQ(HexDigitChar(0x1A), 'A');  // low four bits only
    EXPECT_EQ(HexDigitChar(-1), 'F');

    char text[] = "ab1Z~z";
    ToUpperText(text);
    EXPECT_STREQ(text, "AB1Z~Z");
}

// Field n: the text between the n-th and the (n+1)-th delimiter; empty when
// the (n+1)-th is missing.
TEST(DzHexText, GetField) {
    struct Case {
        const char* szText;
        int n;
        int nSize;
        const char* szField;
    };
    const Case cases[] = {
        {"UA,FQ,", 0, 16, "UA"},  {"UA,FQ,", 1, 16, "FQ"}, {"UA,FQ,", 2, 16, ""},  {"UA,FQ", 1, 16, ""},
        {"UA,FQ", 0, 16, "UA"},   {",UA,", 0, 16, ""},     {",UA,", 1, 16, "UA"},  {"a,,b,", 1, 16, ""},
        {"a,,b,", 2, 16, "b"},    {"ABCDEFGH,", 0, 6, "ABCDE"}, {"UA,", -1, 16, ""}, {"", 0, 16, ""},
        {nullptr, 0, 16, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.szText ? c.szText : "(null)") << " field " << c.n);
        char field[16];
        std::fill(std::begin(field), std::end(field), kUntouched);
        GetField(c.szText, ',', c.n, field, c.nSize);
        EXPECT_STREQ(field, c.szField);
        EXPECT_EQ(field[c.nSize < 16 ? c.nSize : 15], kUntouched);
    }
}

}  // namespace
}  // namespace zel
