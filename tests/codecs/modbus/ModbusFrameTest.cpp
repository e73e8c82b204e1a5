// Checksums, value texts and frame lengths that both Modbus codecs share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codecs/ModbusFrame.h"
#include "support/TestSupport.h"

namespace zel {
namespace {

using test::Hex;

TEST(ModbusCrcTest, CheckValueOverDigits) {
    const char* szDigits = "123456789";
    EXPECT_EQ(CalcCrc16(reinterpret_cast<const unsigned char*>(szDigits), 9), 0x4B37);
}

// Worked frames; the CRC is the last two bytes, low byte first.
//   01 03 00 00 00 02 | C4 0B          poll of request 0, address 1
//   01 03 04 00 0A 01 02 | 5A 60       its reply
//   01 06 00 10 00 19 | 49 C5          set register 16 to 25
//   01 83 02 | C0 F1                   exception reply
TEST(ModbusCrcTest, WorkedFrames) {
    for (const char* szFrame :
         {"01 03 00 00 00 02 C4 0B", "01 03 04 00 0A 01 02 5A 60", "01 06 00 10 00 19 49 C5", "01 83 02 C0 F1"}) {
        SCOPED_TRACE(szFrame);
        const auto frame = Hex(szFrame);
        const int iBody = static_cast<int>(frame.size()) - 2;
        const uint16_t wCrc = CalcCrc16(frame.data(), iBody);
        EXPECT_EQ(wCrc & 0xFF, frame[iBody]);
        EXPECT_EQ(wCrc >> 8, frame[iBody + 1]);
    }
    EXPECT_EQ(CalcCrc16(nullptr, 0), 0xFFFF);
}

// ':' + body + LRC; the LRC covers the characters between ':' and itself.
//   :010300000002 FA   :0A0300000002 F1   :0103000000F1 0B   :010304000A0102 EB
TEST(ModbusLrcTest, WorkedFrames) {
    struct Case {
        const char* szText;
        unsigned char btLrc;
    };
    const Case cases[] = {
        {":010300000002", 0xFA}, {":0A0300000002", 0xF1},   {":0103000000F1", 0x0B},
        {":010304000A0102", 0xEB}, {":010304000a0102", 0xEB}, {":", 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(CalcLrc(c.szText, static_cast<int>(std::strlen(c.szText))), c.btLrc);
    }
}

TEST(ModbusHexTest, DigitsOfEitherCaseOnly) {
    EXPECT_EQ(HexByte('0', 'A'), 0x0A);
    EXPECT_EQ(HexByte('f', 'F'), 0xFF);
    EXPECT_EQ(HexByte('G', '0'), -1);
    EXPECT_EQ(HexByte('0', ':'), -1);
    EXPECT_EQ(HexByte('\r', '\n'), -1);
    char out[2];
    PutHexByte(out, 0x1AB);  // low 8 bits, upper case
    EXPECT_EQ(std::string(out, 2), "AB");
}

TEST(ModbusValueTest, WholeTextAsDecimal) {
    struct Case {
        const char* szValue;
        bool bAccepted;
        uint16_t wValue;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"1", true, 1},
        {"25", true, 25},
        {"255", true, 255},  // all three digits count
        {"65535", true, 65535},
        {"  12", true, 12},
        {"\t7", true, 7},
        {"+300", true, 300},
        {"-0", true, 0},
        {"00042", true, 42},
        {"65536", false, 0},
        {"-1", false, 0},
        {"12abc", false, 0},
        {"12 ", false, 0},
        {"1 2", false, 0},
        {"", false, 0},
        {" ", false, 0},
        {"+", false, 0},
        {"+-1", false, 0},
        {"0x10", false, 0},
        {"abc", false, 0},
        {"99999999999999999999999", false, 0},
        {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.szValue ? c.szValue : "(null)");
        uint16_t wValue = 0xBEEF;
        EXPECT_EQ(ParseRegisterValue(c.szValue, wValue), c.bAccepted);
        EXPECT_EQ(wValue, c.bAccepted ? c.wValue : 0xBEEF);
    }
}

TEST(ModbusLengthTest, BodyByFunctionCode) {
    struct Case {
        int iFuncCode;
        int iBody;
    };
    const Case cases[] = {
        {0x01, kBodyNeedsCount}, {0x02, kBodyNeedsCount}, {0x03, kBodyNeedsCount}, {0x04, kBodyNeedsCount},
        {0x17, kBodyNeedsCount}, {0x05, 6},  {0x06, 6},   {0x0F, 6},  {0x10, 6},  {0x81, 3},
        {0x83, 3},  {0x90, 3},  {0xFF, 3},  {0x00, kBodyUnknown},
        // any other code has the byte-count form, vendor codes among them
        {0x09, kBodyNeedsCount}, {0x2B, kBodyNeedsCount}, {0x41, kBodyNeedsCount}, {0x7F, kBodyNeedsCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iFuncCode);
        EXPECT_EQ(ModbusBodyLength(c.iFuncCode), c.iBody);
    }
    // n + 5, 5, 8 in RTU; 2n + 11, 11, 17 in ASCII
    EXPECT_EQ(RtuFrameLength(ModbusCountedBodyLength(4)), 9);
    EXPECT_EQ(AscFrameLength(ModbusCountedBodyLength(4)), 19);
    EXPECT_EQ(RtuFrameLength(3), 5);
    EXPECT_EQ(AscFrameLength(3), 11);
    EXPECT_EQ(RtuFrameLength(6), 8);
    EXPECT_EQ(AscFrameLength(6), 17);
}

}  // namespace
}  // namespace zel
