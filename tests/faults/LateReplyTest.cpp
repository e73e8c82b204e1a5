// A reply that comes after its 2000 ms wait, while the next request is
// about to go. Nothing in a YD/T or DIO reply names the request it answers,
// nor the start register in a Modbus reply, so a reply taken as the next
// request's answer would hand out a value the device sent for another. After
// a wait in vain the next request goes out only once the line has been quiet
// for a while; what comes meanwhile is filed nowhere. Each case is arranged
// so that the late reply would be the only one in the row when the poll
// returns. A read-out that finds nothing proves something only if the late
// reply had come by then, and if the same read-out finds the row's own
// answer once the device answers in time: each case checks both.
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "FaultPlant.h"
#include "platform/tick.h"
#include "support/TestSupport.h"

namespace zel::faults {
namespace {

class LateReply : public ::testing::Test {
protected:
    void SetUp() override {
        test::InitSockets();
        ASSERT_TRUE(sim.Start(0)) << sim.LastError();
        Plant::WriteProfiles(app);
        // Inside the quiet that follows a wait in vain.
        late.delayMs = 2250;
    }

    // The simulator's first reply is the late one, and it had gone out by
    // the tick of the read-out.
    void ExpectLateReplyCameBefore(uint32_t readTick, const std::function<bool(const zelsim::Frame&)>& isLateReply) {
        const auto sent = sim.Sent();
        ASSERT_FALSE(sent.empty()) << "the late reply never came: the read-out checked nothing";
        EXPECT_TRUE(isLateReply(sent[0])) << "the first reply is not the late one: " << sent[0].Text();
        EXPECT_LE(static_cast<int32_t>(sent[0].tick - readTick), 0)
            << "the late reply came after the read-out: the read-out checked nothing";
    }

    test::TempAppDir app;
    test::LogCapture log{DLL_ZelSetLogHandler};
    zelsim::Simulator sim;
    zelsim::Faults late;
};

TEST_F(LateReply, YdtReplyIsNotFiledUnderTheNextRequest) {
    // Request 1 (CID2 42) is answered late; request 2 (CID2 44) not at all.
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "11112222").UnknownSilent(true).Faults(late);
    Channel ydt(Kind::Ydt, app.Path(), sim.Port());
    ASSERT_TRUE(ydt.Open());

    ydt.Poll(1);
    // cmd-B0 belongs to request 2, which the device never answered.
    EXPECT_EQ(std::nullopt, ydt.Read(1, 2)) << "request 1's 0x1111 handed out as request 2's";
    ExpectLateReplyCameBefore(TickCount(), [](const zelsim::Frame& f) {
        return f.Text().find("11112222") != std::string::npos;
    });

    sim.Ydt(1).Reply(0x44, 0x00, "33334444").ClearFaults();
    ydt.Poll(1);
    EXPECT_EQ("13107", ydt.Read(1, 2).value_or("refused")) << "the read-out cannot see request 2's answer";
}

TEST_F(LateReply, DioReplyIsNotFiledUnderTheNextModule) {
    sim.AddDio(1, "1234").Faults(late);  // no module 42
    Channel dio(Kind::Dio, app.Path(), sim.Port());
    ASSERT_TRUE(dio.Open());

    dio.Poll(1);   // waits 2000 ms in vain
    dio.Poll(42);  // module 1's reply ends this wait
    EXPECT_EQ(std::nullopt, dio.Read(42, 0)) << "module 1's status handed out as module 42's";
    ExpectLateReplyCameBefore(TickCount(), [](const zelsim::Frame& f) { return f.Text() == ">1234\\r"; });

    sim.AddDio(42, "5678");
    dio.Poll(42);
    EXPECT_EQ("5678", dio.Read(42, 0).value_or("refused")) << "the read-out cannot see module 42's answer";
}

TEST_F(LateReply, ModbusReplyIsNotFiledUnderTheNextRequestOfTheSameShape) {
    // Same function code and count: the byte count rule cannot tell them apart.
    app.WriteProfile("mb.ini",
                     "[request]\nrequest_count=2\n"
                     "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
                     "[request2]\nfunccode=3\nstartaddr=1\nregnum=2\n");
    sim.AddModbusRtu(1).Holding(0, {0x1111, 0x2222, 0x3333}).Faults(late);
    Channel rtu(Kind::Rtu, app.Path(), sim.Port());
    ASSERT_TRUE(rtu.Open());
    // Register address 1 finds request 2 and is a byte offset into its data 22 22 33 33.
    auto readRequest2 = [&]() -> std::optional<std::string> {
        unsigned char data[8];
        std::memset(data, 0xEE, sizeof(data));
        if (DLL_ZelModbusDeviceResponseData(1, "127.0.0.1", sim.Port(), 1, 1, 2, 3, data) != 0) return std::nullopt;
        return test::HexText({data[0], data[1], data[2]});
    };

    rtu.Poll(1);  // each reply comes while the line is meant to fall quiet
    // Request 2's own reply is late too; filed when it comes, it is no fault.
    const std::optional<std::string> value = readRequest2();
    if (value) {
        EXPECT_EQ("22 33 33", *value) << "request 1's registers as request 2's";
    }
    ExpectLateReplyCameBefore(TickCount(), [](const zelsim::Frame& f) {
        return f.Hex().rfind("01 03 04 11 11 22 22", 0) == 0;
    });

    // Once request 2's late reply is out, the line is quiet for one in time.
    ASSERT_TRUE(test::Eventually([&] { return sim.Sent().size() >= 2; }, 5000));
    sim.Rtu(1).ClearFaults();
    rtu.Poll(1);
    EXPECT_EQ("22 33 33", readRequest2().value_or("refused")) << "the read-out cannot see request 2's answer";
}

}  // namespace
}  // namespace zel::faults
