// The "%f" text of a single without the C library: it has to be the C
// library's own text in the C locale, digit for digit.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "codecs/FloatText.h"

namespace zel {
namespace {

constexpr char kUntouched = '\x5A';

float FloatOf(uint32_t dwBits) {
    float fValue;
    std::memcpy(&fValue, &dwBits, sizeof fValue);
    return fValue;
}

std::string PrintfText(float fValue) {
    char szText[64];
    std::snprintf(szText, sizeof szText, "%f", static_cast<double>(fValue));
    return szText;
}

// Fails with the bit pattern when the text, its length or the bytes after it
// are wrong.
void ExpectPrintfText(uint32_t dwBits) {
    char szText[kFloatTextSize + 1];
    std::memset(szText, kUntouched, sizeof szText);
    const int nLen = FloatToText(FloatOf(dwBits), szText);
    const std::string expected = PrintfText(FloatOf(dwBits));
    ASSERT_LT(expected.size(), sizeof szText - 1) << std::hex << dwBits;
    EXPECT_EQ(std::string(szText), expected) << "bits 0x" << std::hex << dwBits;
    EXPECT_EQ(nLen, static_cast<int>(expected.size())) << "bits 0x" << std::hex << dwBits;
    EXPECT_EQ(szText[expected.size() + 1], kUntouched) << "wrote past the text, bits 0x" << std::hex << dwBits;
}

class FloatText : public testing::Test {
protected:
    void SetUp() override { ASSERT_STREQ(std::setlocale(LC_ALL, nullptr), "C"); }
};

TEST_F(FloatText, EdgeCasesMatchPrintf) {
    struct Row {
        uint32_t dwBits;
        const char* szText;  // null: only the platform's "%f" says (NaN signs differ)
    };
    const Row rows[] = {
        {0x00000000, "0.000000"},
        {0x80000000, "-0.000000"},
        {0x3F800000, "1.000000"},
        {0xBFC00000, "-1.500000"},
        {0xBDCCCCCD, "-0.100000"},
        // Subnormals and the smallest normal round to zero, keeping the sign.
        {0x00000001, "0.000000"},
        {0x80000001, "-0.000000"},
        {0x007FFFFF, "0.000000"},
        {0x80800000, "-0.000000"},
        // Either side of half a millionth.
        {0x350637BD, "0.000000"},
        {0x350637BE, "0.000001"},
        {0x358637BD, "0.000001"},
        // Exact ties in the seventh decimal go to the even digit.
        {0x3C000000, "0.007812"},
        {0x3CC00000, "0.023438"},
        {0x3F810000, "1.007812"},
        {0x477FFFFE, "65535.992188"},
        // A carry through every digit.
        {0x3F7FFFFF, "1.000000"},
        {0x497423FF, "999999.937500"},
        {0x49742400, "1000000.000000"},
        {0x47F12065, "123456.789062"},
        // Past 2^53, 2^63 and 2^64 every digit still exact.
        {0x4B800000, "16777216.000000"},
        {0x5F000000, "9223372036854775808.000000"},
        {0x5F800000, "18446744073709551616.000000"},
        {0x7F7FFFFF, "340282346638528859811704183484516925440.000000"},
        {0xFF7FFFFF, "-340282346638528859811704183484516925440.000000"},
        {0x7F800000, "inf"},
        {0xFF800000, "-inf"},
        // Quiet and signalling NaNs of either sign, payloads small and full.
        {0x7FC00000, nullptr},
        {0xFFC00000, nullptr},
        {0x7F800001, nullptr},
        {0xFF800001, nullptr},
        {0x7FFFFFFF, nullptr},
        {0xFFFFFFFF, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "bits 0x" << std::hex << row.dwBits);
        ExpectPrintfText(row.dwBits);
        if (row.szText) {
            EXPECT_EQ(PrintfText(FloatOf(row.dwBits)), row.szText) << "the table itself is wrong";
        }
    }
}

// Bit patterns drawn uniformly: every exponent alike, NaNs and subnormals
// included. The whole 2^32 is float_text_sweep's, run by hand.
TEST_F(FloatText, SeededSweepMatchesPrintf) {
    std::mt19937 random(20250611u);
    for (int i = 0; i < (1 << 18) && !HasFailure(); ++i) ExpectPrintfText(static_cast<uint32_t>(random()));
}

}  // namespace
}  // namespace zel
