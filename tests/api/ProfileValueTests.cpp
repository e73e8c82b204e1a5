// The checked read-out and set of profile devices through the exports: a
// command's value text only from a valid, fresh answer to the latest poll,
// in a sized buffer, and sets that report what the device said.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "support/ExampleProfiles.h"

namespace zel::test {
namespace {

const std::string kYdtProfile = std::string(kYdtExampleProfile) + kYdtSetSection;

std::string LastErrorText() {
    char szText[512] = {};
    return DLL_ZelGetLastErrorText(szText, sizeof(szText)) >= 0 ? szText : "(does not fit)";
}

// A device of one family, its profile, and what its poll gives.
struct Family {
    const char* name;
    const char* profile;
    struct Value {
        const char* cmd;
        const char* text;
    };
    std::vector<Value> values;
};

const Family kYdt{"Ydt", "dme3000.ini", {{"cmd-UA", "1.000000"}, {"cmd-FQ", "258"}, {"cmd-ST", "1"}}};
// A module names no commands: any name reads its status.
const Family kDcon{"Dcon", "icpdas.ini", {{"", "0F00"}, {"cmd-UA", "0F00"}}};

// Test names and traces name the family.
void PrintTo(const Family* family, std::ostream* os) { *os << family->name; }

class ProfileValues : public ApiTest {
protected:
    void TearDown() override {
        DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 2000);
        DLL_ZelSetOption(ZEL_OPT_MAX_AGE_MS, 120000);
        ApiTest::TearDown();
    }

    // The device at address 1 with its channel open; nothing polled yet.
    void Open(const Family& family, const std::string& ydtProfile = kYdtProfile) {
        m_profile = family.profile;
        if (&family == &kYdt) {
            app.WriteProfile(m_profile, ydtProfile);
            sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F0102").Reply(0x44, 0x00, "05");
        } else {
            sim.AddDio(1, "0F00");
        }
        ASSERT_EQ(1, Init(3, m_profile));
    }
    void Poll(int iAddr = 1) { DLL_ZelMostDeviceRequestData(3, m_profile.c_str(), kIP, Port(), iAddr); }

    int Read(const char* cmd, char* value, int size, unsigned int* pAge = nullptr, int iAddr = 1) {
        return DLL_ZelReadValue(app.Path(), 3, m_profile.c_str(), kIP, Port(), iAddr, cmd, value, size, pAge);
    }
    std::string ReadText(const char* cmd, int* pResult = nullptr) {
        char value[600];
        std::memset(value, '#', sizeof(value));
        const int iResult = Read(cmd, value, sizeof(value));
        if (pResult) *pResult = iResult;
        return iResult >= 0 ? std::string(value) : std::string();
    }
    int Set(const char* section, int channel, const char* value, int* pCode, int iAddr = 1) {
        return DLL_ZelSetValue(3, app.Path(), m_profile.c_str(), kIP, Port(), iAddr, section, channel, value, pCode);
    }

    std::string m_profile;
};

class ProfileValuesOf : public ProfileValues, public ::testing::WithParamInterface<const Family*> {};

// Each value as the legacy read-out decodes it, its length returned, with
// the answer's age.
TEST_P(ProfileValuesOf, ValueComesWithItsAgeAsTheLegacyReadOutGivesIt) {
    const Family& family = *GetParam();
    Open(family);
    Poll();
    for (const auto& v : family.values) {
        SCOPED_TRACE(v.cmd);
        char legacy[600] = {};
        ASSERT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, m_profile.c_str(), kIP, Port(), 1, v.cmd, legacy));
        char value[64];
        std::memset(value, '#', sizeof(value));
        unsigned int age = 0xFFFFFFFF;
        ASSERT_EQ(static_cast<int>(std::strlen(v.text)), Read(v.cmd, value, sizeof(value), &age)) << LastErrorText();
        EXPECT_STREQ(v.text, value);
        EXPECT_STREQ(legacy, value);
        EXPECT_LE(age, 120000u);
        // The age pointer may be null.
        EXPECT_EQ(static_cast<int>(std::strlen(v.text)), Read(v.cmd, value, sizeof(value), nullptr));
    }
    // An address that was never polled has nothing, and says so.
    char value[64] = "untouched";
    EXPECT_EQ(ZEL_E_NO_ANSWER, Read(family.values[0].cmd, value, sizeof(value), nullptr, 2));
    EXPECT_NE(std::string::npos, LastErrorText().find("device 2: ")) << LastErrorText();
    EXPECT_NE(std::string::npos, LastErrorText().find("not polled since the connect")) << LastErrorText();
    EXPECT_STREQ("untouched", value);
}

// A buffer too small for the text and its NUL gets nothing, not a byte past
// what it was given nor within it.
TEST_P(ProfileValuesOf, SmallBufferGetsNothing) {
    const Family& family = *GetParam();
    Open(family);
    Poll();
    constexpr int kGuard = 8;
    for (const auto& v : family.values) {
        const int n = static_cast<int>(std::strlen(v.text));
        for (const int size : {0, 1, n}) {
            SCOPED_TRACE(testing::Message() << v.cmd << " into " << size << " bytes");
            std::vector<char> buffer(static_cast<size_t>(n + kGuard), '#');
            EXPECT_EQ(ZEL_E_BUFFER, Read(v.cmd, buffer.data(), size));
            EXPECT_EQ(std::vector<char>(buffer.size(), '#'), buffer);
            EXPECT_NE(std::string::npos, LastErrorText().find("buffer has")) << LastErrorText();
        }
        SCOPED_TRACE(v.cmd);
        std::vector<char> buffer(static_cast<size_t>(n + kGuard), '#');
        ASSERT_EQ(n, Read(v.cmd, buffer.data(), n + 1)) << LastErrorText();
        EXPECT_EQ(std::string(v.text) + '\0', std::string(buffer.data(), static_cast<size_t>(n + 1)));
        EXPECT_EQ(std::vector<char>(kGuard - 1, '#'), std::vector<char>(buffer.begin() + n + 1, buffer.end()));
    }
}

// Right after a poll that went unanswered the last values are not handed
// out (the legacy read-out still gives them); once the device answers again
// they are.
TEST_P(ProfileValuesOf, SilentDeviceGivesNoAnswerRightAfterTheUnansweredPoll) {
    const Family& family = *GetParam();
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 100));
    Open(family);
    Poll();
    const char* cmd = family.values[0].cmd;
    int iResult = 0;
    ASSERT_EQ(family.values[0].text, ReadText(cmd, &iResult)) << LastErrorText();

    zelsim::Faults silent;
    silent.silent = true;
    sim.SetFaults(silent);
    Poll();
    for (const auto& v : family.values) {
        SCOPED_TRACE(v.cmd);
        char value[64] = "untouched";
        EXPECT_EQ(ZEL_E_NO_ANSWER, Read(v.cmd, value, sizeof(value)));
        EXPECT_NE(std::string::npos, LastErrorText().find("no valid answer to the latest poll")) << LastErrorText();
        EXPECT_STREQ("untouched", value);
    }
    char legacy[600] = {};
    EXPECT_EQ(0, DLL_ZelMostDeviceResponseData(app.Path(), 3, m_profile.c_str(), kIP, Port(), 1, cmd, legacy));

    sim.ClearFaults();
    ASSERT_TRUE(Eventually(
        [&] {
            Poll();
            return ReadText(cmd, &iResult) == family.values[0].text;
        },
        10000))
        << LastErrorText();
}

// An answer older than the maximum age is not handed out.
TEST_P(ProfileValuesOf, AnswerOlderThanTheMaximumAgeIsStale) {
    const Family& family = *GetParam();
    Open(family);
    Poll();
    const char* cmd = family.values[0].cmd;
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_MAX_AGE_MS, 1));
    int iResult = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            ReadText(cmd, &iResult);
            return iResult == ZEL_E_STALE;
        },
        5000));
    EXPECT_NE(std::string::npos, LastErrorText().find("ms old")) << LastErrorText();
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_MAX_AGE_MS, 120000));
    EXPECT_EQ(family.values[0].text, ReadText(cmd, &iResult)) << LastErrorText();
}

INSTANTIATE_TEST_SUITE_P(Families, ProfileValuesOf, ::testing::Values(&kYdt, &kDcon),
                         [](const auto& info) { return std::string(info.param->name); });

// What the answer to the latest poll says decides, request by request: an
// RTN other than 00 is the device's error, a damaged reply fails its check.
TEST_F(ProfileValues, YdtReplyWithRtnOrBadChecksumGivesNoValue) {
    Open(kYdt);
    const struct {
        const char* what;
        int rtn;
        bool corrupt;
        int result;
        const char* why;
    } rows[] = {
        {"RTN 04", 0x04, false, ZEL_E_EXCEPTION, "device 1 answered request1 with RTN 4"},
        {"a vendor's RTN", 0xE1, false, ZEL_E_EXCEPTION, "device 1 answered request1 with RTN 225"},
        {"a damaged checksum", 0x00, true, ZEL_E_CHECKSUM, "device 1: the reply to request1 fails its check"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        sim.Ydt(1).Reply(0x42, r.rtn, r.rtn == 0 ? "0000803F0102" : "");
        zelsim::Faults faults;
        faults.corrupt = r.corrupt;
        sim.Ydt(1).Faults(faults);
        Poll();
        for (const char* cmd : {"cmd-UA", "cmd-FQ"}) {
            char value[64] = "untouched";
            EXPECT_EQ(r.result, Read(cmd, value, sizeof(value)));
            EXPECT_EQ(r.why, LastErrorText());
            EXPECT_STREQ("untouched", value);
        }
        if (!r.corrupt) {
            // The other request was answered as ever.
            EXPECT_EQ("1", ReadText("cmd-ST")) << LastErrorText();
        }
        sim.Ydt(1).ClearFaults();
    }
    // The device answers well again: so do the read-outs.
    sim.Ydt(1).Reply(0x42, 0x00, "0000803F0102");
    Poll();
    EXPECT_EQ("258", ReadText("cmd-FQ")) << LastErrorText();
}

// Calls that cannot give a value say why and write nothing.
TEST_F(ProfileValues, ReadOutsRefusedWithTheirReason) {
    // Request 1 lists two commands more: one past the end of its answer's
    // 12 INFO characters, and one of a type that is none of the eight.
    std::string profile = kYdtProfile;
    const std::string list = "cmdcount=2\ncmdlist=UA,FQ,\n";
    profile.replace(profile.find(list), list.size(), "cmdcount=4\ncmdlist=UA,FQ,LN,OD,\n");
    Open(kYdt, profile + "[cmd-LN]\nIndex=23\nType=WORD\n[cmd-OD]\nIndex=13\nType=float\n");
    Poll();
    const struct {
        const char* cmd;
        int addr;
        int result;
        const char* why;
    } rows[] = {
        {"cmd-XX", 1, ZEL_E_NOT_POLLED, "cmd-XX is in the cmdlist of no request"},
        {"cmd-LN", 1, ZEL_E_NOT_POLLED,
         "[cmd-LN]: characters 23 to 26 are not in the answer to request1 (25 characters)"},
        {"cmd-OD", 1, ZEL_E_ARGUMENT, "[cmd-OD]: Type float is none of the eight"},
        {"cmd-UA", 0, ZEL_E_ARGUMENT, "device address 0 outside 1 to 100"},
        {"cmd-UA", 101, ZEL_E_ARGUMENT, "device address 101 outside 1 to 100"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.why);
        char value[64] = "untouched";
        EXPECT_EQ(r.result, Read(r.cmd, value, sizeof(value), nullptr, r.addr));
        EXPECT_EQ(r.why, LastErrorText());
        EXPECT_STREQ("untouched", value);
    }
    char value[64] = "untouched";
    const struct {
        int type;
        const char* profile;
        const char* cmd;
        char* value;
        int result;
        const char* why;
    } calls[] = {
        {1, "dme3000.ini", "cmd-UA", value, ZEL_E_ARGUMENT, "device type 1 has no named commands: only type 3 has"},
        {2, "dme3000.ini", "cmd-UA", value, ZEL_E_ARGUMENT, "device type 2 has no named commands: only type 3 has"},
        {3, "other.ini", "cmd-UA", value, ZEL_E_NO_CHANNEL,
         "no channel of device type 3 with other.ini open on 127.0.0.1:%d"},
        {3, "dme3000.ini", nullptr, value, ZEL_E_ARGUMENT, "no command name or no value buffer"},
        {3, "dme3000.ini", "cmd-UA", nullptr, ZEL_E_ARGUMENT, "no command name or no value buffer"},
        {3, nullptr, "cmd-UA", value, ZEL_E_ARGUMENT,
         "invalid application path, profile name, gateway address or port"},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.result, DLL_ZelReadValue(app.Path(), c.type, c.profile, kIP, Port(), 1, c.cmd, c.value,
                                             sizeof(value), nullptr));
        EXPECT_EQ(FormatText(c.why, Port()), LastErrorText());
    }
    EXPECT_STREQ("untouched", value);
}

// A set reports what the device said; the acknowledgement is not filed as
// the answer to a poll.
TEST_F(ProfileValues, YdtSetsReportWhatTheDeviceSaid) {
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 200));
    Open(kYdt);
    sim.Ydt(1).Reply(0x45, "02", 0x06, "").Reply(0x45, "03", 0xE1, "");
    Poll();
    const struct {
        const char* value;
        bool silent, corrupt;
        int result, code;
        const char* why;
    } rows[] = {
        {"01", false, false, ZEL_OK, 0, ""},
        {"02", false, false, ZEL_E_EXCEPTION, 6, "device 1 answered the set with RTN 6"},
        {"03", false, false, ZEL_E_EXCEPTION, 0xE1, "device 1 answered the set with RTN 225"},
        {"01", false, true, ZEL_E_NO_ANSWER, -77, "device 1: the reply to the set fails its checksum or LENGTH"},
        {"1", false, false, ZEL_E_REFUSED, -77, "device 1: set set-on, channel 0, value \"1\" refused: no frame sent"},
        {"001", false, false, ZEL_E_REFUSED, -77,
         "device 1: set set-on, channel 0, value \"001\" refused: no frame sent"},
        // Last: the answer to the next request to the device may be refused
        // as one that a late reply could be.
        {"01", true, false, ZEL_E_NO_ANSWER, -77, "device 1: no valid answer to the set within the reply wait"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.value << (r.silent ? " silent" : "") << (r.corrupt ? " corrupt" : ""));
        zelsim::Faults faults;
        faults.silent = r.silent;
        faults.corrupt = r.corrupt;
        sim.SetFaults(faults);
        sim.ClearReceived();
        int code = -77;
        EXPECT_EQ(r.result, Set("set-on", 0, r.value, &code));
        EXPECT_EQ(r.code, code);
        if (r.result != ZEL_OK) {
            EXPECT_EQ(r.why, LastErrorText());
        }
        // A refused value sends nothing; every other row sent its frame.
        const auto frames = sim.Received();
        ASSERT_EQ(r.result == ZEL_E_REFUSED ? 0u : 1u, frames.size());
        sim.ClearFaults();
    }
    const auto sets = sim.Ydt(1).Sets();
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ("01", sets[0].info);
    ASSERT_TRUE(Eventually([&] { return Set("set-on", 0, "01", nullptr) == ZEL_OK; }, 10000)) << LastErrorText();
    // The values of the poll are still those of its answer.
    EXPECT_EQ("1.000000", ReadText("cmd-UA")) << LastErrorText();
    EXPECT_EQ("1", ReadText("cmd-ST")) << LastErrorText();

    // A down link sends nothing.
    ASSERT_EQ(1, DLL_ZelDisConnection(app.Path(), 3, m_profile.c_str(), kIP, Port()));
    sim.ClearReceived();
    EXPECT_EQ(ZEL_E_LINK, Set("set-on", 0, "01", nullptr));
    EXPECT_EQ(FormatText("the link to 127.0.0.1:%d is down", Port()), LastErrorText());
    EXPECT_TRUE(sim.Received().empty());
}

// ">" acknowledges; "?AA" is the module's refusal, code 1.
TEST_F(ProfileValues, DconSetsReportWhatTheModuleSaid) {
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 200));
    Open(kDcon);
    Poll();
    const struct {
        int addr, channel;
        const char* value;
        bool silent;
        int result, code;
        const char* why;
    } rows[] = {
        {1, 5, "1", false, ZEL_OK, 0, ""},
        {1, 8, "1", false, ZEL_E_EXCEPTION, 1, "module 1 answered the set with ?01: invalid command"},
        {1, 2, "5", false, ZEL_E_EXCEPTION, 1, "module 1 answered the set with ?01: invalid command"},
        {1, 10, "1", false, ZEL_E_REFUSED, -77, "device 1: set , channel 10, value \"1\" refused: no frame sent"},
        {1, 2, "x", false, ZEL_E_REFUSED, -77, "device 1: set , channel 2, value \"x\" refused: no frame sent"},
        {100, 2, "1", false, ZEL_E_REFUSED, -77, "device 100: set , channel 2, value \"1\" refused: no frame sent"},
        // Last, as the next answer may be refused as a late one.
        {1, 2, "1", true, ZEL_E_NO_ANSWER, -77, "device 1: no valid answer to the set within the reply wait"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << r.channel << " = " << r.value);
        zelsim::Faults faults;
        faults.silent = r.silent;
        sim.SetFaults(faults);
        sim.ClearReceived();
        int code = -77;
        EXPECT_EQ(r.result, Set("", r.channel, r.value, &code, r.addr));
        EXPECT_EQ(r.code, code);
        if (r.result != ZEL_OK) {
            EXPECT_EQ(r.why, LastErrorText());
        }
        EXPECT_EQ(r.result == ZEL_E_REFUSED ? 0u : 1u, sim.Received().size());
        sim.ClearFaults();
    }
    EXPECT_EQ("2F00", sim.Dio(1).Status());
    // The acknowledgements filed nothing: the status is the poll's until the next.
    EXPECT_EQ("0F00", ReadText(""));
    ASSERT_TRUE(Eventually(
        [&] {
            Poll();
            return ReadText("") == "2F00";
        },
        10000))
        << LastErrorText();
}

}  // namespace
}  // namespace zel::test
