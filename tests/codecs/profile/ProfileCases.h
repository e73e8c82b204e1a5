// Profile files and what GetPrivateProfileStringA / GetPrivateProfileIntA
// read from them (as observed under Wine). The rule tests check our reader
// against the expectations; on Windows the differential test checks it
// against the system's functions, with every buffer size.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "ProfileTestDir.h"

namespace zel::test {

using namespace std::string_literals;

// Supplies the tables of cases that several tests run through different entry points, so that one
// set of expectations holds for all of them. A text case carries a file, a query and the result;
// an integer case carries only a value, which the caller wraps in a section [n] with the key k.
// ForEachTextCase writes each text case's file and hands case and path to a callback, while
// integer cases are looped over by the tests themselves.
struct TextCase {
    const char* name;
    std::string file;  // bytes of the file; an absent file when exists is false
    const char* section;
    const char* key;
    const char* def;
    // Buffer size given to the reader, terminator included: with 3, the value 210 comes back as
    // 21. The tests read into buffers of 400 bytes, so a case must not ask for more.
    int size;
    // Text up to the terminator; its length is also the return value the rule test expects.
    std::string expect;
    // Stands last with a default, so that a row may leave it out. It tells a missing file from an
    // empty one, as both have an empty file text.
    bool exists = true;
};

// One value and the integer it reads as. A row whose expect equals def shows that the default was
// taken, so def should differ from what a wrong conversion would give, such as 0.
struct IntCase {
    const char* name;
    std::string value;  // the text after "k=" in section [n]
    int def;
    int expect;
};

// [request] comes before [request1] on purpose: a reader that compared only the beginning of a
// name would stop at the wrong section and miss ver.
inline const std::string kBasic =
    "[request]\r\nrequest_count=2\r\n[request1]\r\nver=21\r\ncid1=60\r\ncid2=42\r\nlength=0000\r\n";

// The first match settles a query, even when it yields nothing: j in a second [S] is not found,
// and a bare k hides the k=2 below it. Quotes cost room: "abc" comes back whole with size 5, but
// sizes 4 and 3 both give ab, although abc and its terminator would fit in 4. Rows with zero bytes
// need the s suffix, since a plain literal would end at the first zero when turned into a string.
inline std::vector<TextCase> TextCases() {
    return {
        {"exact", kBasic, "request1", "ver", "dflt", 20, "21"},
        {"section case", kBasic, "REQUEST1", "ver", "dflt", 20, "21"},
        {"key case", kBasic, "request1", "VER", "dflt", 20, "21"},
        {"mixed case", kBasic, "ReQuEsT1", "LeNgTh", "dflt", 20, "0000"},
        {"missing section", kBasic, "request2", "ver", "dflt", 20, "dflt"},
        {"missing key", kBasic, "request1", "DataFlag", "dflt", 20, "dflt"},
        {"missing file", "", "request1", "ver", "dflt", 20, "dflt", false},
        {"empty file", "", "request1", "ver", "dflt", 20, "dflt"},
        {"blanks around key and value", "[s]\n  key \t =   value  with  inner  \t\n", "s", "key", "d", 40,
         "value  with  inner"},
        {"blanks around query", "[s]\nkey=1\n", "  s ", " key\t", "d", 20, "1"},
        {"blanks inside brackets", "[  s  ]\nkey=1\n", "s", "key", "d", 20, "1"},
        {"blank inside key name", "[s]\nmy key = 1\n", "s", "MY KEY", "d", 20, "1"},
        {"comment line", "[s]\n;key=bad\n  ; key = bad\nkey=good\n", "s", "key", "d", 20, "good"},
        {"comment looks like section", "[s]\n;[t]\nk=1\n", "t", "k", "d", 20, "d"},
        {"key after comment section", "[s]\n;[t]\nk=1\n", "s", "k", "d", 20, "1"},
        {"hash is no comment", "[s]\n#k=1\n", "s", "#k", "d", 20, "1"},
        {"LF", "[s]\nk=1\nj=2\n", "s", "j", "d", 20, "2"},
        {"CRLF", "[s]\r\nk=1\r\nj=2\r\n", "s", "j", "d", 20, "2"},
        {"CR alone", "[s]\rk=1\rj=2\r", "s", "j", "d", 20, "2"},
        {"mixed line ends", "[s]\r\n\n\rk=1\n\r\r\nj=2", "s", "j", "d", 20, "2"},
        {"no final line end", "[s]\nk=last", "s", "k", "d", 20, "last"},
        {"duplicate key", "[s]\nk=first\nK=second\n", "s", "k", "d", 20, "first"},
        {"duplicate section", "[s]\nk=1\n[t]\nx=0\n[S]\nk=2\nj=3\n", "s", "k", "d", 20, "1"},
        {"duplicate section hides keys", "[s]\nk=1\n[t]\nx=0\n[S]\nk=2\nj=3\n", "s", "j", "d", 20, "d"},
        {"keys above first section", "k=top\n[s]\nk=1\n", "", "k", "d", 20, "top"},
        {"empty section name behind the unnamed top", "[]\nk=2\n", "", "k", "d", 20, "d"},
        {"key without equals", "[s]\nk\nk=2\n", "s", "k", "d", 20, "d"},
        {"empty value", "[s]\nk=\n", "s", "k", "d", 20, ""},
        {"blank value", "[s]\nk=  \t \n", "s", "k", "d", 20, ""},
        {"equals in value", "[s]\nk = a = b\n", "s", "k", "d", 20, "a = b"},
        {"empty key name", "[s]\n= x\n", "s", "", "d", 20, "x"},
        {"section line with trailing text", "[s] ; note\nk=1\n", "s", "k", "d", 20, "1"},
        {"section up to last bracket", "[s]x]y\nk=1\n", "s]x", "k", "d", 20, "1"},
        {"bracket without close is a key", "[s]\n[t\nk=1\n", "s", "k", "d", 20, "1"},
        {"bracket without close opens nothing", "[s]\n[t\nk=1\n", "t", "k", "d", 20, "d"},
        {"value cut to field", "[s]\nver=210\n", "s", "ver", "d", 3, "21"},
        {"length cut to field", "[s]\nlength=00000\n", "s", "length", "d", 5, "0000"},
        {"one-byte buffer", "[s]\nk=abc\n", "s", "k", "d", 1, ""},
        {"long value", "[s]\nk=" + std::string(300, 'x') + "\n", "s", "k", "d", 200, std::string(199, 'x')},
        {"double quotes", "[s]\nk=\"q q\"\n", "s", "k", "d", 20, "q q"},
        {"single quotes", "[s]\nk='x'\n", "s", "k", "d", 20, "x"},
        {"blanks inside quotes", "[s]\nk=' a '\n", "s", "k", "d", 20, " a "},
        {"open quote only", "[s]\nk=\"ab\n", "s", "k", "d", 20, "\"ab"},
        {"mismatched quotes", "[s]\nk=\"ab'\n", "s", "k", "d", 20, "\"ab'"},
        {"empty quotes", "[s]\nk=\"\"\n", "s", "k", "d", 20, ""},
        {"lone quote", "[s]\nk=\"\n", "s", "k", "d", 20, "\""},
        {"quotes fill buffer", "[s]\nk=\"abc\"\n", "s", "k", "d", 4, "ab"},
        {"quotes one short", "[s]\nk=\"abc\"\n", "s", "k", "d", 3, "ab"},
        {"quotes just fit", "[s]\nk=\"abc\"\n", "s", "k", "d", 5, "abc"},
        {"inner quote kept", "[s]\nk=a\"b\"\n", "s", "k", "d", 20, "a\"b\""},
        {"zero byte ends value", "[s]\nk=ab\0cd\n"s, "s", "k", "d", 20, "ab"},
        {"zero byte ends section name", "[s\0x]\nk=1\n"s, "s", "k", "d", 20, "1"},
        {"zero byte ends key name", "[s]\nk\0junk=1\n"s, "s", "k", "d", 20, "1"},
        {"tab vertical tab form feed and ctrl-z are blanks", "[s]\nk=\t\v\f1\x1a\n", "s", "k", "d", 20, "1"},
        {"utf-8 byte-order mark", "\xEF\xBB\xBF[s]\nk=1\n", "s", "k", "d", 20, "1"},
        {"utf-16 byte-order mark", "\xFF\xFE[\0s\0]\0\n\0k\0=\0x\0y\0\n\0"s, "s", "k", "d", 20, "xy"},
        {"default loses trailing spaces", "[s]\n", "s", "k", "dd  ", 20, "dd"},
        {"default keeps leading spaces", "[s]\n", "s", "k", "  dd", 20, "  dd"},
        {"default loses quotes", "[s]\n", "s", "k", "'dd'", 20, "dd"},
        {"default cut to buffer", "[s]\n", "s", "k", "default", 4, "def"},
        {"empty default", "[s]\n", "s", "k", "", 20, ""},
    };
}

// An empty or blank value gives the default 77, while text without leading digits, such as abc,
// gives 0. Large numbers wrap at 32 bits: 99999999999 less 23 times 4294967296 leaves 1215752191,
// and 2147483648 becomes INT_MIN. The last row shows the length limit: its 1 stands behind 29
// zeros and is not counted. Prefixes are taken in lower case only, so 0x10 is 16 but 0X10 is 0.
inline std::vector<IntCase> IntCases() {
    return {
        {"plain", "42", 77, 42},
        {"negative", "-5", 77, -5},
        {"plus sign", "+5", 77, 5},
        {"two signs", "--3", 77, 0},
        {"plus minus", "+-1", 77, 0},
        {"blank after sign", "- 5", 77, 0},
        {"leading zeros", "0019", 77, 19},
        {"leading zero is not octal", "07", 77, 7},
        {"trailing non-digits", "12abc", 77, 12},
        {"digits after blank", "12 34", 77, 12},
        {"exponent", "1e3", 77, 1},
        {"no digits", "abc", 77, 0},
        {"empty", "", 77, 77},
        {"blank", "   ", 77, 77},
        {"empty quotes", "\"\"", 77, 77},
        {"hex prefix", "0x10", 77, 16},
        {"hex digits both cases", "0xfF", 77, 255},
        {"upper-case hex prefix", "0X10", 77, 0},
        {"hex prefix alone", "0x", 77, 0},
        {"negative hex", "-0x1A", 77, -26},
        {"binary prefix", "0b101", 77, 5},
        {"binary stops at 2", "0b2", 77, 0},
        {"octal prefix", "0o17", 77, 15},
        {"quoted with inner blank", "\" 7\"", 77, 7},
        {"single-quoted negative", "'-4'", 77, -4},
        {"open quote", "'12", 77, 0},
        {"control character skipped", "\x01 5", 77, 5},
        {"largest", "2147483647", 77, INT_MAX},
        {"wraps past largest", "2147483648", 77, INT_MIN},
        {"all ones", "4294967295", 77, -1},
        {"wraps below smallest", "-2147483649", 77, INT_MAX},
        {"huge", "99999999999", 77, 1215752191},
        {"only 29 characters count", "1234567890123456789012345678901234", 77, 1849262357},
        {"digit beyond 29 characters", std::string(29, '0') + "1", 77, 0},
    };
}

// Runs fn(case, path) for each text case, its file written in dir (or, for
// a case without a file, the path of an absent one).
template <class Fn>
void ForEachTextCase(const ProfileDir& dir, Fn fn) {
    // Counts only the cases that have a file, as the increment sits in the branch that writes one.
    // Each such case gets a name of its own, t0.ini, t1.ini and so on, so no case can be answered
    // from another's bytes.
    int index = 0;
    for (const TextCase& c : TextCases()) {
        // Set inside the loop, so that a failure within fn is reported with the name of its case.
        SCOPED_TRACE(c.name);
        fn(c, c.exists ? dir.Write("t" + std::to_string(index++) + ".ini", c.file) : dir.File("absent.ini"));
    }
}

}  // namespace zel::test
