// Every family against a gateway that misbehaves: for each fault the four
// channels (YD/T, Modbus RTU, Modbus ASCII, digital I/O) poll through it on
// threads of their own, then the host's loop of GetSocketStatus,
// DisConnection and ReConnection brings them back, and polls show the
// devices' new values. Every read-out on the way must hold a value that the
// device held for that address and request.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FaultPlant.h"
#include "support/TestSupport.h"

namespace zel::faults {
namespace {

using SteadyClock = std::chrono::steady_clock;
using zelsim::DropMode;
using zelsim::Faults;
using zelsim::GarbageMode;

Tally g_total;

// Prints the run's total for the note once every case has run.
class Summary : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_total.injected == 0) return;
        std::printf("[ fault matrix ] %ld faults injected, %ld survived; %ld read-outs checked, %ld refused, "
                    "%ld misfiled within the protocol's limit, %ld wrong\n",
                    g_total.injected.load(), g_total.survived.load(), g_total.readouts.load(),
                    g_total.refused.load(), g_total.misfiled.load(), g_total.wrong.load());
    }
};
[[maybe_unused]] const auto* const g_summary = ::testing::AddGlobalTestEnvironment(new Summary);

enum class Action {
    None,          // the faults below, for the polls of the faulty phase
    DropClose,     // the gateway closes every link between two polls
    DropReset,     // ... or resets it
    Restart,       // the gateway restarts between two polls
    Downtime,      // the gateway goes away, refuses connects, then comes back
};

// A YD/T or DIO reply carries nothing that names its request: one that
// comes after its wait lands in the row of the request sent next (YD/T:
// same address, from the reply's own ADR; DIO: the module polled next).
// Modbus replies are matched by function code and byte count.
struct TrustOf {
    Trust ydt = Trust::Exact;
    Trust rtu = Trust::Exact;
    Trust ascii = Trust::Exact;
    Trust dio = Trust::Exact;
    Trust For(Kind kind) const {
        switch (kind) {
        case Kind::Ydt: return ydt;
        case Kind::Rtu: return rtu;
        case Kind::Ascii: return ascii;
        case Kind::Dio: return dio;
        }
        return Trust::Exact;
    }
};
const TrustOf kExact{};
const TrustOf kNoRequestTag{Trust::SameAddress, Trust::Exact, Trust::Exact, Trust::AnyAddress};

struct FaultCase {
    const char* name;
    Action action;
    Faults faults;
    bool dropsLink;    // the library must see the link go down
    bool expensive;    // costs 2000 ms waits: one poll of one address
    TrustOf trust;
};

void PrintTo(const FaultCase& fc, std::ostream* out) { *out << fc.name; }

Faults Make(const std::function<void(Faults&)>& set) {
    Faults f;
    set(f);
    return f;
}

const FaultCase kCases[] = {
    {"CloseBetweenPolls", Action::DropClose, {}, true, false, kExact},
    {"ResetBetweenPolls", Action::DropReset, {}, true, false, kExact},
    {"RestartBetweenPolls", Action::Restart, {}, true, false, kExact},
    {"DowntimeRefusesReconnect", Action::Downtime, {}, true, false, kExact},
    {"CloseMidPoll", Action::None, Make([](Faults& f) { f.dropAfter = 1; }), true, true, kExact},
    {"ResetMidPoll", Action::None, Make([](Faults& f) { f.dropAfter = 1; f.dropMode = DropMode::Reset; }), true, true,
     kExact},
    {"SilentLinkUp", Action::None, Make([](Faults& f) { f.silent = true; }), false, true, kExact},
    {"GarbageBefore", Action::None, Make([](Faults& f) { f.garbage = GarbageMode::Before; }), false, false, kExact},
    // Trailing bytes that may start an RTU frame hold every wait to its end.
    {"GarbageAfter", Action::None, Make([](Faults& f) { f.garbage = GarbageMode::After; }), false, true, kExact},
    {"GarbageInstead", Action::None, Make([](Faults& f) { f.garbage = GarbageMode::Instead; }), false, true, kExact},
    {"OneBytePieces", Action::None, Make([](Faults& f) { f.splitBytes = 1; f.splitDelayMs = 2; }), false, false,
     kExact},
    // The copy may come after the next request has gone out.
    {"Twice", Action::None, Make([](Faults& f) { f.twice = true; }), false, false, kNoRequestTag},
    {"Late", Action::None, Make([](Faults& f) { f.delayMs = 2500; }), false, true, kNoRequestTag},
    // So does the tail of an RTU reply whose CRC fails.
    {"CorruptChecksums", Action::None, Make([](Faults& f) { f.corrupt = true; }), false, true, kExact},
    {"ModbusExceptions", Action::None, Make([](Faults& f) { f.exceptionCode = 4; }), false, false, kExact},
};

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        test::InitSockets();
        ASSERT_TRUE(sim.Start(0)) << sim.LastError();
        Plant::WriteProfiles(app);
        plant.SetRound(0);
        for (Kind kind : kKinds) {
            channels.push_back(std::make_unique<Channel>(kind, app.Path(), sim.Port()));
            ASSERT_TRUE(channels.back()->Open()) << KindName(kind) << "\n" << log.Sample();
        }
    }

    void TearDown() override {
        channels.clear();
        sim.Stop();
    }

    // Runs body for every channel at once, one thread each.
    void EachChannel(const std::function<void(size_t, const Channel&)>& body) {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < channels.size(); ++i)
            threads.emplace_back([&, i] { body(i, *channels[i]); });
        for (auto& t : threads) t.join();
    }

    test::TempAppDir app;
    test::LogCapture log{DLL_ZelSetLogHandler};
    zelsim::Simulator sim;
    Plant plant{sim};
    std::vector<std::unique_ptr<Channel>> channels;
};

TEST_P(FaultMatrix, EveryFamilyRecoversAndNoValueIsMisattributed) {
    const FaultCase& fc = GetParam();
    const auto started = SteadyClock::now();
    const size_t n = channels.size();
    std::vector<Tally> tallies(n);
    std::vector<std::vector<std::string>> errors(n);
    std::vector<int> recovered(n, 0);
    std::vector<int> sawDrop(n, 1);
    std::vector<int> refusedWhileDown(n, 1);
    std::vector<double> faultySeconds(n, 0.0);

    // In step with the devices before anything goes wrong.
    EachChannel([&](size_t i, const Channel& ch) {
        recovered[i] = ch.Recover(plant, Trust::Exact, tallies[i], errors[i], 15000);
    });
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(recovered[i]) << KindName(channels[i]->GetKind()) << " before the fault";

    plant.SetRound(1);
    switch (fc.action) {
    case Action::None:
        sim.SetFaults(fc.faults);
        EachChannel([&](size_t i, const Channel& ch) {
            const auto from = SteadyClock::now();
            const Trust trust = fc.trust.For(ch.GetKind());
            if (fc.expensive) {
                ch.PollAndCheck(plant, trust, tallies[i], errors[i], {kAddrs[0]});
            } else {
                for (int cycle = 0; cycle < 2; ++cycle) ch.PollAndCheck(plant, trust, tallies[i], errors[i]);
            }
            faultySeconds[i] = std::chrono::duration<double>(SteadyClock::now() - from).count();
        });
        sim.ClearFaults();
        break;
    case Action::DropClose:
    case Action::DropReset:
        sim.DropConnections(fc.action == Action::DropClose ? DropMode::Close : DropMode::Reset);
        break;
    case Action::Restart:
        ASSERT_TRUE(sim.Restart()) << sim.LastError();
        break;
    case Action::Downtime:
        sim.StopAccepting();
        sim.DropConnections(DropMode::Reset);
        EachChannel([&](size_t i, const Channel& ch) {
            sawDrop[i] = ch.WaitForStatus(0, 10000);
            refusedWhileDown[i] = !ch.Restore() && ch.Status() == 0;
        });
        ASSERT_TRUE(sim.ResumeAccepting()) << sim.LastError();
        break;
    }
    for (size_t i = 0; i < n; ++i) tallies[i].injected = 1;

    if (fc.dropsLink) {
        EachChannel([&](size_t i, const Channel& ch) { sawDrop[i] = sawDrop[i] && ch.WaitForStatus(0, 10000); });
    }

    // New values, so that only replies received after the fault satisfy.
    plant.SetRound(2);
    EachChannel([&](size_t i, const Channel& ch) {
        recovered[i] = ch.Recover(plant, fc.trust.For(ch.GetKind()), tallies[i], errors[i], 30000);
    });

    Tally tally;
    for (size_t i = 0; i < n; ++i) {
        const char* kind = KindName(channels[i]->GetKind());
        EXPECT_TRUE(sawDrop[i]) << kind << ": the library never reported the lost link";
        EXPECT_TRUE(refusedWhileDown[i]) << kind << ": ReConnection succeeded while the gateway refused connects";
        EXPECT_TRUE(recovered[i]) << kind << ": no current values within 30 s after the fault";
        EXPECT_EQ(0, tallies[i].wrong.load()) << kind << ": wrong values:\n  " << testing::PrintToString(errors[i]);
        if (recovered[i] && sawDrop[i] && tallies[i].wrong == 0) tallies[i].survived = 1;
        tally.Add(tallies[i]);
    }
    g_total.Add(tally);
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - started).count();
    std::printf("[ fault ] %-26s injected %ld, survived %ld; read-outs %ld, refused %ld, misfiled %ld, wrong %ld; "
                "%zu log lines; %.1f s\n",
                fc.name, tally.injected.load(), tally.survived.load(), tally.readouts.load(), tally.refused.load(),
                tally.misfiled.load(), tally.wrong.load(), log.Total(), seconds);
    if (fc.action == Action::None) {
        std::printf("          polls under the fault:");
        for (size_t i = 0; i < n; ++i) std::printf(" %s %.1f s", KindName(channels[i]->GetKind()), faultySeconds[i]);
        std::printf("\n");
    }
    for (const auto& [text, count] : log.Counts()) std::printf("          %6zu x %s\n", count, text.c_str());
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel::faults
