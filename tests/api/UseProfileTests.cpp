// Device addresses of one line that poll by profiles of their own, over the
// channel's one connection: a meter and a controller behind one Modbus
// gateway port, a UPS and a battery monitor behind one YD/T 1363.3 port.
#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"

namespace zel::test {
namespace {

using Words = std::vector<unsigned short>;

// The channel's own profile: a meter whose map starts at 3000.
const char* const kMeterProfile =
    "[request]\nrequest_count=1\n"
    "[request1]\nfunccode=3\nstartaddr=3000\nregnum=4\n";
// A controller's: two holding registers at 0 and three coils at 0.
const char* const kControllerProfile =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=1\nstartaddr=0\nregnum=3\n";

class UseProfile : public ApiTest {
protected:
    // The meter at address 1 and the controller at address 2, one channel
    // opened with the meter's profile.
    void OpenLine(int iDeviceType) {
        m_type = iDeviceType;
        app.WriteProfile("meter.ini", kMeterProfile);
        app.WriteProfile("controller.ini", kControllerProfile);
        zelsim::ModbusDevice meter = AddModbus(iDeviceType, 1);
        meter.Holding(3000, {0x1234, 0xABCD, 0x0000, 0xFFFF});
        zelsim::ModbusDevice controller = AddModbus(iDeviceType, 2);
        controller.Holding(0, {0x0102, 0x0304}).Holding(102, {0x0506}).Coils(0, {1, 0, 1});
        ASSERT_EQ(1, Init(iDeviceType, "meter.ini"));
    }

    int Use(int iAddr, const char* szProfile) {
        return DLL_ZelUseProfile(m_type, kIP, Port(), iAddr, app.Path(), szProfile);
    }
    void PollBoth() {
        ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(m_type, kIP, Port(), 1));
        ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(m_type, kIP, Port(), 2));
    }
    int Read(int iAddr, int iFuncCode, int iFirst, int iCount, Words& values) {
        values.assign(static_cast<size_t>(iCount), 0xEEEE);
        return DLL_ZelModbusReadRegisters(m_type, kIP, Port(), iAddr, iFuncCode, iFirst, iCount, values.data(),
                                          nullptr);
    }
    // Both devices read by their own requests and not by the other's.
    void ExpectEachByItsOwn() {
        const struct {
            int addr, fc, first, count, result;
            Words want;
        } rows[] = {
            {1, 3, 3000, 4, 4, {0x1234, 0xABCD, 0x0000, 0xFFFF}},
            {2, 3, 0, 2, 2, {0x0102, 0x0304}},
            {2, 1, 0, 3, 3, {1, 0, 1}},
            {1, 3, 0, 2, ZEL_E_NOT_POLLED, {}},
            {2, 3, 3000, 1, ZEL_E_NOT_POLLED, {}},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(FormatText("address %d fc %d register %d", r.addr, r.fc, r.first));
            Words values;
            ASSERT_EQ(r.result, Read(r.addr, r.fc, r.first, r.count, values)) << LastErrorText();
            if (r.result > 0) {
                EXPECT_EQ(r.want, values);
            }
        }
    }
    // The legacy read-out of the controller's first request.
    void ExpectLegacyControllerRead() {
        unsigned char data[16] = {};
        ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(m_type, kIP, Port(), 2, 0, 2, 3, data));
        if (m_type != 2) {
            EXPECT_EQ(0, std::memcmp("\x01\x02\x03\x04", data, 4));
        } else {
            EXPECT_STREQ("0102", reinterpret_cast<const char*>(data));
        }
    }

    int m_type = 1;
};

class UseProfileFraming : public UseProfile, public ::testing::WithParamInterface<int> {};

TEST_P(UseProfileFraming, MeterAndControllerShareOneLine) {
    OpenLine(GetParam());
    // By the channel's profile the controller is polled at the meter's map.
    PollBoth();
    Words values;
    EXPECT_EQ(ZEL_E_NOT_POLLED, Read(2, 3, 0, 2, values));
    unsigned char data[16] = {};
    EXPECT_EQ(-1, DLL_ZelModbusDeviceResponseData(m_type, kIP, Port(), 2, 0, 2, 3, data));

    ASSERT_EQ(ZEL_OK, Use(2, "controller.ini")) << LastErrorText();
    PollBoth();
    ExpectEachByItsOwn();
    ExpectLegacyControllerRead();
    ExpectConnections(1);
}

TEST_P(UseProfileFraming, ChangingTheProfileForgetsOnlyThatAddress) {
    OpenLine(GetParam());
    ASSERT_EQ(ZEL_OK, Use(2, "controller.ini"));
    PollBoth();
    // The meter's profile under another name: a table of its own.
    app.WriteProfile("meter-copy.ini", kMeterProfile);
    ASSERT_EQ(ZEL_OK, Use(2, "meter-copy.ini"));
    Words values;
    EXPECT_EQ(4, Read(1, 3, 3000, 4, values)) << LastErrorText();
    EXPECT_NE(4, Read(2, 3, 3000, 4, values));  // nothing filed yet by the new requests
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(m_type, kIP, Port(), 2));
    EXPECT_EQ(4, Read(2, 3, 3000, 4, values)) << LastErrorText();
    EXPECT_EQ(ZEL_E_NOT_POLLED, Read(2, 3, 0, 2, values));
}

TEST_P(UseProfileFraming, ChannelsOwnProfileTakesTheAddressBack) {
    OpenLine(GetParam());
    ASSERT_EQ(ZEL_OK, Use(2, "controller.ini"));
    PollBoth();
    ASSERT_EQ(ZEL_OK, Use(2, "METER.ini")) << LastErrorText();
    PollBoth();
    Words values;
    EXPECT_EQ(ZEL_E_NOT_POLLED, Read(2, 3, 0, 2, values));
    EXPECT_EQ(4, Read(2, 3, 3000, 4, values)) << LastErrorText();
    EXPECT_EQ(4, Read(1, 3, 3000, 4, values)) << LastErrorText();
}

// The address's profile is read again at the connect, as the channel's is.
TEST_P(UseProfileFraming, SurvivesAReconnectAndIsReadAgain) {
    OpenLine(GetParam());
    ASSERT_EQ(ZEL_OK, Use(2, "controller.ini"));
    ASSERT_EQ(1, DLL_ZelDisConnection(app.Path(), m_type, "meter.ini", kIP, Port()));
    ASSERT_EQ(1, DLL_ZelReConnection(app.Path(), m_type, "meter.ini", kIP, Port())) << LastErrorText();
    PollBoth();
    ExpectEachByItsOwn();

    app.WriteProfile("controller.ini", "[request]\nrequest_count=1\n"
                                       "[request1]\nfunccode=3\nstartaddr=102\nregnum=1\n");
    ASSERT_EQ(1, DLL_ZelDisConnection(app.Path(), m_type, "meter.ini", kIP, Port()));
    ASSERT_EQ(1, DLL_ZelReConnection(app.Path(), m_type, "meter.ini", kIP, Port())) << LastErrorText();
    PollBoth();
    Words values;
    ASSERT_EQ(1, Read(2, 3, 102, 1, values)) << LastErrorText();
    EXPECT_EQ(Words{0x0506}, values);
    EXPECT_EQ(ZEL_E_NOT_POLLED, Read(2, 3, 0, 2, values));
}

INSTANTIATE_TEST_SUITE_P(Modbus, UseProfileFraming, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return FramingName(info.param); });

// A refused call says why and leaves the address with what it had.
TEST_F(UseProfile, RefusalsSayWhyAndKeepWhatTheAddressHad) {
    OpenLine(1);
    app.WriteProfile("ups.ini", "[request]\nrequest_count=1\nprotocol=YDT1363\n"
                                "[request1]\nver=21\ncid1=2A\ncid2=42\nlength=0000\nIsDataFlag=0\n");
    app.WriteProfile("UpsUH11.ini", "[request]\nrequest_count=0\n");
    app.WriteProfile("norequests.ini", "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n");
    ASSERT_EQ(ZEL_OK, Use(2, "controller.ini"));
    const int port = Port();
    const struct {
        int type, port, addr;
        const char* profile;
        int result;
        std::string why;  // the end of the reason
    } rows[] = {
        {1, port, 2, "ups.ini", ZEL_E_ARGUMENT, FormatText("is a YD/T 1363.3 profile; the channel to %s:%d speaks Modbus", kIP, port)},
        {1, port, 2, "UpsUH11.ini", ZEL_E_ARGUMENT, "speaks Modbus"},
        {1, port, 2, "missing.ini", ZEL_E_ARGUMENT, "missing.ini: cannot be read"},
        {1, port, 2, "norequests.ini", ZEL_E_ARGUMENT, "norequests.ini: no [request] section"},
        {1, port, 0, "controller.ini", ZEL_E_ARGUMENT, "device address 0 outside 1 to 247"},
        {1, port, 248, "controller.ini", ZEL_E_ARGUMENT, "device address 248 outside 1 to 247"},
        {2, port, 2, "controller.ini", ZEL_E_NO_CHANNEL, FormatText("no channel of device type 2 open on %s:%d", kIP, port)},
        {1, port + 1, 2, "controller.ini", ZEL_E_NO_CHANNEL, FormatText("no channel of device type 1 open on %s:%d", kIP, port + 1)},
        {3, port, 2, "controller.ini", ZEL_E_NO_CHANNEL, FormatText("no channel of device type 3 open on %s:%d", kIP, port)},
        {5, port, 2, "controller.ini", ZEL_E_ARGUMENT, "device type 5 is none of 1, 2, 3 and 4"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(FormatText("type %d address %d %s", r.type, r.addr, r.profile));
        EXPECT_EQ(r.result, DLL_ZelUseProfile(r.type, kIP, r.port, r.addr, app.Path(), r.profile));
        const std::string why = LastErrorText();
        EXPECT_EQ(r.why, why.substr(why.size() >= r.why.size() ? why.size() - r.why.size() : 0)) << why;
    }
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelUseProfile(1, nullptr, Port(), 2, app.Path(), "controller.ini"));
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelUseProfile(1, kIP, Port(), 2, nullptr, "controller.ini"));
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelUseProfile(1, kIP, Port(), 2, app.Path(), nullptr));

    PollBoth();
    ExpectEachByItsOwn();
}

// Eight profiles of their own at most on one channel; one that no address
// uses any more makes room.
TEST_F(UseProfile, EightProfilesOfTheirOwnOnAChannel) {
    OpenLine(1);
    for (int i = 0; i < 9; ++i) app.WriteProfile(FormatText("p%d.ini", i), kControllerProfile);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(ZEL_OK, Use(10 + i, FormatText("p%d.ini", i).c_str())) << LastErrorText();
    EXPECT_EQ(ZEL_E_ARGUMENT, Use(20, "p8.ini"));
    EXPECT_EQ("the addresses of this channel already use 8 profiles of their own", LastErrorText());
    // Two addresses share a loaded profile.
    EXPECT_EQ(ZEL_OK, Use(2, "p0.ini")) << LastErrorText();
    ASSERT_EQ(ZEL_OK, Use(11, "meter.ini"));
    EXPECT_EQ(ZEL_OK, Use(20, "p8.ini")) << LastErrorText();
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 2));
    Words values;
    EXPECT_EQ(3, Read(2, 1, 0, 3, values)) << LastErrorText();
}

// YD/T 1363.3: a UPS at 1 and a battery monitor at 2 behind one port; the
// battery's profile is a YD/T profile by its protocol key, under a name of
// its own.
const char* const kUpsProfile =
    "[request]\nrequest_count=1\n"
    "[request1]\nver=21\ncid1=2A\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=1\ncmdlist=UA,\n"
    "[cmd-UA]\nIndex=13\nType=FLOAT\n";
const char* const kBatteryProfile =
    "[request]\nrequest_count=1\nprotocol=YDT1363\n"
    "[request1]\nver=21\ncid1=46\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=1\ncmdlist=BV,\n"
    "[cmd-BV]\nIndex=13\nLen=4\nType=WORD\n"
    "[set-eq]\nver=21\ncid1=46\ncid2=45\nlength=E002\n";

class UseProfileYdt : public ApiTest {
protected:
    void OpenLine() {
        app.WriteProfile("UpsUH11.ini", kUpsProfile);
        app.WriteProfile("battery.ini", kBatteryProfile);
        sim.AddYdtDevice(1, 0x2A).Reply(0x42, 0x00, "0000803F");
        sim.AddYdtDevice(2, 0x46).Reply(0x42, 0x00, "0102").Reply(0x45, "01", 0x00, "");
        ASSERT_EQ(1, Init(3, "UpsUH11.ini"));
    }
    std::string Value(const char* szProfile, int iAddr, const char* szCmd) {
        char value[64] = {};
        const int n = DLL_ZelReadValue(app.Path(), 3, szProfile, kIP, Port(), iAddr, szCmd, value, sizeof(value),
                                       nullptr);
        return n >= 0 ? std::string(value) : FormatText("error %d: %s", n, LastErrorText().c_str());
    }
};

TEST_F(UseProfileYdt, UpsAndBatteryMonitorShareOnePortUnderEitherName) {
    OpenLine();
    // Not a channel of its own before the call.
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 3, "battery.ini", kIP, Port()));
    ASSERT_EQ(ZEL_OK, DLL_ZelUseProfile(3, kIP, Port(), 2, app.Path(), "battery.ini")) << LastErrorText();
    EXPECT_EQ(1, DLL_ZelGetSocketStatus(app.Path(), 3, "battery.ini", kIP, Port()));

    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "UpsUH11.ini", kIP, Port(), 1));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "battery.ini", kIP, Port(), 2));
    EXPECT_EQ("1.000000", Value("UpsUH11.ini", 1, "cmd-UA"));
    EXPECT_EQ("258", Value("battery.ini", 2, "cmd-BV"));
    char legacy[64] = {};
    ASSERT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, "battery.ini", kIP, Port(), 2, "cmd-BV", legacy));
    EXPECT_STREQ("258", legacy);

    int iReturn = -1;
    EXPECT_EQ(ZEL_OK, DLL_ZelSetValue(3, app.Path(), "battery.ini", kIP, Port(), 2, "set-eq", 0, "01", &iReturn))
        << LastErrorText();
    EXPECT_EQ(0, iReturn);
    ExpectConnections(1);

    // Init under the battery's name finds the channel: still one connection.
    ASSERT_EQ(1, DLL_ZelInit(app.Path(), 3, "battery.ini", kIP, Port()));
    ExpectConnections(1);
}

TEST_F(UseProfileYdt, BatteryPolledByTheUpsRequestsUntilTheCall) {
    OpenLine();
    // The UPS's CID1 is not the battery monitor's: no valid answer to read.
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "UpsUH11.ini", kIP, Port(), 2));
    EXPECT_NE("258", Value("UpsUH11.ini", 2, "cmd-BV"));
    ASSERT_EQ(ZEL_OK, DLL_ZelUseProfile(3, kIP, Port(), 2, app.Path(), "battery.ini"));
    ASSERT_EQ(1, DLL_ZelDisConnection(app.Path(), 3, "battery.ini", kIP, Port()));
    ASSERT_EQ(1, DLL_ZelReConnection(app.Path(), 3, "battery.ini", kIP, Port())) << LastErrorText();
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "battery.ini", kIP, Port(), 2));
    EXPECT_EQ("258", Value("battery.ini", 2, "cmd-BV"));

    // Back to the UPS's requests: the battery's name no longer finds the channel.
    ASSERT_EQ(ZEL_OK, DLL_ZelUseProfile(3, kIP, Port(), 2, app.Path(), "UpsUH11.ini")) << LastErrorText();
    EXPECT_EQ(0, DLL_ZelGetSocketStatus(app.Path(), 3, "battery.ini", kIP, Port()));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "UpsUH11.ini", kIP, Port(), 2));
    EXPECT_NE("258", Value("UpsUH11.ini", 2, "cmd-BV"));
}

// A channel that is YD/T by its profile's protocol key alone, under a name
// of no row, takes a profile for an address like any YD/T channel.
TEST_F(UseProfileYdt, ChannelKeyedByItsProtocolTakesAProfile) {
    app.WriteProfile("UpsUH11.ini", kUpsProfile);
    app.WriteProfile("battery.ini", kBatteryProfile);
    sim.AddYdtDevice(1, 0x2A).Reply(0x42, 0x00, "0000803F");
    sim.AddYdtDevice(2, 0x46).Reply(0x42, 0x00, "0102");
    ASSERT_EQ(1, Init(3, "battery.ini"));
    ASSERT_EQ(ZEL_OK, DLL_ZelUseProfile(3, kIP, Port(), 1, app.Path(), "UpsUH11.ini")) << LastErrorText();
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "UpsUH11.ini", kIP, Port(), 1));
    EXPECT_EQ("1.000000", Value("UpsUH11.ini", 1, "cmd-UA"));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "battery.ini", kIP, Port(), 2));
    EXPECT_EQ("258", Value("battery.ini", 2, "cmd-BV"));
}

TEST_F(UseProfileYdt, RefusesAModbusProfileAndAddressesBeyond100) {
    OpenLine();
    app.WriteProfile("meter.ini", kMeterProfile);
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelUseProfile(3, kIP, Port(), 2, app.Path(), "meter.ini"));
    EXPECT_EQ(FormatText("meter.ini is a Modbus profile; the channel to %s:%d speaks YD/T 1363.3", kIP, Port()),
              LastErrorText());
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelUseProfile(3, kIP, Port(), 101, app.Path(), "battery.ini"));
    EXPECT_EQ("device address 101 outside 1 to 100", LastErrorText());
}

TEST_F(UseProfileYdt, DconChannelTakesNoProfileOfItsOwn) {
    app.WriteProfile("icpdas.ini", "[request]\nrequest_count=0\n");
    sim.AddDio(1, "0F00");
    ASSERT_EQ(1, Init(3, "icpdas.ini"));
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelUseProfile(3, kIP, Port(), 1, app.Path(), "icpdas.ini"));
    EXPECT_EQ("this protocol polls without requests: a profile of its own changes nothing", LastErrorText());
}

}  // namespace
}  // namespace zel::test
