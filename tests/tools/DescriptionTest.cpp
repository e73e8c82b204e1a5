// The devices file as a person writes it, and the mistakes they make.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "tools/zelsim/Description.h"

namespace zelsim {
namespace {

// Feeds devices files as text to Description::Parse and compares the numbers, tables and faults
// that come out, or the message when the text is refused. Parse fills a Description and an error
// string given by the caller and returns whether the text was accepted; Load does the same from a
// path and puts that path before the message. Valid texts are checked field by field and through
// Summary(), wrong ones by the line number and wording of the error. The tests share no state:
// each declares its own Description and error.
TEST(Description, ReadsEveryKindOfSection) {
    const std::string text =
        "; a gateway with one of each\r\n"
        "[Gateway]\r\n"
        "Port = 4100\r\n"
        "split = 3 ; pieces of three bytes\r\n"
        "split_delay = 5\r\n"
        "baud = 9600\r\n"
        "shared = yes\r\n"
        "\r\n"
        "[yd 1]\r\n"
        "cid1 = 60\r\n"
        "reply.42 = 00:0000803F0102\r\n"
        "reply.44.01 = 00:05\r\n"
        "reply.45 = 02\r\n"
        "unknown = silent\r\n"
        "[ydt 0x0A]\n"
        "ver = 20\n"
        "cid1 = 2A\n"
        "delay = 2500\n"
        "[rtu 7]\n"
        "holding.0 = 10, 258\n"
        "input.0x10 = 0x1234\n"
        "coil.2 = 1,0,1\n"
        "discrete.0 = 1\n"
        "holding.size = 100\n"
        "[ascii 7]\n"
        "holding.5 = 65535\n"
        "exception = 4\n"
        "[DIO 3]\n"
        "status = 0f00\n"
        "garbage = instead\n"
        "garbage_bytes = 3F 3F\n"
        "drop_after = 2\n"
        "drop_mode = reset\n";
    Description d;
    std::string error;
    ASSERT_TRUE(Description::Parse(text, d, error)) << error;
    EXPECT_EQ(d.port, 4100);
    // The value ends at the semicolon: 'split = 3 ; pieces of three bytes' gives 3.
    EXPECT_EQ(d.faults.splitBytes, 3);
    EXPECT_EQ(d.faults.splitDelayMs, 5);
    EXPECT_EQ(d.line.baud, 9600);
    EXPECT_TRUE(d.line.shared);

    ASSERT_EQ(d.ydt.count(1), 1u);
    const YdtDeviceSpec& y = d.ydt[1];
    // [yd 1] has no ver key, so this is the default. Where the key is given it is read as hex:
    // 'ver = 20' in the next device gives 0x20, not 20.
    EXPECT_EQ(y.ver, 0x21);
    EXPECT_EQ(y.cid1, 0x60);
    EXPECT_TRUE(y.unknownSilent);
    // Neither the gateway's split nor 'unknown = silent' gives a device faults of its own, while
    // the delay in the section of device 10 does.
    EXPECT_FALSE(y.hasFaults);
    ASSERT_EQ(y.replies.size(), 3u);
    EXPECT_EQ(y.replies[0].cid2, 0x42);
    // A key without a third part, reply.42, matches whatever INFO the request has; reply.44.01 is
    // tied to INFO 01.
    EXPECT_TRUE(y.replies[0].anyInfo);
    EXPECT_EQ(y.replies[0].info, "0000803F0102");
    EXPECT_FALSE(y.replies[1].anyInfo);
    EXPECT_EQ(y.replies[1].requestInfo, "01");
    EXPECT_EQ(y.replies[1].info, "05");
    // Without a colon the value is the RTN alone, so '02' leaves the INFO empty.
    EXPECT_EQ(y.replies[2].rtn, 0x02);
    EXPECT_EQ(y.replies[2].info, "");
    // The yd and ydt sections fill one map, and the address may be hex: 0x0A is stored under 10.
    ASSERT_EQ(d.ydt.count(10), 1u);
    EXPECT_EQ(d.ydt[10].ver, 0x20);
    EXPECT_TRUE(d.ydt[10].hasFaults);
    EXPECT_EQ(d.ydt[10].faults.delayMs, 2500);

    const ModbusDeviceSpec& r = d.rtu[7];
    // A list fills addresses upwards from the one in the key: 'holding.0 = 10, 258' sets 0 and 1,
    // and 'coil.2 = 1,0,1' sets 2, 3 and 4.
    EXPECT_EQ(r.tables[int(ModbusTable::Holding)].at(0), 10);
    EXPECT_EQ(r.tables[int(ModbusTable::Holding)].at(1), 258);
    EXPECT_EQ(r.tables[int(ModbusTable::Inputs)].at(16), 0x1234);
    EXPECT_EQ(r.tables[int(ModbusTable::Coils)].at(2), 1);
    EXPECT_EQ(r.tables[int(ModbusTable::Coils)].at(3), 0);
    EXPECT_EQ(r.tables[int(ModbusTable::Coils)].at(4), 1);
    EXPECT_EQ(r.tables[int(ModbusTable::Discretes)].at(0), 1);
    EXPECT_EQ(r.sizes[int(ModbusTable::Holding)], 100u);
    // No input.size was given, so the table spans all 65536 addresses.
    EXPECT_EQ(r.sizes[int(ModbusTable::Inputs)], 65536u);
    EXPECT_EQ(d.ascii[7].tables[int(ModbusTable::Holding)].at(5), 65535);
    EXPECT_EQ(d.ascii[7].faults.exceptionCode, 4);

    const DioDeviceSpec& m = d.dio[3];
    EXPECT_EQ(m.status, 0x0F00);
    EXPECT_TRUE(m.hasFaults);
    EXPECT_EQ(m.faults.garbage, GarbageMode::Instead);
    EXPECT_EQ(m.faults.garbageBytes, (std::vector<uint8_t>{0x3F, 0x3F}));
    EXPECT_EQ(m.faults.dropAfter, 2);
    EXPECT_EQ(m.faults.dropMode, DropMode::Reset);
    EXPECT_EQ(d.Summary(), "2 YD/T, 1 RTU, 1 ASCII, 1 DIO devices");
}

TEST(Description, NamesTheLineAndTheMistake) {
    const struct {
        const char* text;
        const char* error;
    } table[] = {
        {"[rtu 1]\nholding.0 = 1\nfoo = 2\n", "line 3: unknown key 'foo' in [rtu 1]"},
        {"port = 1\n", "line 1: key outside a section"},
        {"[gateway\n", "line 1: section header without ']'"},
        {"[gateway]\nport = 70000\n", "line 2: port must be 0 to 65535"},
        {"[gateway]\njust words\n", "line 2: expected key = value or [section], got 'just words'"},
        {"[modem 1]\n", "line 1: unknown section [modem 1]"},
        {"[rtu]\n", "line 1: [rtu]: device address must be 1 to 247"},
        {"[rtu 0]\n", "line 1: [rtu 0]: device address must be 1 to 247"},
        {"[dio 100]\n", "line 1: [dio 100]: device address must be 0 to 99"},
        {"[yd 1]\nreply.42 = 00:01\n", "line 1: [yd 1] needs cid1"},
        {"[yd 1]\ncid1 = 6\n", "line 2: cid1 must be two hex digits"},
        {"[yd 1]\ncid1 = 60\nreply.4G = 00\n", "line 3: reply key is reply.CID2 or reply.CID2.INFO"},
        {"[yd 1]\ncid1 = 60\nreply.42 = OK:01\n", "line 3: reply value is RTN[:INFO]"},
        {"[rtu 1]\nholding.0 = 1, x\n", "line 2: bad value 'x' (0 to 65535)"},
        {"[rtu 1]\ncoil.0 = 2\n", "line 2: bad value '2' (0 or 1)"},
        {"[rtu 1]\nholding.65535 = 1, 2\n", "line 2: values run past address 65535"},
        {"[rtu 1]\nholding.size = 65537\n", "line 2: size must be 0 to 65536"},
        {"[dio 1]\nstatus = 0F0\n", "line 2: status must be four hex digits"},
        {"[dio 1]\nsilent = maybe\n", "line 2: bad value 'maybe' for silent"},
        {"[gateway]\ngarbage = sometimes\n", "line 2: bad value 'sometimes' for garbage"},
        {"[gateway]\nbaud = fast\n", "line 2: baud must be 0 to 4000000"},
        {"[gateway]\nbaud = 4000001\n", "line 2: baud must be 0 to 4000000"},
        {"[gateway]\nshared = sometimes\n", "line 2: bad value 'sometimes' for shared"},
        {"[rtu 1]\nbaud = 9600\n", "line 2: unknown key 'baud' in [rtu 1]"},
        {"[rtu 1]\n[rtu 1]\n", "line 2: device [rtu 1] given twice"},
        {"[dio 1]\n[dcon 01]\n", "line 2: device [dcon 01] given twice"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.text);
        Description d;
        std::string error;
        EXPECT_FALSE(Description::Parse(c.text, d, error));
        // Only the start of the message is compared, so it may go on after the expected text. An
        // error shorter than that text still fails.
        EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << error;
    }
}

TEST(Description, TheLineIsOffUnlessAsked) {
    Description d;
    std::string error;
    ASSERT_TRUE(Description::Parse("[gateway]\nport = 4001\n[rtu 1]\n", d, error)) << error;
    EXPECT_EQ(d.line.baud, 0);
    EXPECT_FALSE(d.line.shared);
    EXPECT_FALSE(d.line.Serialised());
}

// Duplicates are looked for within a family: address 1 is accepted four times here, while a second
// [rtu 1] is refused. The text also shows that the spaces around '=' may be left out.
TEST(Description, SameAddressInEachFamilyIsAllowed) {
    Description d;
    std::string error;
    ASSERT_TRUE(Description::Parse("[yd 1]\ncid1=60\n[rtu 1]\n[ascii 1]\n[dio 1]\n", d, error)) << error;
    EXPECT_EQ(d.Summary(), "1 YD/T, 1 RTU, 1 ASCII, 1 DIO devices");
}

TEST(Description, LoadNamesTheFile) {
    Description d;
    std::string error;
    EXPECT_FALSE(Description::Load("no-such-devices.ini", d, error));
    EXPECT_EQ(error, "no-such-devices.ini: cannot open the devices file");

    const std::string path = "zelsim-description-test.ini";
    {
        // The inner block closes the stream, which writes the text out before Load opens the file.
        std::ofstream out(path);
        out << "[gateway]\nport = 4001\n\n[rtu 1]\nbogus = 1\n";
    }
    EXPECT_FALSE(Description::Load(path, d, error));
    EXPECT_EQ(error, path + ":5: unknown key 'bogus' in [rtu 1]");
    std::remove(path.c_str());
}

}  // namespace
}  // namespace zelsim
