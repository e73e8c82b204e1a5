// Rates as the terminal holds them, read with termios2, which also holds
// rates that have no Bxxx constant.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "platform/last_error.h"
#include "platform/serial.h"
#include "support/PtyPair.h"

namespace zel {
namespace {

class SerialSpeedTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SerialSpeedTest, RateReachesTheTerminal) {
    std::string reason;
    if (!test::PtyPair::Available(&reason)) GTEST_SKIP() << reason;
    test::PtyPair line;
    SerialSettings settings;
    settings.dwBaud = GetParam();
    const SerialFd h = SerialOpen(line.EndA().c_str(), settings);
    ASSERT_NE(h, kInvalidSerial) << GetLastErrorValue();

    const int fd = open(line.EndA().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct termios2 tio;
    const int rc = fd >= 0 ? ioctl(fd, TCGETS2, &tio) : -1;
    if (fd >= 0) close(fd);
    SerialClose(h);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(tio.c_ospeed, GetParam());
    EXPECT_EQ(tio.c_ispeed, GetParam());
}

// Usual rates, and ones without a constant (Modbus lines at 250000, 14400,
// 76800, 500000 baud).
INSTANTIATE_TEST_SUITE_P(Rates, SerialSpeedTest,
                         ::testing::Values(1200u, 9600u, 19200u, 115200u, 14400u, 76800u, 250000u, 500000u));

}  // namespace
}  // namespace zel
