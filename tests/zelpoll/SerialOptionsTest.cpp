// zelpoll's serial port options, refused before anything is opened: the
// two ways of naming a port, and the library's 31 characters of IP text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelpollFixture.h"

namespace zelpoll::test {
namespace {

TEST_F(Zelpoll, RefusesSerialPortsThatCannotBeAChannel) {
    // "serial:" and 24 characters make the 31 the library's field holds.
    const std::string fits = "/dev/ttyUSB0,115200,8E1x";
    ASSERT_EQ(fits.size(), 24u);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } table[] = {
        {{"--serial", fits + "x", "--type", "1"}, "bad serial port '/dev/ttyUSB0,115200,8E1xx'"},
        {{"--gateway", "serial:" + fits + "x", "--type", "1"}, "bad gateway 'serial:/dev/ttyUSB0,115200,8E1xx'"},
        {{"--serial", "", "--type", "1"}, "bad serial port ''"},
        {{"--gateway", "serial:", "--type", "1"}, "bad gateway 'serial:'"},
        {{"--serial", "/dev/ttyUSB0", "--gateway", gateway, "--type", "1"}, "one gateway or serial port"},
        {{"--gateway", gateway, "--serial", "/dev/ttyUSB0", "--type", "1"}, "one gateway or serial port"},
        {{"--type", "1"}, "no gateway (--gateway HOST[:PORT]) nor serial port (--serial PORT,BAUD,FRAME)"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.message);
        const ProgramResult r = Run(c.args);
        EXPECT_RUN(r, 2);
        EXPECT_TRUE(Has(r.err, std::string("zelpoll: ") + c.message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(sim.ConnectionsAccepted(), 0);
}

}  // namespace
}  // namespace zelpoll::test
