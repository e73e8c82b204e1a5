// The example profiles (examples/config) against the example devices file
// (examples/devices.ini), through the exports: every value that a profile
// names comes back as the devices file means it, so a wrong length text,
// Index or code in either file fails here, not in a user's first demo.
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codecs/ProfileSections.h"
#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"
#include "zelvane.h"

namespace {

// The build supplies the examples directory. It serves twice: the simulator loads devices.ini from
// it, and the exports take it as the application directory under which they look for the profiles.
const char kAppDir[] = ZELVANE_EXAMPLES_DIR;
const char kIP[] = "127.0.0.1";

// cmd is the name handed to the read export, text the exact string it must give back. The
// comparison is character by character, so the six decimals of "220.500000" and the two blanks
// that end "UH11-10K  " count.
struct YdtValue {
    const char* cmd;
    const char* text;
};

// addr has to be the address that devices.ini gives the device, since the poll and the read-outs
// are sent to it.
struct YdtProfile {
    const char* name;
    int addr;
    std::vector<YdtValue> values;
};

// What examples/devices.ini serves, decoded; also the demo's table.
const std::vector<YdtProfile>& YdtProfiles() {
    static const std::vector<YdtProfile> profiles = {
        {"UpsUH11.ini", 1,
         {{"cmd-UIN", "220.500000"}, {"cmd-FIN", "50.000000"}, {"cmd-UOUT", "220.000000"},
          {"cmd-FOUT", "49.750000"}, {"cmd-IOUT", "12.250000"}, {"cmd-UBAT", "54.500000"},
          {"cmd-LOAD", "35"}, {"cmd-TEMP", "26"}, {"cmd-BTIME", "120"}, {"cmd-BCAP", "95"},
          {"cmd-NBAT", "32"}, {"cmd-INV", "1"}, {"cmd-ONBAT", "0"}, {"cmd-RECT", "1"},
          {"cmd-STAT", "10100000"}, {"cmd-MODE", "1"}, {"cmd-ALM1", "00000000"}, {"cmd-BLOW", "0"},
          {"cmd-FAN", "1"}, {"cmd-MODEL", "UH11-10K  "}, {"cmd-SWVER", "0102"},
          {"cmd-MAKER", "ACME POWER SYSTEMS  "}}},
        {"BatteryAdu.ini", 2,
         {{"cmd-NCELL", "4"}, {"cmd-V1", "13520"}, {"cmd-V2", "13480"}, {"cmd-V3", "13550"},
          {"cmd-V4", "13490"}, {"cmd-TEMP", "23"}, {"cmd-SOC", "90"}, {"cmd-VSTR", "54.000000"},
          {"cmd-ISTR", "-2.500000"}, {"cmd-BLK", "0000"}, {"cmd-HITMP", "0"}}},
        {"dme3000.ini", 3, {{"cmd-UA", "1.000000"}, {"cmd-FQ", "258"}, {"cmd-ST", "1"}}},
    };
    return profiles;
}

class Examples : public ::testing::Test {
protected:
    static void SetUpTestSuite() { zel::test::InitSockets(); }

    // A fresh simulator per test keeps a register or output that one test writes out of the next.
    // Port 0 leaves the choice of port to the system, so the real one is asked for after the
    // start. A failed ASSERT here keeps the test body from running.
    void SetUp() override {
        zelsim::Description description;
        std::string error;
        ASSERT_TRUE(zelsim::Description::Load(std::string(kAppDir) + "/devices.ini", description, error)) << error;
        m_sim = std::make_unique<zelsim::Simulator>(description);
        ASSERT_TRUE(m_sim->Start(0)) << m_sim->LastError();
        m_port = m_sim->Port();
    }

    void TearDown() override {
        // TearDown also runs after a SetUp that failed, and m_sim is still null when loading the
        // devices file was what failed.
        if (m_sim) m_sim->Stop();
    }

    // Register bytes of a Modbus RTU read-out, as the host gets them.
    std::vector<unsigned char> ReadRtu(int addr, int regAddr, int regCount, int funcCode) {
        // The 0xEE filling shows afterwards where the export stopped writing. A failed call is
        // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
        std::vector<unsigned char> data(256, 0xEE);
        EXPECT_EQ(DLL_ZelModbusDeviceResponseData(1, kIP, m_port, addr, regAddr, regCount, funcCode, data.data()), 0);
        return data;
    }

    std::unique_ptr<zelsim::Simulator> m_sim;
    int m_port = 0;
};

// Every command that a profile lists is in the table above, and no other.
TEST_F(Examples, TableCoversEveryListedCommand) {
    for (const YdtProfile& profile : YdtProfiles()) {
        SCOPED_TRACE(profile.name);
        std::set<std::string> listed;
        const int nCount = zel::ReadRequestCount(kAppDir, profile.name);
        // Without a request the loop below would check nothing and the test would compare an empty
        // set.
        ASSERT_GT(nCount, 0);
        for (int r = 1; r <= nCount; ++r) {
            zel::RequestSection section{};
            zel::ReadRequestSection(kAppDir, profile.name, ("request" + std::to_string(r)).c_str(), section);
            std::string list = section.cmdlist;
            ASSERT_FALSE(list.empty());
            ASSERT_EQ(list.back(), ',') << "the last name needs its comma";
            int nNames = 0;
            // Takes the names between commas: "UIN,FIN," gives "cmd-UIN" (from 0, comma 3), then
            // "cmd-FIN" (from 4, comma 7), and the search from 8 finds no comma and ends the loop.
            for (size_t from = 0, comma; (comma = list.find(',', from)) != std::string::npos; from = comma + 1) {
                listed.insert("cmd-" + list.substr(from, comma - from));
                ++nNames;
            }
            // nNames also counts a repeated name, which the set swallows, so it can be held
            // against the count that the section states.
            EXPECT_EQ(section.cmdcount, nNames) << "request" << r;
            // The length text is sent as written: it must match the INFO.
            EXPECT_STREQ(section.length, section.IsDataFlag == 1 ? "E002" : "0000") << "request" << r;
        }
        std::set<std::string> tabled;
        for (const YdtValue& v : profile.values) tabled.insert(v.cmd);
        // Comparing whole sets fails in both directions: for a command the profile lists but the
        // table lacks, and for one the table has but no request reads.
        EXPECT_EQ(listed, tabled);
    }
}

TEST_F(Examples, YdtProfilesReadEveryValue) {
    // Installed before the first channel opens and kept for all three profiles, so the check after
    // the loop covers the messages of the whole run.
    zel::test::LogCapture log{DLL_ZelSetLogHandler};
    for (const YdtProfile& profile : YdtProfiles()) {
        SCOPED_TRACE(profile.name);
        // The profiles share type, IP and port, so the channel of one is closed at the end of its
        // turn before the next is opened.
        ASSERT_EQ(DLL_ZelInit(kAppDir, 3, profile.name, kIP, m_port), 1);
        // The test expects -1 here although the read-outs that follow succeed, so it is the
        // values, not this return, that show the poll worked.
        EXPECT_EQ(DLL_ZelMostDeviceRequestData(3, profile.name, kIP, m_port, profile.addr), -1);
        for (const YdtValue& v : profile.values) {
            SCOPED_TRACE(v.cmd);
            // Cleared for each command, so that text left by the previous one cannot pass for an
            // answer.
            char value[256] = {};
            ASSERT_EQ(DLL_ZelMostDeviceResponseData(kAppDir, 3, profile.name, kIP, m_port, profile.addr, v.cmd, value),
                      0);
            EXPECT_STREQ(value, v.text);
        }
        DLL_ZelUnInit(kAppDir, 3, profile.name, kIP, m_port);
    }
    // Nothing but the drop that closing a channel reports.
    EXPECT_EQ(log.Total(), log.Count("Connection lost with server. Need restart.")) << log.Summary();
}

TEST_F(Examples, ModbusRtuMeter) {
    ASSERT_EQ(DLL_ZelInit(kAppDir, 1, "PowerMeter.ini", kIP, m_port), 1);
    ASSERT_EQ(DLL_ZelModbusDeviceRequestData(1, kIP, m_port, 7), 0);

    const std::vector<unsigned char> holding = ReadRtu(7, 0, 10, 3);
    const uint16_t want[] = {2305, 2298, 2311, 1250, 1180, 1320, 5002, 982, 8420, 1530};
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Registers arrive high byte first: 2305 comes as 09 01, and 9 * 256 + 1 = 2305.
        EXPECT_EQ(holding[2 * i] << 8 | holding[2 * i + 1], want[i]);
    }
    // Ten registers fill bytes 0 to 19, so byte 20 must still hold the filling from ReadRtu.
    EXPECT_EQ(holding[20], 0xEE) << "no byte beyond the ten registers";

    // Two input registers form one 32-bit number, high word first: 00 01 86 A0 is 100000.
    const std::vector<unsigned char> energy = ReadRtu(7, 0, 2, 4);
    EXPECT_EQ((energy[0] << 24 | energy[1] << 16 | energy[2] << 8 | energy[3]), 100000);
    EXPECT_EQ(ReadRtu(7, 0, 1, 1)[0], 0x05) << "coils 0 and 2 closed";

    // A write of register 1 (function code 6) reaches the meter.
    EXPECT_EQ(DLL_ZelModbusDeviceSet(0, 1, kIP, m_port, 7, 1, 1, 6, "2300"), 0);
    // Asks the simulated meter itself instead of polling through the library, and waits because
    // the write may arrive after the export has returned.
    EXPECT_TRUE(zel::test::Eventually([&] { return m_sim->Rtu(7).HoldingAt(1) == 2300; }, 10000));
    DLL_ZelUnInit(kAppDir, 1, "PowerMeter.ini", kIP, m_port);
}

TEST_F(Examples, ModbusAsciiController) {
    ASSERT_EQ(DLL_ZelInit(kAppDir, 2, "TempCtrl.ini", kIP, m_port), 1);
    ASSERT_EQ(DLL_ZelModbusDeviceRequestData(2, kIP, m_port, 21), 0);
    char text[64] = {};
    ASSERT_EQ(DLL_ZelModbusDeviceResponseData(2, kIP, m_port, 21, 0, 4, 3, text), 0);
    // Four registers are 8 data bytes but 16 hexadecimal digits. With 8 characters copied, only
    // 00FA (250) and 012C (300) appear.
    EXPECT_STREQ(text, "00FA012C") << "the byte count (8) limits the text to the first two registers";
    char inputs[64] = {};
    // The same limit with two registers: 4 data bytes allow 4 characters, which is the first
    // register alone.
    ASSERT_EQ(DLL_ZelModbusDeviceResponseData(2, kIP, m_port, 21, 0, 2, 4, inputs), 0);
    EXPECT_STREQ(inputs, "00FB");
    DLL_ZelUnInit(kAppDir, 2, "TempCtrl.ini", kIP, m_port);
}

TEST_F(Examples, DigitalIoModule) {
    ASSERT_EQ(DLL_ZelInit(kAppDir, 3, "icpdas.ini", kIP, m_port), 1);
    DLL_ZelMostDeviceRequestData(3, "icpdas.ini", kIP, m_port, 5);
    char status[8] = {};
    ASSERT_EQ(DLL_ZelMostDeviceResponseData(kAppDir, 3, "icpdas.ini", kIP, m_port, 5, "", status), 0);
    // The first two digits are the output byte: 05 has bits 0 and 2 set. Setting bit 1 below turns
    // it into 07 and leaves the 03 behind it alone.
    EXPECT_STREQ(status, "0503");

    // Output channel 1 on: bit 1 of the output byte.
    EXPECT_EQ(DLL_ZelMostDeviceSet(3, kAppDir, "icpdas.ini", kIP, m_port, 5, "", 1, "1"), 0);
    EXPECT_TRUE(zel::test::Eventually([&] { return m_sim->Dio(5).Status() == "0703"; }, 10000))
        << m_sim->Dio(5).Status();
    DLL_ZelUnInit(kAppDir, 3, "icpdas.ini", kIP, m_port);
}

TEST_F(Examples, UpsRemoteControlSection) {
    ASSERT_EQ(DLL_ZelInit(kAppDir, 3, "UpsUH11.ini", kIP, m_port), 1);
    EXPECT_EQ(DLL_ZelMostDeviceSet(3, kAppDir, "UpsUH11.ini", kIP, m_port, 1, "remote-ctrl", 0, "10"), 0);
    // Must be an ASSERT: front() on an empty list is undefined, so the test has to stop here when
    // no command arrived.
    ASSERT_TRUE(zel::test::Eventually([&] { return !m_sim->Ydt(1).Sets().empty(); }, 10000));
    const zelsim::YdtSetCommand set = m_sim->Ydt(1).Sets().front();
    EXPECT_EQ(set.cid2, 0x45);
    EXPECT_EQ(set.info, "10");
    DLL_ZelUnInit(kAppDir, 3, "UpsUH11.ini", kIP, m_port);
}

}  // namespace
