/*
 * Checks how a text such as serial:COM3,19200,8E1 is split into a port name and line settings. Two
 * tables drive the parser: one of texts it must accept, with the values expected, and one of texts
 * it must refuse, with a part of the reason. A last test covers the prefix check, which decides
 * whether a text is meant as a serial port at all, before its details are looked at.
 */
#include "transport/SerialText.h"

#include <gtest/gtest.h>

#include <string>

namespace zel {
namespace {

struct GoodText {
    const char* szText;
    const char* szPort;
    uint32_t dwBaud;
    int iDataBits;
    Parity parity;
    int iStopBits;
};

// GoogleTest finds this by argument type and shows the text itself for a failing row instead of
// the bytes of the struct.
void PrintTo(const GoodText& c, std::ostream* out) { *out << c.szText; }

class SerialTextGoodTest : public ::testing::TestWithParam<GoodText> {};

TEST_P(SerialTextGoodTest, GivesPortAndSettings) {
    const GoodText& c = GetParam();
    SerialLine line;
    // Filled beforehand, so that a refusal that writes no reason shows up as this word in the
    // failure message.
    char szWhy[160] = "untouched";
    EXPECT_TRUE(IsSerialText(c.szText));
    ASSERT_TRUE(ParseSerialText(c.szText, line, szWhy, sizeof(szWhy))) << szWhy;
    EXPECT_STREQ(line.szPort, c.szPort);
    EXPECT_EQ(line.settings.dwBaud, c.dwBaud);
    EXPECT_EQ(line.settings.iDataBits, c.iDataBits);
    EXPECT_EQ(line.settings.parity, c.parity);
    EXPECT_EQ(line.settings.iStopBits, c.iStopBits);
}

// The rows also fix that the prefix and the parity letter may be in either case, that 5 to 8 data
// bits are taken, and that a rate such as 250000 passes. The by-id path has 26 characters, within
// the limit of 31.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialTextGoodTest,
    ::testing::Values(GoodText{"serial:/dev/ttyUSB0,9600,8N1", "/dev/ttyUSB0", 9600, 8, Parity::None, 1},
                      GoodText{"serial:COM3,19200,8E1", "COM3", 19200, 8, Parity::Even, 1},
                      GoodText{"serial:COM12,115200,7O2", "COM12", 115200, 7, Parity::Odd, 2},
                      GoodText{"serial:/dev/ttyS1,1200,5n1", "/dev/ttyS1", 1200, 5, Parity::None, 1},
                      GoodText{"serial:/dev/ttyS1,250000,8e2", "/dev/ttyS1", 250000, 8, Parity::Even, 2},
                      GoodText{"SERIAL:COM1,4800,6O1", "COM1", 4800, 6, Parity::Odd, 1},
                      // Rate and frame may be left out: 9600 and 8N1.
                      GoodText{"serial:/dev/ttyUSB0", "/dev/ttyUSB0", 9600, 8, Parity::None, 1},
                      GoodText{"serial:/dev/ttyUSB0,38400", "/dev/ttyUSB0", 38400, 8, Parity::None, 1},
                      GoodText{"serial:/dev/serial/by-id/usb-ab12", "/dev/serial/by-id/usb-ab12", 9600, 8,
                               Parity::None, 1}));

struct BadText {
    const char* szText;
    const char* szReason;  // a part of the reason
};

// The table holds a null text, and streaming a null char pointer is undefined.
void PrintTo(const BadText& c, std::ostream* out) { *out << (c.szText ? c.szText : "(null)"); }

class SerialTextBadTest : public ::testing::TestWithParam<BadText> {};

TEST_P(SerialTextBadTest, RefusedWithTheReason) {
    const BadText& c = GetParam();
    SerialLine line;
    char szWhy[160] = "";
    EXPECT_FALSE(ParseSerialText(c.szText, line, szWhy, sizeof(szWhy)));
    // Only a part is compared, so the wording around it may change without touching the table.
    EXPECT_NE(std::string(szWhy).find(c.szReason), std::string::npos) << szWhy;
    // No reason buffer: refused all the same.
    EXPECT_FALSE(ParseSerialText(c.szText, line, nullptr, 0));
}

// The rows walk through the text from left to right: port, rate, frame, then anything extra. An
// empty field after a comma is refused, not replaced by the default: COM3, fails where COM3 alone
// passes. The by-id path here has 33 characters, two over the limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, SerialTextBadTest,
    ::testing::Values(BadText{"serial:", "no port name"}, BadText{"serial:,9600,8N1", "no port name"},
                      BadText{"serial:COM3,", "baud rate \"\""}, BadText{"serial:COM3,96x0,8N1", "baud rate \"96x0\""},
                      BadText{"serial:COM3,0,8N1", "baud rate \"0\""}, BadText{"serial:COM3,-9600", "baud rate"},
                      BadText{"serial:COM3,999999999999,8N1", "baud rate"},
                      BadText{"serial:COM3,9600,", "frame \"\""}, BadText{"serial:COM3,9600,8N", "as 8N1"},
                      BadText{"serial:COM3,9600,8N11", "as 8N1"}, BadText{"serial:COM3,9600,9N1", "data bits"},
                      BadText{"serial:COM3,9600,4N1", "data bits"}, BadText{"serial:COM3,9600,8X1", "parity"},
                      BadText{"serial:COM3,9600,8N3", "stop bits"}, BadText{"serial:COM3,9600,8N0", "stop bits"},
                      BadText{"serial:COM3,9600,8N1,", "more than"}, BadText{"serial:COM3,9600,8N1,x", "more than"},
                      BadText{"serial: COM3", "no spaces"}, BadText{"serial:COM3 ,9600", "no spaces"},
                      BadText{"serial:/dev/serial/by-id/usb-FTDI_FT232R", "longer than 31"},
                      BadText{"192.168.1.10", "does not begin with serial:"},
                      BadText{"serialCOM3", "does not begin with serial:"},
                      BadText{nullptr, "does not begin with serial:"}));

// A bare serial: counts as a serial text although the parser refuses it for its missing port name,
// so a caller can report that reason. Null and empty texts are simply not serial.
TEST(SerialTextTest, OnlyThePrefixMakesASerialText) {
    EXPECT_TRUE(IsSerialText("serial:"));
    EXPECT_TRUE(IsSerialText("Serial:COM3"));
    EXPECT_FALSE(IsSerialText("serial"));
    EXPECT_FALSE(IsSerialText("127.0.0.1"));
    EXPECT_FALSE(IsSerialText(""));
    EXPECT_FALSE(IsSerialText(nullptr));
}

}  // namespace
}  // namespace zel
