// Every family on a local serial line, through the exports: zelsim serves
// the shipped examples' devices on one end of a socat pseudo-terminal pair,
// the library opens the other as serial:<end>,9600,8N1 with the shipped
// profiles. Each family is polled, read and set; then the line goes (socat
// ended), the channel's status falls to 0, the line comes back behind the
// same names, and DLL_ZelReConnection brings the channel back to work: polls,
// read-outs and a set.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/PtyPair.h"
#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"
#include "zelvane.h"

namespace zel::test {
namespace {

constexpr uint32_t kWaitMs = 10000;
// Part of the channel's key, unused on a serial line.
constexpr int kKeyPort = 40;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string LastError() {
    char text[512] = {};
    return DLL_ZelGetLastErrorText(text, sizeof(text)) >= 0 ? text : "(does not fit)";
}

// A channel on the line: its key, as every export takes it.
struct Channel {
    std::string app;
    int type = 0;
    std::string profile;
    std::string ip;
    int addr = 0;
};

// What one family does through the exports, each step judged by its own
// checks (with gtest's macros) against the devices of examples/devices.ini.
struct Family {
    const char* name;
    int type;
    const char* profile;
    int addr;
    std::function<void(const Channel&)> pollAndRead;
    std::function<void(const Channel&, zelsim::Simulator&)> set;
};

void PrintTo(const Family& family, std::ostream* out) { *out << family.name; }

// The Modbus device at addr holds first, second from register 0; a write of
// register 1 is seen in the simulator's table.
Family Modbus(const char* name, int type, const char* profile, int addr, uint16_t first, uint16_t second) {
    Family f{name, type, profile, addr, nullptr, nullptr};
    f.pollAndRead = [=](const Channel& ch) {
        ASSERT_EQ(DLL_ZelModbusDeviceRequestData(ch.type, ch.ip.c_str(), kKeyPort, ch.addr), 0) << LastError();
        unsigned short words[2] = {};
        unsigned int ageMs = 0xFFFFFFFFu;
        ASSERT_EQ(DLL_ZelModbusReadRegisters(ch.type, ch.ip.c_str(), kKeyPort, ch.addr, 3, 0, 2, words, &ageMs), 2)
            << LastError();
        EXPECT_EQ(words[0], first);
        EXPECT_EQ(words[1], second);
        EXPECT_LT(ageMs, 120000u);
    };
    f.set = [=](const Channel& ch, zelsim::Simulator& sim) {
        const unsigned short value = 4321;
        int iException = -1;
        ASSERT_EQ(DLL_ZelModbusWrite(ch.type, ch.ip.c_str(), kKeyPort, ch.addr, 6, 1, 1, &value, &iException), ZEL_OK)
            << LastError();
        EXPECT_EQ(iException, 0);
        zelsim::ModbusDevice device = type == 1 ? sim.Rtu(addr) : sim.Ascii(addr);
        EXPECT_EQ(device.HoldingAt(1), value);
    };
    return f;
}

// DLL_ZelSetValue on the channel; the device's return code.
int SetValue(const Channel& ch, const char* section, int channel, const char* value) {
    int code = -1;
    EXPECT_EQ(DLL_ZelSetValue(ch.type, ch.app.c_str(), ch.profile.c_str(), ch.ip.c_str(), kKeyPort, ch.addr, section,
                              channel, value, &code),
              ZEL_OK)
        << LastError();
    return code;
}

// A profile device: its values by command name as text, and one set.
Family Profiled(const char* name, const char* profile, int addr, std::vector<std::pair<const char*, const char*>> values,
                std::function<void(const Channel&, zelsim::Simulator&)> set) {
    Family f{name, 3, profile, addr, nullptr, std::move(set)};
    f.pollAndRead = [values](const Channel& ch) {
        DLL_ZelMostDeviceRequestData(ch.type, ch.profile.c_str(), ch.ip.c_str(), kKeyPort, ch.addr);
        for (const auto& v : values) {
            SCOPED_TRACE(v.first);
            char text[128] = {};
            unsigned int ageMs = 0xFFFFFFFFu;
            const int n = DLL_ZelReadValue(ch.app.c_str(), ch.type, ch.profile.c_str(), ch.ip.c_str(), kKeyPort,
                                           ch.addr, v.first, text, sizeof(text), &ageMs);
            EXPECT_GE(n, 0) << LastError();
            EXPECT_STREQ(text, v.second);
            EXPECT_LT(ageMs, 120000u);
        }
    };
    return f;
}

const Family kFamilies[] = {
    Modbus("Modbus RTU", 1, "PowerMeter.ini", 7, 2305, 2298),
    Modbus("Modbus ASCII", 2, "TempCtrl.ini", 21, 250, 300),
    Profiled("YD/T 1363.3", "UpsUH11.ini", 1, {{"cmd-UIN", "220.500000"}, {"cmd-MODEL", "UH11-10K  "}},
             [](const Channel& ch, zelsim::Simulator& sim) {
                 EXPECT_EQ(SetValue(ch, "remote-ctrl", 0, "10"), 0);
                 const std::vector<zelsim::YdtSetCommand> sets = sim.Ydt(ch.addr).Sets();
                 ASSERT_EQ(sets.size(), 1u);
                 EXPECT_EQ(sets[0].cid2, 0x45);
                 EXPECT_EQ(sets[0].info, "10");
             }),
    Profiled("DCON digital I/O", "icpdas.ini", 5, {{"", "0503"}},
             [](const Channel& ch, zelsim::Simulator& sim) {
                 EXPECT_EQ(SetValue(ch, "", 1, "1"), 0);
                 // Output 1 on beside 0 and 2.
                 EXPECT_EQ(sim.Dio(ch.addr).Status(), "0703");
             }),
};

class SerialFamilies : public ::testing::TestWithParam<Family> {
protected:
    void SetUp() override {
        std::string reason;
        if (!PtyPair::Available(&reason)) GTEST_SKIP() << reason;
        InitSockets();
        line = std::make_unique<PtyPair>();
        zelsim::Description d;
        std::string error;
        ASSERT_TRUE(zelsim::Description::Load(std::string(ZELVANE_EXAMPLES_DIR) + "/devices.ini", d, error)) << error;
        sim = std::make_unique<zelsim::Simulator>(d);
        ASSERT_TRUE(sim->StartSerial(line->EndA(), SerialSettings())) << sim->LastError();

        const Family& f = GetParam();
        app.WriteProfile(f.profile, ReadText(std::string(ZELVANE_EXAMPLES_DIR) + "/config/" + f.profile));
        ch = Channel{app.Path(), f.type, f.profile, "serial:" + line->EndB() + ",9600,8N1", f.addr};
        ASSERT_LE(ch.ip.size(), 31u) << ch.ip;
    }
    void TearDown() override {
        if (open) DLL_ZelUnInit(ch.app.c_str(), ch.type, ch.profile.c_str(), ch.ip.c_str(), kKeyPort);
        if (sim) sim->Stop();
    }

    int Status() const {
        return DLL_ZelGetSocketStatus(ch.app.c_str(), ch.type, ch.profile.c_str(), ch.ip.c_str(), kKeyPort);
    }

    std::unique_ptr<PtyPair> line;
    std::unique_ptr<zelsim::Simulator> sim;
    TempAppDir app;
    LogCapture log{DLL_ZelSetLogHandler};
    Channel ch;
    bool open = false;
};

TEST_P(SerialFamilies, PolledReadAndSetThenTheLineLostAndRecovered) {
    const Family& f = GetParam();
    ASSERT_EQ(DLL_ZelInit(ch.app.c_str(), ch.type, ch.profile.c_str(), ch.ip.c_str(), kKeyPort), 1) << LastError();
    open = true;
    EXPECT_EQ(Status(), 1);
    {
        SCOPED_TRACE("on the line");
        f.pollAndRead(ch);
    }
    // Every frame went over the line: nothing else reaches the simulator.
    EXPECT_EQ(sim->ConnectionsAccepted(), 1);
    EXPECT_FALSE(sim->Received().empty());

    line->Stop();
    EXPECT_TRUE(Eventually([&] { return Status() == 0; }, kWaitMs)) << "the channel did not see the line go";

    line->Start();
    ASSERT_TRUE(sim->WaitForConnections(2, kWaitMs)) << "zelsim did not open its end again";
    EXPECT_EQ(DLL_ZelDisConnection(ch.app.c_str(), ch.type, ch.profile.c_str(), ch.ip.c_str(), kKeyPort), 1);
    ASSERT_EQ(DLL_ZelReConnection(ch.app.c_str(), ch.type, ch.profile.c_str(), ch.ip.c_str(), kKeyPort), 1)
        << LastError();
    EXPECT_EQ(Status(), 1);
    sim->ClearReceived();
    {
        SCOPED_TRACE("after the line came back");
        f.pollAndRead(ch);
        // Last, as it changes what a read-out gives.
        f.set(ch, *sim);
    }
    ASSERT_FALSE(sim->Received().empty());
    EXPECT_EQ(sim->Received().back().connection, 1);
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, SerialFamilies, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& info) { return NameOf(info.param.name); });

}  // namespace
}  // namespace zel::test
