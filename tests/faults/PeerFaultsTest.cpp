// Faults through Modbus peers written by others: libmodbus RTU slaves on a
// paced serial line behind a socat gateway. The gateway restarts while the
// host polls, a slave is killed and started again, and a slow line hands
// every reply over in one-byte pieces. The host's loop of GetSocketStatus,
// DisConnection and ReConnection must bring the channel back, and every
// read-out must hold the registers of the slave at that address.
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FaultPlant.h"
#include "PeerHarness.h"
#include "support/TestSupport.h"

namespace zel::faults {
namespace {

using peers::Device;
using peers::Millis;
using peers::RtuSlaveBehindGateway;

// Holding registers 0-1 and input registers 0-2, as the fault plant reads them.
const char* const kProfile =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=3\n";

Device Slave(int address) {
    const uint16_t a = static_cast<uint16_t>(address << 8);
    Device device;
    device.address = address;
    device.holding = {{0, {static_cast<uint16_t>(a | 0x01), static_cast<uint16_t>(a | 0x02)}}};
    device.input = {{0, {static_cast<uint16_t>(a | 0x11), static_cast<uint16_t>(a | 0x12), static_cast<uint16_t>(a | 0x13)}}};
    return device;
}

std::string Registers(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes;
    for (uint16_t v : values) {
        bytes.push_back(static_cast<uint8_t>(v >> 8));
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    }
    return test::HexText(bytes);
}

// What the two read-outs of each slave hold.
std::map<int, std::vector<std::string>> Expected(const std::vector<Device>& devices) {
    std::map<int, std::vector<std::string>> out;
    for (const Device& d : devices) out[d.address] = {Registers(d.holding.at(0)), Registers(d.input.at(0))};
    return out;
}

struct PeerTally {
    long polls = 0;
    long readouts = 0;
    long refused = 0;
    long wrong = 0;
    std::vector<std::string> errors;
};

class PeerFaults : public ::testing::Test {
protected:
    void SetUp() override {
        test::InitSockets();
        Plant::WriteProfiles(app);
        app.WriteProfile("mb.ini", kProfile);
    }

    RtuSlaveBehindGateway StartLine(const std::vector<Device>& devices, int baud) {
        RtuSlaveBehindGateway::Options options;
        options.devices = devices;
        options.paced = true;
        options.baud = baud;
        want = Expected(devices);
        return RtuSlaveBehindGateway::Start(options);
    }

    // One poll of every slave; true when every read-out is right.
    bool PollAndCheck(const Channel& channel, PeerTally& tally) {
        bool all = true;
        for (const auto& [addr, reads] : want) {
            channel.Poll(addr);
            ++tally.polls;
        }
        for (const auto& [addr, reads] : want) {
            for (int read = 0; read < 2; ++read) {
                const auto value = channel.Read(addr, read);
                if (!value) {
                    ++tally.refused;
                    all = false;
                } else if (*value != reads[read]) {
                    ++tally.wrong;
                    all = false;
                    if (tally.errors.size() < 20)
                        tally.errors.push_back("address " + std::to_string(addr) + " read " + std::to_string(read) +
                                               ": '" + *value + "', the slave holds '" + reads[read] + "'");
                } else {
                    ++tally.readouts;
                }
            }
        }
        return all;
    }

    // The host loop until every read-out is right.
    bool Recover(const Channel& channel, PeerTally& tally, uint32_t timeoutMs) {
        return test::Eventually([&] { return channel.Restore() && PollAndCheck(channel, tally); }, timeoutMs, 100);
    }

    void Report(const char* name, int injected, int survived, const PeerTally& tally) {
        std::printf("[ peer fault ] %-28s injected %d, survived %d; %ld polls, %ld read-outs right, %ld refused, "
                    "%ld wrong; %zu log lines\n",
                    name, injected, survived, tally.polls, tally.readouts, tally.refused, tally.wrong, log.Total());
        for (const auto& [text, count] : log.Counts()) std::printf("          %6zu x %s\n", count, text.c_str());
        EXPECT_EQ(0, tally.wrong) << testing::PrintToString(tally.errors);
    }

    test::TempAppDir app;
    test::LogCapture log{DLL_ZelSetLogHandler};
    std::map<int, std::vector<std::string>> want;
};

TEST_F(PeerFaults, GatewayRestartsWhileTheHostPolls) {
    auto line = StartLine({Slave(42)}, 9600);
    Channel channel(Kind::Rtu, app.Path(), line.Port());
    ASSERT_TRUE(channel.Open()) << log.Sample();
    PeerTally tally;
    ASSERT_TRUE(Recover(channel, tally, 15000)) << line.Logs();

    // The host polls on without a pause; each restart comes once it has
    // polled right on a link it opened after the last restart, so it falls
    // inside a poll and cuts a link that works. A poll counts only if its
    // link is still up afterwards: after a drop the read-outs still hold
    // what was filed before it.
    std::atomic<bool> stop{false};
    std::atomic<long> rightLink{0};  // the last link that polled right; Recover's is 0
    std::thread host([&] {
        long link = 0;
        while (!stop) {
            if (channel.Status() != 1) {
                channel.Disconnect();
                if (channel.Reconnect() != 1) {
                    std::this_thread::sleep_for(Millis(50));
                    continue;
                }
                ++link;
            }
            if (PollAndCheck(channel, tally) && channel.Status() == 1) rightLink = link;
        }
    });
    // A harness failure below must end the host thread, not the process.
    struct StopHost {
        std::atomic<bool>& stop;
        std::thread& host;
        ~StopHost() {
            stop = true;
            if (host.joinable()) host.join();
        }
    } stopHost{stop, host};
    auto pollsRightAgain = [&](long cut) { return test::Eventually([&] { return rightLink.load() > cut; }, 30000); };
    const int restarts = 3;
    int survived = 0;
    for (int i = 0; i < restarts; ++i) {
        const long cut = rightLink.load();
        std::this_thread::sleep_for(Millis(10 + 13 * i));
        line.RestartGateway(Millis(300));
        if (pollsRightAgain(cut)) ++survived;
    }
    stop = true;
    host.join();

    EXPECT_EQ(restarts, survived) << line.Logs();
    EXPECT_EQ(restarts, log.Count("Connection lost with server. Need restart."));
    Report("gateway restarts mid-poll", restarts, survived, tally);
}

// The slave's own process, by its address, among the children of this test.
pid_t SlaveProcess(int address, std::vector<std::string>& argv) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(rtu_slave)") == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent != getpid() || state == "Z") continue;
        std::ifstream cmdFile(entry.path() / "cmdline");
        std::string cmd((std::istreambuf_iterator<char>(cmdFile)), std::istreambuf_iterator<char>());
        std::vector<std::string> words;
        std::string word;
        for (char c : cmd) {
            if (c == '\0') {
                words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "--address" && words[i + 1] == std::to_string(address)) {
                argv = words;
                return static_cast<pid_t>(std::stol(name));
            }
        }
    }
    return -1;
}

TEST_F(PeerFaults, SlaveKilledAndStartedAgain) {
    auto line = StartLine({Slave(1), Slave(42)}, 9600);
    Channel channel(Kind::Rtu, app.Path(), line.Port());
    ASSERT_TRUE(channel.Open()) << log.Sample();
    PeerTally tally;
    ASSERT_TRUE(Recover(channel, tally, 15000)) << line.Logs();

    std::vector<std::string> argv;
    const pid_t slave = SlaveProcess(1, argv);
    ASSERT_GT(slave, 0) << "no rtu_slave for address 1 among this test's children";
    // The harness reaps it with the rest of its group.
    ASSERT_EQ(0, kill(slave, SIGKILL));
    std::vector<std::string> unused;
    test::Eventually([&] { return SlaveProcess(1, unused) <= 0; }, 5000, 10);

    // The link stays up; slave 1 is silent, slave 42 still answers.
    PollAndCheck(channel, tally);
    EXPECT_EQ(1, channel.Status());
    const auto answer42 = channel.Read(42, 0);
    EXPECT_EQ(want[42][0], answer42.value_or("refused"));

    const std::string logPath = (std::filesystem::path(app.Path()) / "slave-again.log").string();
    peers::Process again(argv, logPath);
    ASSERT_EQ("READY", again.ReadLine(Millis(15000)));
    const bool back = Recover(channel, tally, 30000);
    EXPECT_TRUE(back) << line.Logs();
    Report("slave killed and restarted", 1, back ? 1 : 0, tally);
    again.Stop();
}

TEST_F(PeerFaults, SlowLineDeliversOneBytePieces) {
    // At 1200 baud a byte takes 8 ms: the gateway forwards every byte alone.
    auto line = StartLine({Slave(1), Slave(42)}, 1200);
    Channel channel(Kind::Rtu, app.Path(), line.Port());
    ASSERT_TRUE(channel.Open()) << log.Sample();
    PeerTally tally;
    ASSERT_TRUE(Recover(channel, tally, 15000)) << line.Logs();
    const long before = tally.readouts;
    for (int cycle = 0; cycle < 3; ++cycle) EXPECT_TRUE(PollAndCheck(channel, tally)) << "cycle " << cycle;
    EXPECT_EQ(before + 12, tally.readouts);

    // A restart on the slow line, then the host loop.
    line.RestartGateway(Millis(200));
    EXPECT_TRUE(channel.WaitForStatus(0, 10000));
    const bool back = Recover(channel, tally, 30000);
    EXPECT_TRUE(back) << line.Logs();
    Report("slow line, one-byte pieces", 1, back ? 1 : 0, tally);
}

}  // namespace
}  // namespace zel::faults
