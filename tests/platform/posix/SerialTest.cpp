// The serial port against a socat pseudo-terminal pair: the library opens
// one end, the test the other.
#include <errno.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/last_error.h"
#include "platform/posix/serial_termios.h"
#include "platform/serial.h"
#include "support/Eventually.h"
#include "support/PtyPair.h"
#include "support/TempAppDir.h"

namespace zel {
namespace {

using test::PtyPair;

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        if (!PtyPair::Available(&reason)) GTEST_SKIP() << reason;
        m_line = std::make_unique<PtyPair>();
    }
    void TearDown() override {
        for (SerialFd h : m_open) SerialClose(h);
    }
    SerialFd Open(const std::string& path, const SerialSettings& settings = SerialSettings()) {
        const SerialFd h = SerialOpen(path.c_str(), settings);
        if (h != kInvalidSerial) m_open.push_back(h);
        return h;
    }
    // Reads until iWant bytes came or a read fails or stays empty a while.
    std::vector<uint8_t> ReadAll(SerialFd h, size_t iWant) {
        std::vector<uint8_t> got;
        uint8_t buffer[512];
        for (int iEmpty = 0; got.size() < iWant && iEmpty < 50;) {
            const int n = SerialRead(h, buffer, sizeof(buffer), 100);
            if (n < 0) break;
            if (n == 0) ++iEmpty;
            got.insert(got.end(), buffer, buffer + n);
        }
        return got;
    }

    std::unique_ptr<PtyPair> m_line;
    std::vector<SerialFd> m_open;
};

struct FrameCase {
    const char* szName;
    int iDataBits;
    Parity parity;
    int iStopBits;
    tcflag_t size;
    tcflag_t parityFlags;
};

void PrintTo(const FrameCase& c, std::ostream* out) { *out << c.szName; }

class SerialFrameTest : public ::testing::TestWithParam<FrameCase> {};

// Each frame's bits, from a terminal as cooked as can be: every mode bit
// set, so that any the raw line must not keep shows.
TEST_P(SerialFrameTest, FrameBitsOfARawLine) {
    const FrameCase& c = GetParam();
    SerialSettings settings;
    settings.iDataBits = c.iDataBits;
    settings.parity = c.parity;
    settings.iStopBits = c.iStopBits;
    termios tio;
    memset(&tio, 0xFF, sizeof(tio));
    ASSERT_TRUE(MakeRawFrame(settings, tio));
    EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
    EXPECT_EQ(tio.c_cflag & (PARENB | PARODD), c.parityFlags);
    EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.iStopBits == 2);
    EXPECT_EQ(tio.c_cflag & (CRTSCTS | HUPCL), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, SerialFrameTest,
                         ::testing::Values(FrameCase{"8N1", 8, Parity::None, 1, CS8, 0},
                                           FrameCase{"8E1", 8, Parity::Even, 1, CS8, PARENB},
                                           FrameCase{"8O2", 8, Parity::Odd, 2, CS8, PARENB | PARODD},
                                           FrameCase{"7E1", 7, Parity::Even, 1, CS7, PARENB},
                                           FrameCase{"7N2", 7, Parity::None, 2, CS7, 0},
                                           FrameCase{"6O1", 6, Parity::Odd, 1, CS6, PARENB | PARODD},
                                           FrameCase{"5N1", 5, Parity::None, 1, CS5, 0}),
                         [](const auto& info) { return std::string(info.param.szName); });

// The settings land on the terminal itself: a second open of the same end
// sees them. (A pseudo-terminal keeps no data bits or parity of its own.)
TEST_F(SerialTest, SettingsReachTheTerminal) {
    SerialSettings settings;
    settings.dwBaud = 19200;
    settings.iStopBits = 2;
    ASSERT_NE(Open(m_line->EndA(), settings), kInvalidSerial) << GetLastErrorValue();

    const int fd = open(m_line->EndA().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    close(fd);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B19200));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B19200));
}

// Every byte value crosses unchanged both ways: CR, LF, XON/XOFF and the
// terminal's control characters are data on a raw line.
TEST_F(SerialTest, EveryByteValueCrossesBothWays) {
    const SerialFd a = Open(m_line->EndA());
    const SerialFd b = Open(m_line->EndB());
    ASSERT_NE(a, kInvalidSerial);
    ASSERT_NE(b, kInvalidSerial);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
    for (int i = 255; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(i));

    ASSERT_EQ(SerialWrite(a, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    EXPECT_EQ(ReadAll(b, bytes.size()), bytes);
    ASSERT_EQ(SerialWrite(b, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    EXPECT_EQ(ReadAll(a, bytes.size()), bytes);
}

// A read gives what is there, never more than asked, and the rest stays for
// the next read.
TEST_F(SerialTest, ReadTakesNoMoreThanAskedAndKeepsTheRest) {
    const SerialFd a = Open(m_line->EndA());
    const SerialFd b = Open(m_line->EndB());
    ASSERT_NE(a, kInvalidSerial);
    ASSERT_NE(b, kInvalidSerial);
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(SerialWrite(a, bytes, sizeof(bytes)), static_cast<int>(sizeof(bytes)));
    ASSERT_EQ(ReadAll(b, 0).size(), 0u);  // nothing asked, nothing taken
    uint8_t first[2] = {0, 0};
    int n = 0;
    ASSERT_TRUE(test::Eventually([&] { return (n = SerialRead(b, first, 2, 100)) != 0; }, 10000));
    ASSERT_EQ(n, 2);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(first[1], 2);
    EXPECT_EQ(ReadAll(b, 4), (std::vector<uint8_t>{3, 4, 5, 6}));
}

// Nothing on the line: a read with a time-out, and one that only looks,
// both give 0 and leave the line usable.
TEST_F(SerialTest, QuietLineReadsZero) {
    const SerialFd a = Open(m_line->EndA());
    const SerialFd b = Open(m_line->EndB());
    ASSERT_NE(a, kInvalidSerial);
    ASSERT_NE(b, kInvalidSerial);
    uint8_t buffer[16];
    EXPECT_EQ(SerialRead(b, buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(SerialRead(b, buffer, sizeof(buffer), 20), 0);
    const uint8_t byte = 0x5A;
    ASSERT_EQ(SerialWrite(a, &byte, 1), 1);
    EXPECT_EQ(ReadAll(b, 1), std::vector<uint8_t>{0x5A});
}

// The other side gone (socat ended, as an adapter pulled out) fails reads
// and writes with the condition a receive loop takes for a drop, also
// while a read is waiting.
TEST_F(SerialTest, LineGoneIsAConnectionReset) {
    const SerialFd a = Open(m_line->EndA());
    ASSERT_NE(a, kInvalidSerial);
    m_line->Stop();
    uint8_t buffer[16];
    int n = 0;
    ASSERT_TRUE(test::Eventually([&] { return (n = SerialRead(a, buffer, sizeof(buffer), 50)) != 0; }, 10000));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(GetLastErrorValue(), ErrorCode(ErrorCondition::ConnectionReset));
    EXPECT_TRUE(IsDropError(GetLastErrorValue()));
    SetLastErrorValue(0);
    EXPECT_EQ(SerialWrite(a, buffer, 4), -1);
    EXPECT_EQ(GetLastErrorValue(), ErrorCode(ErrorCondition::ConnectionReset));
}

// A new line behind the same name opens again after the old one went.
TEST_F(SerialTest, ReopensWhenTheLineIsBack) {
    SerialFd a = Open(m_line->EndA());
    ASSERT_NE(a, kInvalidSerial);
    m_line->Stop();
    EXPECT_EQ(SerialOpen(m_line->EndA().c_str(), SerialSettings()), kInvalidSerial);
    EXPECT_EQ(GetLastErrorValue(), static_cast<uint32_t>(ENOENT));
    m_line->Start();
    a = Open(m_line->EndA());
    const SerialFd b = Open(m_line->EndB());
    ASSERT_NE(a, kInvalidSerial);
    ASSERT_NE(b, kInvalidSerial);
    const uint8_t byte = 0x42;
    ASSERT_EQ(SerialWrite(b, &byte, 1), 1);
    EXPECT_EQ(ReadAll(a, 1), std::vector<uint8_t>{0x42});
}

// A port is one user's: a second open is refused while the first holds it,
// and the port is free again once that one closes.
TEST_F(SerialTest, SecondOpenIsRefusedUntilTheFirstCloses) {
    const SerialFd a = SerialOpen(m_line->EndA().c_str(), SerialSettings());
    ASSERT_NE(a, kInvalidSerial);
    SetLastErrorValue(0);
    EXPECT_EQ(SerialOpen(m_line->EndA().c_str(), SerialSettings()), kInvalidSerial);
    EXPECT_EQ(GetLastErrorValue(), static_cast<uint32_t>(EBUSY));
    SerialClose(a);
    EXPECT_NE(Open(m_line->EndA()), kInvalidSerial);
}

struct OpenFailure {
    const char* szName;
    std::string (*path)(const PtyPair& line, const test::TempAppDir& dir);
    SerialSettings settings;
    uint32_t dwError;
};

void PrintTo(const OpenFailure& c, std::ostream* out) { *out << c.szName; }

SerialSettings With(uint32_t dwBaud, int iDataBits, int iStopBits) {
    SerialSettings s;
    s.dwBaud = dwBaud;
    s.iDataBits = iDataBits;
    s.iStopBits = iStopBits;
    return s;
}

class SerialOpenFailureTest : public SerialTest, public ::testing::WithParamInterface<OpenFailure> {};

// What cannot be opened fails with the system's reason, and leaves nothing
// open.
TEST_P(SerialOpenFailureTest, FailsWithTheReason) {
    const OpenFailure& c = GetParam();
    test::TempAppDir dir;
    SetLastErrorValue(0);
    EXPECT_EQ(SerialOpen(c.path(*m_line, dir).c_str(), c.settings), kInvalidSerial);
    EXPECT_EQ(GetLastErrorValue(), c.dwError);
    // The end stays free for the next open.
    EXPECT_NE(Open(m_line->EndA()), kInvalidSerial);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SerialOpenFailureTest,
    ::testing::Values(
        OpenFailure{"NoSuchPort", [](const PtyPair& line, const test::TempAppDir&) { return line.EndA() + "x"; },
                    SerialSettings(), ENOENT},
        OpenFailure{"NotATerminal",
                    [](const PtyPair&, const test::TempAppDir& dir) {
                        return dir.WriteProfile("plain.txt", "not a port");
                    },
                    SerialSettings(), ENOTTY},
        OpenFailure{"EmptyName", [](const PtyPair&, const test::TempAppDir&) { return std::string(); },
                    SerialSettings(), EINVAL},
        OpenFailure{"NineDataBits", [](const PtyPair& line, const test::TempAppDir&) { return line.EndA(); },
                    With(9600, 9, 1), EINVAL},
        OpenFailure{"FourDataBits", [](const PtyPair& line, const test::TempAppDir&) { return line.EndA(); },
                    With(9600, 4, 1), EINVAL},
        OpenFailure{"ThreeStopBits", [](const PtyPair& line, const test::TempAppDir&) { return line.EndA(); },
                    With(9600, 8, 3), EINVAL},
        OpenFailure{"RateZero", [](const PtyPair& line, const test::TempAppDir&) { return line.EndA(); },
                    With(0, 8, 1), EINVAL}),
    [](const auto& info) { return std::string(info.param.szName); });

}  // namespace
}  // namespace zel
