// What a channel reports of a device through DLL_ZelGetDeviceReport: the
// latest poll, the latest answer, the last error, and the counts since the
// channel opened, each moved by its own event and by nothing else.
#include <cstring>
#include <string>
#include <vector>

#include "ApiFixture.h"

namespace zel::test {
namespace {

// Two requests of different shapes, so that a late reply of the first
// cannot be taken for the second's answer.
const char* const kTwoRequests =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=4\n"
    "[request2]\nfunccode=1\nstartaddr=0\nregnum=8\n";

// The members after cbSize, for comparing a report as a whole.
struct Figures {
    unsigned sent, answered;
    int lastCode;
    unsigned polls, answers, timeouts, checksum, exceptions, late, copies, outOfStep;
    bool operator==(const Figures& o) const {
        return std::memcmp(this, &o, sizeof(*this)) == 0;
    }
};

Figures FiguresOf(const ZelDeviceReport& r) {
    return Figures{r.dwLatestSent, r.dwLatestAnswered, r.iLastCode,    r.dwPolls,
                   r.dwAnswers,    r.dwTimeouts,       r.dwChecksumErrors, r.dwExceptions,
                   r.dwLate,       r.dwCopies,         r.dwOutOfStep};
}

std::ostream& operator<<(std::ostream& os, const Figures& f) {
    return os << "{latest " << f.sent << "/" << f.answered << ", code " << f.lastCode << ", polls " << f.polls
              << ", answers " << f.answers << ", time-outs " << f.timeouts << ", checksum " << f.checksum
              << ", exceptions " << f.exceptions << ", late " << f.late << ", copies " << f.copies
              << ", out of step " << f.outOfStep << "}";
}

class DeviceReport : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        // Short waits: a silent or late device costs this much per request.
        ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 300));
    }
    void TearDown() override {
        DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 2000);
        ApiTest::TearDown();
    }

    int Get(int type, const char* profile, int addr, ZelDeviceReport& report) {
        report = ZelDeviceReport{};
        report.cbSize = sizeof(report);
        return DLL_ZelGetDeviceReport(type, profile, kIP, Port(), addr, &report);
    }
    ZelDeviceReport Report(int type, int addr = 1, const char* profile = nullptr) {
        ZelDeviceReport report;
        EXPECT_EQ(ZEL_OK, Get(type, profile, addr, report)) << LastErrorText();
        return report;
    }
    // The Modbus device at address 1 of either framing.
    zelsim::ModbusDevice OpenModbus(int type) {
        app.WriteProfile("two.ini", kTwoRequests);
        zelsim::ModbusDevice device = AddModbus(type, 1);
        device.Holding(0, {1, 2, 3, 4}).Coils(0, {1, 0, 1, 0, 1, 0, 1, 0});
        EXPECT_EQ(1, Init(type, "two.ini"));
        return device;
    }
};

// One poll of two requests under each fault: every member as it must be,
// the ones whose event did not happen still 0.
struct FaultRow {
    const char* name;
    zelsim::Faults faults;
    Figures want;
    int replyWaitMs = 300;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

zelsim::Faults With(void (*set)(zelsim::Faults&)) {
    zelsim::Faults faults;
    set(faults);
    return faults;
}

const FaultRow kFaultRows[] = {
    {"healthy", {}, {2, 2, -1, 2, 2, 0, 0, 0, 0, 0, 0}},
    {"silent", With([](zelsim::Faults& f) { f.silent = true; }), {2, 0, -1, 2, 0, 2, 0, 0, 0, 0, 0}},
    {"corrupt", With([](zelsim::Faults& f) { f.corrupt = true; }), {2, 0, -1, 2, 0, 2, 2, 0, 0, 0, 0}},
    {"exception", With([](zelsim::Faults& f) { f.exceptionCode = 2; }), {2, 2, 2, 2, 2, 0, 0, 2, 0, 0, 0}},
    // Both replies come after their waits, within the two waits in which
    // the line still counts them as replies owed (half a wait from either
    // end, for a loaded machine): each is dropped as late.
    {"late", With([](zelsim::Faults& f) { f.delayMs = 900; }), {2, 0, -1, 2, 0, 2, 0, 0, 2, 0, 0}, 600},
    {"twice", With([](zelsim::Faults& f) { f.twice = true; }), {2, 2, -1, 2, 2, 0, 0, 0, 0, 2, 0}},
};

class DeviceReportFaults : public DeviceReport, public ::testing::WithParamInterface<std::tuple<int, FaultRow>> {};

TEST_P(DeviceReportFaults, OnePollMovesOnlyTheCountersOfWhatHappened) {
    const auto& [type, row] = GetParam();
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, row.replyWaitMs));
    OpenModbus(type);
    sim.SetFaults(row.faults);
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(type, kIP, Port(), 1));
    // Late replies and second copies may still be on their way.
    const bool settles = Eventually([&] { return FiguresOf(Report(type)) == row.want; }, 5000);
    EXPECT_TRUE(settles) << "got " << FiguresOf(Report(type)) << ", want " << row.want;
    const ZelDeviceReport report = Report(type);
    if (row.want.answered > 0) {
        EXPECT_LT(report.dwSinceAnswerMs, 60000u);
    } else {
        EXPECT_EQ(ZEL_NEVER_ANSWERED, report.dwSinceAnswerMs);
    }
    // Another device of the channel has seen nothing; the line's counts are
    // the channel's.
    const ZelDeviceReport other = Report(type, 2);
    EXPECT_EQ((Figures{0, 0, -1, 0, 0, 0, 0, 0, row.want.late, row.want.copies, row.want.outOfStep}),
              FiguresOf(other));
    EXPECT_EQ(ZEL_NEVER_ANSWERED, other.dwSinceAnswerMs);
}

INSTANTIATE_TEST_SUITE_P(Modbus, DeviceReportFaults,
                         ::testing::Combine(::testing::Values(1, 2, 4), ::testing::ValuesIn(kFaultRows)),
                         [](const auto& info) {
                             return std::string(FramingName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The latest-poll figures are the latest poll's; the counts run on, across
// a reconnection, and the time since the answer stays with the last one.
TEST_F(DeviceReport, LatestPollAndCountsSinceTheChannelOpened) {
    OpenModbus(1);
    ZelDeviceReport report = Report(1);
    EXPECT_EQ((Figures{0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0}), FiguresOf(report));
    EXPECT_EQ(ZEL_NEVER_ANSWERED, report.dwSinceAnswerMs);

    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    zelsim::Faults silent;
    silent.silent = true;
    sim.SetFaults(silent);
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    report = Report(1);
    EXPECT_EQ((Figures{2, 0, -1, 4, 2, 2, 0, 0, 0, 0, 0}), FiguresOf(report));
    EXPECT_NE(ZEL_NEVER_ANSWERED, report.dwSinceAnswerMs) << "the answers of the poll before were forgotten";

    sim.ClearFaults();
    ASSERT_EQ(1, DLL_ZelDisConnection(app.Path(), 1, "two.ini", kIP, Port()));
    ASSERT_EQ(1, DLL_ZelReConnection(app.Path(), 1, "two.ini", kIP, Port()));
    // The first answers after the silence may be refused as late replies.
    ASSERT_TRUE(Eventually(
        [&] {
            DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1);
            return Report(1).dwLatestAnswered == 2;
        },
        10000));
    report = Report(1);
    EXPECT_EQ(2u, report.dwLatestSent);
    EXPECT_GE(report.dwPolls, 6u);
    EXPECT_EQ(report.dwPolls, report.dwAnswers + report.dwTimeouts);
    EXPECT_GE(report.dwTimeouts, 2u) << "the counts started again at the reconnection";
}

// Each device of a channel has its own figures.
TEST_F(DeviceReport, EachAddressCountsItsOwn) {
    app.WriteProfile("two.ini", kTwoRequests);
    zelsim::Faults refusing;
    refusing.exceptionCode = 4;
    sim.AddModbusRtu(1).Holding(0, {1, 2, 3, 4});
    sim.AddModbusRtu(7).Faults(refusing);
    ASSERT_EQ(1, Init(1, "two.ini"));
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 7));
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 9));
    EXPECT_EQ((Figures{2, 2, -1, 2, 2, 0, 0, 0, 0, 0, 0}), FiguresOf(Report(1, 1)));
    EXPECT_EQ((Figures{2, 2, 4, 2, 2, 0, 0, 2, 0, 0, 0}), FiguresOf(Report(1, 7)));
    EXPECT_EQ((Figures{2, 0, -1, 2, 0, 2, 0, 0, 0, 0, 0}), FiguresOf(Report(1, 9)));
}

// A profile device is found by its profile name, whatever its family.
TEST_F(DeviceReport, ProfileDevicesAreFoundByProfileName) {
    app.WriteProfile("dme3000.ini", std::string(kYdtExampleProfile) + kYdtSetSection);
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
    sim.AddDio(2, "0F00");
    ASSERT_EQ(1, Init(3, "dme3000.ini"));
    ASSERT_EQ(1, Init(3, "icpdas.ini"));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kIP, Port(), 1));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "icpdas.ini", kIP, Port(), 2));
    EXPECT_EQ((Figures{2, 2, -1, 2, 2, 0, 0, 0, 0, 0, 0}), FiguresOf(Report(3, 1, "dme3000.ini")));
    EXPECT_EQ((Figures{1, 1, -1, 1, 1, 0, 0, 0, 0, 0, 0}), FiguresOf(Report(3, 2, "icpdas.ini")));
    EXPECT_EQ((Figures{0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0}), FiguresOf(Report(3, 2, "dme3000.ini")));
    ZelDeviceReport report;
    EXPECT_EQ(ZEL_E_NO_CHANNEL, Get(3, "other.ini", 1, report));
    EXPECT_EQ("no channel of profile other.ini open on 127.0.0.1:" + std::to_string(Port()), LastErrorText());
    EXPECT_EQ(ZEL_E_NO_CHANNEL, Get(1, nullptr, 1, report)) << "a profile channel is no Modbus channel";
}

// The error replies and checksums of the profile families: a YD/T RTN
// other than 0, a damaged CHKSUM, a DCON "?AA".
TEST_F(DeviceReport, ProfileDevicesErrorRepliesAndChecksums) {
    app.WriteProfile("dme3000.ini", std::string(kYdtExampleProfile) + kYdtSetSection);
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x04, "").Reply(0x44, 0x00, "05");
    ASSERT_EQ(1, Init(3, "dme3000.ini"));
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kIP, Port(), 1));
    EXPECT_EQ((Figures{2, 2, 4, 2, 2, 0, 0, 1, 0, 0, 0}), FiguresOf(Report(3, 1, "dme3000.ini")));
    zelsim::Faults corrupt;
    corrupt.corrupt = true;
    sim.SetFaults(corrupt);
    EXPECT_EQ(-1, DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kIP, Port(), 1));
    EXPECT_EQ((Figures{2, 0, 4, 4, 2, 2, 2, 1, 0, 0, 0}), FiguresOf(Report(3, 1, "dme3000.ini")));
    sim.ClearFaults();

    sim.AddDio(2, "0F00");
    ASSERT_EQ(1, Init(3, "icpdas.ini"));
    // Output 9 is none of the module's: "?02". A set is no request of a
    // poll, but its answer is the device's.
    EXPECT_EQ(0, DLL_ZelMostDeviceSet(3, app.Path(), "icpdas.ini", kIP, Port(), 2, "", 9, "1"));
    const ZelDeviceReport report = Report(3, 2, "icpdas.ini");
    EXPECT_EQ((Figures{0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0}), FiguresOf(report));
    EXPECT_NE(ZEL_NEVER_ANSWERED, report.dwSinceAnswerMs);
}

// A newer host's larger report keeps what lies beyond the members known
// here; a report smaller than the first version's, and arguments that do
// not hold, get nothing written.
TEST_F(DeviceReport, SizeAndArguments) {
    OpenModbus(1);
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    constexpr unsigned kFill = 0xAB;
    struct Newer {
        ZelDeviceReport known;
        unsigned char later[16];
    };
    std::vector<unsigned char> bytes(sizeof(Newer));
    auto* pNewer = reinterpret_cast<Newer*>(bytes.data());
    std::memset(bytes.data(), kFill, bytes.size());
    pNewer->known.cbSize = sizeof(Newer);
    ASSERT_EQ(ZEL_OK, DLL_ZelGetDeviceReport(1, nullptr, kIP, Port(), 1, &pNewer->known)) << LastErrorText();
    EXPECT_EQ(sizeof(Newer), pNewer->known.cbSize);
    EXPECT_EQ((Figures{2, 2, -1, 2, 2, 0, 0, 0, 0, 0, 0}), FiguresOf(pNewer->known));
    EXPECT_EQ(std::vector<unsigned char>(16, kFill), std::vector<unsigned char>(pNewer->later, pNewer->later + 16));

    const struct {
        int type;
        const char* profile;
        const char* ip;
        int port, addr;
        unsigned cbSize;
        int result;
        std::string why;
    } refused[] = {
        {1, nullptr, kIP, Port(), 1, sizeof(ZelDeviceReport) - 1, ZEL_E_BUFFER,
         "report size 51 below the 52 bytes of the first version"},
        {1, nullptr, kIP, Port(), 1, 0, ZEL_E_BUFFER, "report size 0 below the 52 bytes of the first version"},
        {0, nullptr, kIP, Port(), 1, sizeof(ZelDeviceReport), ZEL_E_ARGUMENT, "device type 0 unknown"},
        {5, nullptr, kIP, Port(), 1, sizeof(ZelDeviceReport), ZEL_E_ARGUMENT, "device type 5 unknown"},
        {1, nullptr, kIP, Port(), 256, sizeof(ZelDeviceReport), ZEL_E_ARGUMENT, "device address 256 outside 0 to 255"},
        {1, nullptr, kIP, Port(), -1, sizeof(ZelDeviceReport), ZEL_E_ARGUMENT, "device address -1 outside 0 to 255"},
        {1, nullptr, nullptr, Port(), 1, sizeof(ZelDeviceReport), ZEL_E_ARGUMENT,
         "invalid profile name, gateway address or port"},
        {1, nullptr, kIP, 0, 1, sizeof(ZelDeviceReport), ZEL_E_ARGUMENT, "invalid profile name, gateway address or port"},
        {3, nullptr, kIP, Port(), 1, sizeof(ZelDeviceReport), ZEL_E_ARGUMENT,
         "invalid profile name, gateway address or port"},
        {2, nullptr, kIP, Port(), 1, sizeof(ZelDeviceReport), ZEL_E_NO_CHANNEL,
         "no channel of device type 2 open on 127.0.0.1:" + std::to_string(Port())},
        {1, nullptr, kIP, Port() == 65535 ? 1 : Port() + 1, 1, sizeof(ZelDeviceReport), ZEL_E_NO_CHANNEL, ""},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.why);
        std::memset(bytes.data(), kFill, bytes.size());
        pNewer->known.cbSize = r.cbSize;
        EXPECT_EQ(r.result, DLL_ZelGetDeviceReport(r.type, r.profile, r.ip, r.port, r.addr, &pNewer->known));
        if (!r.why.empty()) {
            EXPECT_EQ(r.why, LastErrorText());
        }
        EXPECT_EQ(r.cbSize, pNewer->known.cbSize);
        EXPECT_EQ(std::vector<unsigned char>(bytes.size() - 4, kFill),
                  std::vector<unsigned char>(bytes.begin() + 4, bytes.end()))
            << "written though refused";
    }
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelGetDeviceReport(1, nullptr, kIP, Port(), 1, nullptr));
}

}  // namespace
}  // namespace zel::test
