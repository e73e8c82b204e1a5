// The simulator on a serial port: one end of a socat pseudo-terminal pair
// served, the test on the other end as the host. Every family answered as on
// TCP, the faults played on the line, the port opened again when the line
// comes back, and the zelsim program's --serial.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SerialEnd.h"
#include "support/PtyPair.h"
#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"
#include "tools/zelsim/spawn.h"

namespace zelsim {
namespace {

using test::SerialEnd;
using zel::test::Eventually;
using zel::test::Hex;
using zel::test::HexText;
using zel::test::PtyPair;

// Upper bound in milliseconds for the waits below, far above what a working line needs.
constexpr uint32_t kWaitMs = 10000;

// One device of each family, all at address 1, so the framing of a request decides which one
// answers. The register values 10 and 258 come back in the replies as 00 0A and 01 02.
const char kDevices[] =
    "[yd 1]\ncid1 = 60\nreply.42 = 00:0000803F0102\n"
    "[rtu 1]\nholding.0 = 10, 258\n"
    "[ascii 1]\nholding.0 = 10, 258\n"
    "[dio 1]\nstatus = 0F00\n";

// Modbus RTU: address 01, function 03 (read holding registers), start 0000, count 0002, then the
// CRC with its low byte first.
const char kRtuRequest[] = "01 03 00 00 00 02 C4 0B";
// The byte count 04 is followed by 00 0A (10) and 01 02 (258), the two holding registers set in
// kDevices, and the CRC.
const char kRtuReply[] = "01 03 04 00 0A 01 02 5A 60";
// The ASCII text @01 and a carriage return.
const char kDconRequest[] = "40 30 31 0D";
// The text >0F00 and a carriage return, carrying the status from kDevices.
const char kDconReply[] = "3E 30 46 30 30 0D";

// The notices of a simulator, kept for the test to look at.
class Notices {
public:
    // Called from the simulator's notice callback; the lock lets the test look at the list while
    // notices still come in.
    void Add(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_all.push_back(text);
    }
    // Matches any part of any notice so far. Notices are not removed, so once this is true it
    // stays true for the rest of the test.
    bool Has(const std::string& part) const {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const std::string& text : m_all)
            if (text.find(part) != std::string::npos) return true;
        return false;
    }

private:
    // Mutable so that Has can lock it although it is const.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_all;
};

// A test with a pseudo-terminal pair, skipped where there is no socat.
class PtyTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from this function alone, so a derived SetUp that calls it must check
    // IsSkipped before it goes on.
    void SetUp() override {
        std::string reason;
        if (!PtyPair::Available(&reason)) GTEST_SKIP() << reason;
        line = std::make_unique<PtyPair>();
    }

    // Null in a skipped test. As a member of the base class it outlives the members of the derived
    // fixtures, the simulator among them.
    std::unique_ptr<PtyPair> line;
};

// The simulator serves end A of the pair; the tests open end B as the host.
class SimulatorOnAPty : public PtyTest {
protected:
    void SetUp() override {
        PtyTest::SetUp();
        // Without this check the code below would use the null line of a skipped test.
        if (IsSkipped()) return;
        Description d;
        std::string error;
        ASSERT_TRUE(Description::Parse(kDevices, d, error)) << error;
        sim = std::make_unique<Simulator>(d);
        sim->SetNotice([this](const std::string& text) { notices.Add(text); });
        ASSERT_TRUE(sim->StartSerial(line->EndA(), zel::SerialSettings())) << sim->LastError();
    }
    // Runs after a skipped or failed SetUp too, when sim may still be null. The stop has to come
    // here: notices is declared after sim and so destroyed before it, while the simulator's
    // callback still refers to notices.
    void TearDown() override {
        if (sim) sim->Stop();
    }

    // Sends the request from the host's end; the reply as hex.
    std::string Exchange(SerialEnd& host, const std::string& request, std::size_t replyBytes) {
        // replyBytes has to cover all that the line should carry, garbage and repeated replies
        // included. A reply that falls short shows up as a mismatch in the caller's comparison.
        EXPECT_TRUE(host.Send(Hex(request)));
        return HexText(host.Read(replyBytes));
    }

    std::unique_ptr<Simulator> sim;
    Notices notices;
};

TEST_F(SimulatorOnAPty, AnswersEveryFamilyWithItsFaultsOnTheLine) {
    auto garbageBefore = [] {
        Faults f;
        f.garbage = GarbageMode::Before;
        f.garbageBytes = {0x00, 0xFF};
        return f;
    };
    auto twice = [] {
        Faults f;
        f.twice = true;
        return f;
    };
    // Splitting changes how the reply is written, not its bytes, so the row using this expects the
    // plain reply.
    auto onePieces = [] {
        Faults f;
        f.splitBytes = 1;
        return f;
    };
    const struct {
        const char* name;
        Faults faults;
        Protocol protocol;
        std::string request;
        std::string reply;
    } table[] = {
        {"Modbus RTU", {}, Protocol::ModbusRtu, kRtuRequest, kRtuReply},
        {"Modbus ASCII", {}, Protocol::ModbusAscii, HexText(zel::test::Bytes(":010300000002FA\r\n")),
         HexText(zel::test::Bytes(":010304000A0102EB\r\n"))},
        {"YD/T", {}, Protocol::Ydt, "7E 32 31 30 31 36 30 34 32 30 30 30 30 46 44 42 30 0D",
         "7E 32 31 30 31 36 30 30 30 34 30 30 43 30 30 30 30 38 30 33 46 30 31 30 32 46 42 33 42 0D"},
        {"DCON", {}, Protocol::Dio, kDconRequest, kDconReply},
        {"DCON, garbage before", garbageBefore(), Protocol::Dio, kDconRequest, std::string("00 FF ") + kDconReply},
        {"DCON, twice", twice(), Protocol::Dio, kDconRequest, std::string(kDconReply) + " " + kDconReply},
        {"RTU, one-byte pieces", onePieces(), Protocol::ModbusRtu, kRtuRequest, kRtuReply},
    };
    // Opened once for all rows, so the faults change on a line that stays in use.
    SerialEnd host(line->EndB());
    ASSERT_TRUE(host.IsOpen());
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        sim->SetFaults(row.faults);
        // Makes the count of one frame below speak for this row alone.
        sim->ClearReceived();
        // The length to read comes from the expected reply: the garbage row reads 2 + 6 = 8 bytes,
        // the row sent twice 12.
        EXPECT_EQ(Exchange(host, row.request, Hex(row.reply).size()), row.reply);
        const std::vector<Frame> received = sim->Received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].protocol, row.protocol);
        EXPECT_EQ(received[0].address, 1);
        EXPECT_EQ(received[0].Hex(), row.request);
    }
    // Serving a serial port leaves the TCP port number at 0, and opening the port counts as one
    // accepted connection however many requests it carries.
    EXPECT_EQ(sim->SerialPort(), line->EndA());
    EXPECT_EQ(sim->Port(), 0);
    EXPECT_EQ(sim->ConnectionsAccepted(), 1);
}

TEST_F(SimulatorOnAPty, OpensThePortAgainWhenTheLineComesBack) {
    {
        // The inner scope closes the host's end before the pair is taken away.
        SerialEnd host(line->EndB());
        ASSERT_EQ(Exchange(host, kDconRequest, Hex(kDconReply).size()), kDconReply);
    }
    line->Stop();
    // A lost line counts as a closed connection, yet the simulator keeps running and waits for the
    // port to return.
    ASSERT_TRUE(sim->WaitForOpenConnections(0, kWaitMs));
    EXPECT_TRUE(Eventually([&] { return notices.Has("lost " + line->EndA()); }, kWaitMs));
    EXPECT_TRUE(sim->Running());

    line->Start();
    // The total counts openings since the start: the one in SetUp and the one after the line came
    // back.
    ASSERT_TRUE(sim->WaitForConnections(2, kWaitMs));
    EXPECT_TRUE(Eventually([&] { return notices.Has(line->EndA() + " is open again"); }, kWaitMs));
    SerialEnd host(line->EndB());
    EXPECT_EQ(Exchange(host, kRtuRequest, Hex(kRtuReply).size()), kRtuReply);
    // Connections are numbered from 0, so the second opening is 1.
    EXPECT_EQ(sim->Received().back().connection, 1);
}

// A dropped connection is the port closed; the gateway takes the line again
// at once, as a client would connect again.
TEST_F(SimulatorOnAPty, DroppedConnectionsAndARestartOpenThePortAgain) {
    // This end stays open through the drop and the restart, since the pair itself is never stopped
    // here.
    SerialEnd host(line->EndB());
    ASSERT_EQ(Exchange(host, kDconRequest, Hex(kDconReply).size()), kDconReply);
    sim->DropConnections();
    // Wait for the second opening before sending, so that the request meets a port that is being
    // served.
    ASSERT_TRUE(sim->WaitForConnections(2, kWaitMs));
    EXPECT_EQ(Exchange(host, kDconRequest, Hex(kDconReply).size()), kDconReply);
    ASSERT_TRUE(sim->Restart()) << sim->LastError();
    EXPECT_EQ(sim->SerialPort(), line->EndA());
    // Asks for a port open now, not for a total, so it holds whether or not a restart counts from
    // the beginning again.
    ASSERT_TRUE(sim->WaitForOpenConnections(1, kWaitMs));
    EXPECT_EQ(Exchange(host, kRtuRequest, Hex(kRtuReply).size()), kRtuReply);
    // Only a failed line is news: a drop is the server's own doing.
    EXPECT_FALSE(notices.Has("lost"));
}

// A plain test without the fixture, as it needs no pseudo-terminal and so runs without socat too.
TEST(SimulatorSerialPort, StartFailsForAPortThatCannotBeOpened) {
    Simulator sim;
    EXPECT_FALSE(sim.StartSerial("/tmp/zelsim-no-such-dir/tty", zel::SerialSettings()));
    // The match stops at the colon, because the system's own error text follows it.
    EXPECT_NE(sim.LastError().find("cannot open /tmp/zelsim-no-such-dir/tty: "), std::string::npos)
        << sim.LastError();
    EXPECT_FALSE(sim.Running());
}

// The program, as a user runs it on a serial port.
class ZelsimOnAPty : public PtyTest {
protected:
    void SetUp() override {
        PtyTest::SetUp();
        if (IsSkipped()) return;
        // The devices file beside the profiles, in a folder of the test's own.
        devices = app.WriteProfile("devices.ini", kDevices);
    }

    // The program and its devices file go in front, so that a command after --run in args stays at
    // the end.
    ChildResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), {ZELSIM_PROGRAM, "--devices", devices});
        ChildResult r = RunChild(args, true, 60000);
        EXPECT_TRUE(r.started) << r.error;
        EXPECT_FALSE(r.timedOut);
        return r;
    }

    zel::test::TempAppDir app;
    std::string devices;
};

TEST_F(ZelsimOnAPty, ServesTheDevicesToTheHostOnTheOtherEnd) {
    const struct {
        const char* name;
        std::string serial;
        const char* request;
        const char* reply;
        const char* startLine;
    } table[] = {
        {"rate and frame by default", line->EndA(), kDconRequest, kDconReply,
         " at 9600 baud, 8N1, with 1 YD/T, 1 RTU, 1 ASCII, 1 DIO devices"},
        {"rate and frame given", line->EndA() + ",19200,8E2", kRtuRequest, kRtuReply, " at 19200 baud, 8E2, with"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        // The probe exits with 7 only after it got the expected reply, and its own failures use 96
        // to 99. Seeing 7 here shows both that the exchange worked and that zelsim passes on its
        // child's exit code.
        const ChildResult r =
            Run({"--serial", row.serial, "--verbose", "--run", "--", ZELSIM_PROBE, line->EndB(), row.request, row.reply, "7"});
        EXPECT_EQ(r.exitCode, 7) << r.output;
        EXPECT_NE(r.output.find("zelsim: serving serial port " + line->EndA() + row.startLine), std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("#0 <- "), std::string::npos) << r.output;
    }
}

// On a serial port both placeholders become the port's name; echo prints them back, so no host has
// to open the other end.
TEST_F(ZelsimOnAPty, RunNamesTheSerialPortForPortAndSerial) {
    const ChildResult r = Run({"--serial", line->EndA(), "--run", "--", "/bin/echo", "port={port}", "serial={serial}"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("port=" + line->EndA() + " serial=" + line->EndA()), std::string::npos) << r.output;
}

// Arguments that are refused give exit code 2; a well-formed port that cannot be opened gives 1.
TEST_F(ZelsimOnAPty, RefusesWhatASerialPortCannotTake) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } table[] = {
        {{"--serial"}, 2, "--serial needs a port"},
        {{"--serial", ",9600"}, 2, "no port name after serial:"},
        {{"--serial", "/dev/ttyS0,fast"}, 2, "baud rate \"fast\" is not a number"},
        {{"--serial", "/dev/ttyS0,0"}, 2, "baud rate \"0\" is not a number"},
        {{"--serial", "/dev/ttyS0,9600,9N1"}, 2, "frame \"9N1\": data bits must be 5 to 8"},
        {{"--serial", "/dev/ttyS0,9600,8X1"}, 2, "frame \"8X1\": parity must be N, E or O"},
        {{"--serial", "/dev/ttyS0,9600,8N3"}, 2, "frame \"8N3\": stop bits must be 1 or 2"},
        {{"--serial", "/dev/serial/by-id/usb-FTDI_FT232R_A1B2C3-if00"}, 2, "port name longer than 31 characters"},
        {{"--serial", "/dev/ttyS0", "--port", "4001"}, 2, "--port is for TCP; --serial serves a serial port instead"},
        {{"--serial", "/dev/ttyS0", "--bind", "127.0.0.1"}, 2, "--bind is for TCP"},
        {{"--serial", "/tmp/zelsim-no-such-dir/tty"}, 1, "zelsim: cannot open /tmp/zelsim-no-such-dir/tty: "},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.message);
        const ChildResult r = Run(row.args);
        EXPECT_EQ(r.exitCode, row.exitCode) << r.output;
        EXPECT_NE(r.output.find(row.message), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace zelsim
