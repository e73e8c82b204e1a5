// The checked interface through the exports: register numbers as the
// profile counts them, values only from a valid, fresh answer to the latest
// poll, and a reason for every failure.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ApiFixture.h"

namespace zel::test {
namespace {

using Words = std::vector<unsigned short>;

// A meter whose map starts at 3000, and its coils at 100.
const char* const kMeterProfile =
    "[request]\nrequest_count=3\n"
    "[request1]\nfunccode=3\nstartaddr=3000\nregnum=4\n"
    "[request2]\nfunccode=1\nstartaddr=100\nregnum=10\n"
    "[request3]\nfunccode=4\nstartaddr=7\nregnum=2\n";

class Checked : public ApiTest {
protected:
    void TearDown() override {
        DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 2000);
        DLL_ZelSetOption(ZEL_OPT_MAX_AGE_MS, 120000);
        ApiTest::TearDown();
    }

    // The meter at address 1, of either framing, polled once.
    void OpenMeter(int iDeviceType) {
        app.WriteProfile("meter.ini", kMeterProfile);
        zelsim::ModbusDevice meter = AddModbus(iDeviceType, 1);
        meter.Holding(3000, {0x1234, 0xABCD, 0x0000, 0xFFFF});
        meter.Coils(100, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1});
        meter.Inputs(7, {0x0102, 0x0304});
        ASSERT_EQ(1, Init(iDeviceType, "meter.ini"));
        ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(iDeviceType, kIP, Port(), 1));
    }

    int Read(int iDeviceType, int iFuncCode, int iFirst, int iCount, Words& values, unsigned int* pAge = nullptr) {
        values.assign(static_cast<size_t>(iCount > 0 ? iCount : 1), 0xEEEE);
        return DLL_ZelModbusReadRegisters(iDeviceType, kIP, Port(), 1, iFuncCode, iFirst, iCount, values.data(),
                                          pAge);
    }
};

class CheckedFraming : public Checked, public ::testing::WithParamInterface<int> {};

// Any block of the map, by register number, for RTU and all of an ASCII
// reply alike.
TEST_P(CheckedFraming, MeterMapAt3000IsReadByRegisterNumber) {
    const int type = GetParam();
    OpenMeter(type);
    const struct {
        int fc, first, count;
        Words want;
    } reads[] = {
        {3, 3000, 4, {0x1234, 0xABCD, 0x0000, 0xFFFF}},
        {3, 3001, 2, {0xABCD, 0x0000}},
        {3, 3003, 1, {0xFFFF}},
        {1, 100, 10, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}},
        {1, 108, 2, {1, 1}},
        {4, 8, 1, {0x0304}},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(testing::Message() << "fc " << r.fc << " from " << r.first);
        Words values;
        unsigned int age = 0xFFFFFFFF;
        ASSERT_EQ(r.count, Read(type, r.fc, r.first, r.count, values, &age)) << LastErrorText();
        EXPECT_EQ(r.want, values);
        EXPECT_LT(age, 60000u);
    }
    // Outside every block, or across two: nothing written, and why.
    const struct {
        int fc, first, count;
        int result;
        const char* why;
    } refused[] = {
        {3, 2999, 1, ZEL_E_NOT_POLLED, "register 2999 not in any request of fc 3"},
        {3, 3003, 2, ZEL_E_NOT_POLLED, "registers 3003 to 3004 not in any one request of fc 3"},
        {2, 100, 1, ZEL_E_NOT_POLLED, "register 100 not in any request of fc 2"},
        {6, 3000, 1, ZEL_E_ARGUMENT, "function code 6 reads no registers"},
        {3, 3000, 0, ZEL_E_ARGUMENT, "register 3000, count 0: out of range"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.why);
        Words values;
        EXPECT_EQ(r.result, Read(type, r.fc, r.first, r.count, values));
        EXPECT_EQ(r.why, LastErrorText());
        EXPECT_EQ(0xEEEE, values[0]);
    }
    Words values(1, 0xEEEE);
    // Another Modbus device type names another channel.
    EXPECT_EQ(ZEL_E_NO_CHANNEL, DLL_ZelModbusReadRegisters(type == 1 ? 2 : 1, kIP, Port(), 1, 3, 3000, 1,
                                                            values.data(), nullptr));
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelModbusReadRegisters(3, kIP, Port(), 1, 3, 3000, 1, values.data(), nullptr));
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelModbusReadRegisters(type, kIP, Port(), 1, 3, 3000, 1, nullptr, nullptr));
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelModbusReadRegisters(type, kIP, Port(), 0, 3, 3000, 1, values.data(), nullptr));
    EXPECT_EQ(0xEEEE, values[0]);
}

// Right after a poll that went unanswered the last values are not handed
// out; once the device answers again they are (its first answer may be
// refused as one that a late reply could be).
TEST_P(CheckedFraming, SilentDeviceGivesNoAnswerRightAfterTheUnansweredPoll) {
    const int type = GetParam();
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_REPLY_WAIT_MS, 100));
    OpenMeter(type);
    Words values;
    ASSERT_EQ(1, Read(type, 3, 3000, 1, values)) << LastErrorText();

    zelsim::Faults silent;
    silent.silent = true;
    sim.SetFaults(silent);
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(type, kIP, Port(), 1));
    EXPECT_EQ(ZEL_E_NO_ANSWER, Read(type, 3, 3000, 1, values));
    EXPECT_EQ("device 1: no valid answer to the latest poll of request1", LastErrorText());
    EXPECT_EQ(0xEEEE, values[0]);
    EXPECT_EQ(ZEL_E_NO_ANSWER, Read(type, 1, 100, 1, values));

    sim.ClearFaults();
    ASSERT_TRUE(Eventually(
        [&] {
            DLL_ZelModbusDeviceRequestData(type, kIP, Port(), 1);
            return Read(type, 3, 3001, 2, values) == 2;
        },
        10000));
    EXPECT_EQ((Words{0xABCD, 0x0000}), values);
}

// An exception reply leaves no value and says which exception, for every
// request it answered.
TEST_P(CheckedFraming, ExceptionReplyGivesItsCode) {
    const int type = GetParam();
    app.WriteProfile("meter.ini", kMeterProfile);
    zelsim::Faults refusing;
    refusing.exceptionCode = 2;
    AddModbus(type, 1).Faults(refusing);
    ASSERT_EQ(1, Init(type, "meter.ini"));
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(type, kIP, Port(), 1));
    Words values;
    EXPECT_EQ(ZEL_E_EXCEPTION, Read(type, 3, 3001, 2, values));
    EXPECT_EQ("device 1 answered request1 with exception 2", LastErrorText());
    EXPECT_EQ(ZEL_E_EXCEPTION, Read(type, 1, 100, 1, values));
    EXPECT_EQ("device 1 answered request2 with exception 2", LastErrorText());
    EXPECT_EQ(0xEEEE, values[0]);
}

// An answer older than the maximum age is not handed out.
TEST_P(CheckedFraming, AnswerOlderThanTheMaximumAgeIsStale) {
    const int type = GetParam();
    OpenMeter(type);
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_MAX_AGE_MS, 1));
    Words values;
    ASSERT_TRUE(Eventually([&] { return Read(type, 3, 3000, 1, values) == ZEL_E_STALE; }, 5000));
    EXPECT_NE(std::string::npos, LastErrorText().find("ms old")) << LastErrorText();
    ASSERT_EQ(ZEL_OK, DLL_ZelSetOption(ZEL_OPT_MAX_AGE_MS, 120000));
    EXPECT_EQ(1, Read(type, 3, 3000, 1, values));
}

INSTANTIATE_TEST_SUITE_P(Modbus, CheckedFraming, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return FramingName(info.param); });

TEST_F(Checked, VersionTextsAndOptions) {
    EXPECT_EQ(ZELVANE_TEST_VERSION, DLL_ZelGetVersion());
    std::vector<std::string> texts;
    for (int code = 0; code >= -11; --code) {
        ASSERT_NE(nullptr, DLL_ZelErrorText(code));
        texts.push_back(DLL_ZelErrorText(code));
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts.end(), std::adjacent_find(texts.begin(), texts.end())) << "two codes with one text";
    EXPECT_STREQ("unknown result code", DLL_ZelErrorText(-12));
    EXPECT_STREQ("unknown result code", DLL_ZelErrorText(-1000000));

    const struct {
        int option, value, result;
    } options[] = {
        {ZEL_OPT_REPLY_WAIT_MS, 100, ZEL_OK},      {ZEL_OPT_REPLY_WAIT_MS, 60000, ZEL_OK},
        {ZEL_OPT_REPLY_WAIT_MS, 99, ZEL_E_ARGUMENT}, {ZEL_OPT_REPLY_WAIT_MS, 60001, ZEL_E_ARGUMENT},
        {ZEL_OPT_MAX_AGE_MS, 0, ZEL_E_ARGUMENT},    {ZEL_OPT_MAX_AGE_MS, 5000, ZEL_OK},
        {0, 1, ZEL_E_ARGUMENT},                     {4, 1, ZEL_E_ARGUMENT},
    };
    for (const auto& o : options) {
        EXPECT_EQ(o.result, DLL_ZelSetOption(o.option, o.value)) << "option " << o.option << " = " << o.value;
    }
    EXPECT_EQ("option 4: value 1 refused", LastErrorText());
}

// The reason is the calling thread's own, and a buffer that cannot hold it
// gets nothing.
TEST_F(Checked, LastErrorTextIsPerThreadAndSized) {
    EXPECT_EQ(ZEL_E_ARGUMENT, DLL_ZelSetOption(0, 0));
    const std::string reason = "option 0: value 0 refused";
    std::string other = "unset";
    std::thread([&] {
        char szText[64] = {};
        other = DLL_ZelGetLastErrorText(szText, sizeof(szText)) >= 0 ? szText : "(does not fit)";
    }).join();
    EXPECT_EQ("", other);
    char szText[64];
    std::memset(szText, 'x', sizeof(szText));
    EXPECT_EQ(ZEL_E_BUFFER, DLL_ZelGetLastErrorText(szText, static_cast<int>(reason.size())));
    EXPECT_EQ(std::string(sizeof(szText), 'x'), std::string(szText, sizeof(szText)));
    EXPECT_EQ(ZEL_E_BUFFER, DLL_ZelGetLastErrorText(nullptr, 64));
    EXPECT_EQ(static_cast<int>(reason.size()),
              DLL_ZelGetLastErrorText(szText, static_cast<int>(reason.size() + 1)));
    EXPECT_EQ(reason, std::string(szText));
}

}  // namespace
}  // namespace zel::test
