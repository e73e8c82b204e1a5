// Hostile input through the exports, a table per export and per codec: what
// each bad call or bad reply gives back, what it logs, what goes on the wire,
// and that afterwards every channel still reads its own device's values
// (nothing lost). Every row is a test of its own, on a fresh gateway and
// fresh channels. docs/hostile-input.md lists the same rows.
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ApiFixture.h"
#include "support/TestSupport.h"
#include "SoakChannels.h"

namespace zel::soak {
namespace {

using test::FormatText;

// A text in a buffer of exactly its length, without a terminator: a read
// past the field's width runs off the allocation (AddressSanitizer sees it).
class Unterminated {
public:
    // The allocation holds the n characters and nothing more, so Get must not be given to strlen,
    // std::string or a log format that expects a terminator. It is meant only for export arguments
    // whose width the callee has to respect.
    explicit Unterminated(size_t n, char c) : m_text(new char[n]) { std::memset(m_text.get(), c, n); }
    const char* Get() const { return m_text.get(); }

private:
    // Env keeps the owners as members, so the pointers that rows take from Get stay valid for the
    // whole test.
    std::unique_ptr<char[]> m_text;
};

// What a row's call works with.
struct Env {
    int p = 0;                 // the gateway's port
    int closed = 0;            // a port that refuses
    const char* a = nullptr;   // the application path
    zelsim::Simulator* sim = nullptr;
    // The lengths match kLong32 and kLong260 below: each over-long text is tried once with a
    // terminator and once without, and the rows expect the same refusal for both.
    const Unterminated ip32{32, '1'};
    const Unterminated name260{260, 'p'};
    const Unterminated app260{260, 'a'};
    // The read-out export behind ReadY takes no buffer size, so this buffer has to be large enough
    // for whatever a row makes it write.
    char value[600] = {};
    // ReadM refills this before each call, so that UntouchedFrom can tell which bytes the export
    // wrote.
    unsigned char data[256] = {};
};

// Log texts name ports as {port}, {port+1}, {port+65536} (the gateway's)
// and {closed} (the refusing one), filled in when the row runs.
std::string Expand(std::string text, const Env& e) {
    // Each field includes its closing brace, so {port} does not match inside {port+1} and the
    // order of the table does not matter. With the gateway on port 5020, {port+65536} becomes
    // 70556.
    const std::pair<const char*, int> fields[] = {
        {"{port}", e.p}, {"{port+1}", e.p + 1}, {"{port+65536}", e.p + 65536}, {"{closed}", e.closed}};
    for (const auto& [field, port] : fields) {
        // The search starts again from the front after each replacement. It ends because the
        // digits put in can never form a field again.
        for (size_t at = text.find(field); at != std::string::npos; at = text.find(field))
            text.replace(at, std::strlen(field), std::to_string(port));
    }
    return text;
}

// A call of an export.
struct CallRow {
    const char* what;
    // Some rows pack several results into the one int, for example the return code times 10 plus a
    // flag; the wanted value is then the packed number.
    std::function<int(Env&)> call;
    int want;
    std::vector<std::string> logs;  // exactly these lines, in any order ...
    int framesSent;                 // frames the gateway receives; -1: not counted
    // Lines that depend on timing belong here. They are ignored however often they come, and also
    // when they do not come at all.
    std::vector<std::string> mayLog = {};  // ... and any of these
    // What the frames received must be like.
    std::function<bool(const std::vector<zelsim::Frame>&)> wire = {};
    // What must hold once nothing is lost.
    std::function<bool(Env&)> after = {};
};

// A device that misbehaves during one poll: what the read-out after it
// gives, and the distinct lines logged meanwhile.
struct WireRow {
    const char* what;
    Family family;
    // Runs after the device has been given new values and before the poll, so replies set here
    // replace good ones.
    std::function<void(zelsim::Simulator&, const Channel&)> spoil;  // the device's faults or replies
    std::vector<Outcome> want;                                       // any of these
    std::set<std::string> logs;
    std::set<std::string> mayLog = {};
};

// gtest finds these overloads by argument lookup and prints the row's text; without them a failure
// would show the parameter as raw bytes.
void PrintTo(const CallRow& row, std::ostream* out) { *out << row.what; }
void PrintTo(const WireRow& row, std::ostream* out) { *out << row.what; }

template <class Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    // gtest accepts only letters, digits and underscores in a parameter name and wants each name
    // once per suite, so the texts in one table must still differ after NameOf.
    return test::NameOf(info.param.what);
}

// The faults belong to the simulated device at the channel's address and stay until ClearFaults is
// called. The switch has no default, so a compiler that checks enum switches can point here when a
// family is added.
void SetFaults(zelsim::Simulator& sim, const Channel& ch, const zelsim::Faults& f) {
    switch (ch.family) {
    case Family::Rtu: sim.Rtu(ch.addr).Faults(f); break;
    case Family::Ascii: sim.Ascii(ch.addr).Faults(f); break;
    case Family::Ydt: sim.Ydt(ch.addr).Faults(f); break;
    case Family::Dio: sim.Dio(ch.addr).Faults(f); break;
    }
}

// Must cover the same families as SetFaults; a family left out here would carry its faults into
// the closing check of the row.
void ClearFaults(zelsim::Simulator& sim, const Channel& ch) {
    switch (ch.family) {
    case Family::Rtu: sim.Rtu(ch.addr).ClearFaults(); break;
    case Family::Ascii: sim.Ascii(ch.addr).ClearFaults(); break;
    case Family::Ydt: sim.Ydt(ch.addr).ClearFaults(); break;
    case Family::Dio: sim.Dio(ch.addr).ClearFaults(); break;
    }
}

class HostileInput : public test::ApiTest {
protected:
    // The base fixture goes first, as the port and the application path come from it. Profiles are
    // written before the channels open, and the closing check gives each channel one good poll,
    // which the rows expecting Late need as the older values to fall back on.
    void SetUp() override {
        ApiTest::SetUp();
        WriteSoakProfiles(app);
        // Written after WriteSoakProfiles, so this is the text in place when the channel opens.
        // The rows read cmd-TG from it and send through set-on, and they use cmd-TG as an example
        // of a section that cannot be set.
        app.WriteProfile("dme3000.ini",
                         "[request]\nrequest_count=1\n"
                         "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=2\ncmdlist=TG,RD,\n"
                         "[cmd-TG]\nIndex=13\nLen=4\nType=WORD\n"
                         "[cmd-RD]\nIndex=17\nLen=4\nType=WORD\n"
                         "[set-on]\nver=21\ncid1=60\ncid2=45\nlength=E002\n");
        for (const Channel& ch : ChannelsOf(sim, 0)) {
            // Leaves the channels that the row tables address: types 1 and 2, and type 3 with
            // dme3000.ini and with icpdas.ini.
            if (ch.ip != kIP || ch.profile == "BatteryAdu.ini" || ch.profile == "M84c5z.ini" ||
                ch.profile == "UpsUH11.ini")
                continue;
            AddDevice(ch);
            // soak::Init is the function that takes a Channel, not the Init(type, profile) that
            // the tests on the plain ApiTest fixtures call further down.
            ASSERT_EQ(1, soak::Init(ch, app.Path())) << ch.profile;
            // Added only once Init has succeeded. gtest runs TearDown even after a fatal failure
            // in SetUp, and TearDown then closes just the channels that were opened.
            channels.push_back(ch);
        }
        // Of and the row tables rely on this set; a change in ChannelsOf that adds or drops one
        // should stop the test here and not surface as an odd row failure.
        ASSERT_EQ(4u, channels.size());
        // Sized only when the channel list is complete, because RoundOf uses a channel's position
        // in that list as the index.
        rounds.assign(channels.size(), 0);
        env.p = Port();
        env.closed = refusing.Port();
        env.a = app.Path();
        env.sim = &sim;
        // Proves the starting state is good, so that a failure later in the row can be put down to
        // the row's own call or reply.
        ExpectNothingLost();
    }

    // The channels close before the base fixture is taken down, while the gateway they are linked
    // to is still there.
    void TearDown() override {
        for (const Channel& ch : channels) soak::UnInit(ch, app.Path());
        ApiTest::TearDown();
    }

    // Returns a reference into channels, not a copy, because RoundOf works out the index from the
    // element's address.
    const Channel& Of(Family family) const {
        for (const Channel& ch : channels)
            if (ch.family == family) return ch;
        // Only there to give every path a return value: the rows name families that SetUp has
        // opened. It needs at least one channel.
        return channels.front();
    }

    // Every channel's link is up, and it polls and reads the values its
    // device holds now.
    void ExpectNothingLost() {
        // The loop variable has to be a reference for RoundOf; a copy would have an address
        // outside the vector and give a meaningless index.
        for (const Channel& ch : channels) {
            EXPECT_EQ(1, DLL_ZelGetSocketStatus(nullptr, ch.type, ch.profile.c_str(), ch.ip.c_str(), Port()))
                << ch.profile;
            // Checking the link alone would not do: a channel can be up and still hand out old or
            // foreign values, so the read-out is compared with the values of the channel's round.
            const Outcome outcome = PollUntilCurrent(ch, app.Path(), RoundOf(ch));
            EXPECT_EQ(Outcome::Current, outcome) << ch.profile << ": " << OutcomeName(outcome);
        }
    }

    // Judges one call in a fixed order: result, log, frames, and only then the state of the other
    // channels. The frames and log lines must be collected before ExpectNothingLost, since its
    // polls put frames of their own on the wire and may log.
    void Run(const CallRow& row) {
        // SetUp has already polled every channel; without clearing, those frames and lines would
        // count against the row.
        sim.ClearReceived();
        log.Clear();
        EXPECT_EQ(row.want, row.call(env));
        std::vector<std::string> texts;
        std::vector<std::string> mayLog;
        for (const std::string& text : row.mayLog) mayLog.push_back(Expand(text, env));
        for (const auto& line : log.Lines()) {
            // Lines from mayLog are dropped before the comparison, so a text must not stand in
            // both lists of a row: it would be filtered out here and then missed among the wanted
            // ones.
            if (std::find(mayLog.begin(), mayLog.end(), line.text) == mayLog.end()) texts.push_back(line.text);
        }
        std::vector<std::string> want;
        for (const std::string& text : row.logs) want.push_back(Expand(text, env));
        // Sorting both sides makes the order irrelevant but keeps the count: a line logged twice
        // has to be listed twice in the row.
        std::sort(texts.begin(), texts.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, texts);
        if (row.framesSent >= 0) {
            // Waits up to 5 s for the frames that should come, as the gateway may see them after
            // the call has returned. The result is not used, because the count below reports a
            // shortfall.
            if (row.framesSent > 0) sim.WaitForFrames(static_cast<size_t>(row.framesSent), 5000);
            // Then allows 100 ms for one frame too many. With framesSent 2 it waits for two frames
            // and expects no third; with 0 it only checks that nothing arrives in that time.
            EXPECT_FALSE(sim.WaitForFrames(static_cast<size_t>(row.framesSent) + 1, 100));
            EXPECT_EQ(static_cast<size_t>(row.framesSent), sim.Received().size());
        }
        // Must stay above ExpectNothingLost, which adds the frames of four more polls to Received.
        if (row.wire) {
            EXPECT_TRUE(row.wire(sim.Received()));
        }
        ExpectNothingLost();
        // Last, so that it also shows an effect, such as a register written by a set, outliving
        // the polls of the closing check.
        if (row.after) {
            EXPECT_TRUE(row.after(env));
        }
    }

    // Gives the device new values, spoils its replies, polls once and names what the read-out then
    // holds: the new values (Current), those of the last good poll (Late) or nothing usable
    // (Missing). Afterwards the device is healed and every channel must work again.
    void Run(const WireRow& row) {
        const Channel& ch = Of(row.family);
        // A copy, taken before the round is advanced below; the Late check needs the old number.
        const int before = RoundOf(ch);
        log.Clear();
        // New values are what makes the outcomes distinct. If the device kept its old ones, a
        // read-out of the previous poll would look the same as a fresh one.
        SetRound(ch, ++RoundOf(ch));
        row.spoil(sim, ch);
        // Expected to be true in each row, even for a silent device, so the poll's result says
        // nothing about the reply; the read-out has to be judged.
        EXPECT_TRUE(Poll(ch));
        const Outcome outcome = Read(ch, app.Path(), RoundOf(ch));
        // Late means the values of the last good poll are still there.
        EXPECT_NE(row.want.end(), std::find(row.want.begin(), row.want.end(), outcome)) << OutcomeName(outcome);
        if (outcome == Outcome::Late) {
            // Reading against the old round must give Current, which shows that the earlier values
            // are intact and were not partly overwritten by the spoiled reply.
            EXPECT_EQ(Outcome::Current, Read(ch, app.Path(), before));
        }
        // A set, unlike in the other Run: a poll can send several requests and each may log the
        // same line, so repeats are not counted.
        std::set<std::string> texts;
        for (const auto& line : log.Lines())
            if (!row.mayLog.count(line.text)) texts.insert(line.text);
        EXPECT_EQ(row.logs, texts);
        // Has to come before the closing check, whose polls would otherwise meet the same faults.
        ClearFaults(sim, ch);
        ExpectNothingLost();
    }

    // RoundOf finds a channel's index from its address in this vector, so pass it an element by
    // reference, and do not add channels once rounds has been sized.
    std::vector<Channel> channels;
    // The round of the values each channel's device holds.
    int& RoundOf(const Channel& ch) { return rounds[static_cast<size_t>(&ch - channels.data())]; }

    // Runs parallel to channels. Run advances an entry through the reference that RoundOf returns,
    // and the closing check then expects the values of that new round.
    std::vector<int> rounds;
    const test::RefusingPort refusing;
    // Belongs to the fixture, so each row starts with zeroed buffers; SetUp fills in the ports and
    // pointers.
    Env env;
};

// For the tables and helpers outside the fixture. SetUp stands above this line and sees another
// kIP; both must name the same address, or the rows would look for channels that were not opened.
constexpr const char* kIP = "127.0.0.1";  // the gateway's, as the channels name it
const char* const kDropLine = "Connection lost with server. Need restart.";
// The string constants and tables of this file are built at program start in the order they stand,
// so anything a table copies, such as kInvalid, must be defined above it.
const std::string kLong32(32, '1');
const std::string kLong260(260, 'p');
const std::string kLong5000(5000, 'c');

// Takes the port as text so that it can be a placeholder; the gateway's port is not known when the
// tables are built, and Expand fills it in when the row runs.
std::string Invalid(const std::string& ip, const std::string& port) {
    return "szIP=" + ip + ", iTcpPort=" + port + ", Invalid argument";
}
const std::string kInvalid = Invalid(kIP, "{port}");

// ------------------------------------------------------------ DLL_ZelInit

const CallRow kInitRows[] = {
    {"device type 0", [](Env& e) { return DLL_ZelInit(e.a, 0, "", kIP, e.p); }, 0, {kInvalid}, 0},
    {"device type 5", [](Env& e) { return DLL_ZelInit(e.a, 5, "", kIP, e.p); }, 0, {kInvalid}, 0},
    {"device type INT_MIN", [](Env& e) { return DLL_ZelInit(e.a, INT_MIN, "", kIP, e.p); }, 0, {kInvalid}, 0},
    {"device type INT_MAX", [](Env& e) { return DLL_ZelInit(e.a, INT_MAX, "", kIP, e.p); }, 0, {kInvalid}, 0},
    {"IP of 32 characters", [](Env& e) { return DLL_ZelInit(e.a, 1, "", kLong32.c_str(), e.p); }, 0,
     {Invalid("(invalid)", "{port}")}, 0},
    {"IP unterminated", [](Env& e) { return DLL_ZelInit(e.a, 1, "", e.ip32.Get(), e.p); }, 0,
     {Invalid("(invalid)", "{port}")}, 0},
    {"IP null", [](Env& e) { return DLL_ZelInit(e.a, 1, "", nullptr, e.p); }, 0, {Invalid("(invalid)", "{port}")}, 0},
    {"profile name of 260 characters", [](Env& e) { return DLL_ZelInit(e.a, 3, kLong260.c_str(), kIP, e.p); }, 0,
     {kInvalid}, 0},
    {"profile name unterminated", [](Env& e) { return DLL_ZelInit(e.a, 3, e.name260.Get(), kIP, e.p); }, 0,
     {kInvalid}, 0},
    {"profile name null", [](Env& e) { return DLL_ZelInit(e.a, 3, nullptr, kIP, e.p); }, 0, {kInvalid}, 0},
    {"application path of 260 characters", [](Env& e) { return DLL_ZelInit(kLong260.c_str(), 1, "", kIP, e.p); }, 0,
     {kInvalid}, 0},
    {"application path unterminated", [](Env& e) { return DLL_ZelInit(e.app260.Get(), 1, "", kIP, e.p); }, 0,
     {kInvalid}, 0},
    {"application path null", [](Env& e) { return DLL_ZelInit(nullptr, 1, "", kIP, e.p); }, 0, {kInvalid}, 0},
    {"port that refuses", [](Env& e) { return DLL_ZelInit(e.a, 1, "", kIP, e.closed); }, 0,
     {FormatText("szIP=%s, iTcpPort={closed}, CreateDeviceCommunication lost", kIP)}, 0},
    {"port -1", [](Env& e) { return DLL_ZelInit(e.a, 1, "", kIP, -1); }, 0, {Invalid(kIP, "-1")}, 0},
    {"port 0", [](Env& e) { return DLL_ZelInit(e.a, 2, "", kIP, 0); }, 0, {Invalid(kIP, "0")}, 0},
    {"port 65536 + the gateway's", [](Env& e) { return DLL_ZelInit(e.a, 1, "", kIP, 65536 + e.p); }, 0,
     {Invalid(kIP, "{port+65536}")}, 0},
    {"port INT_MAX", [](Env& e) { return DLL_ZelInit(e.a, 1, "", kIP, INT_MAX); }, 0,
     {Invalid(kIP, std::to_string(INT_MAX))}, 0},
    {"key of an open channel, other letter case", [](Env& e) { return DLL_ZelInit(e.a, 3, "ICPDAS.INI", kIP, e.p); },
     1, {}, 0},
};

// Apart from the last row, each call here must be refused with 0 and one log line. The last row
// names the open icpdas.ini channel in capitals and expects 1 with no log line, so profile names
// match without regard to letter case.
class Init : public HostileInput, public ::testing::WithParamInterface<CallRow> {};

TEST_P(Init, Row) {
    // Taken after SetUp has opened the four links. An equal count at the end shows that no row
    // opened another one, the last row included.
    const int accepted = sim.ConnectionsAccepted();
    Run(GetParam());
    // Nothing but the checks' polls reached the gateway, on the four channels' links.
    EXPECT_EQ(accepted, sim.ConnectionsAccepted());
    // With the gateway on 5020 this asks for port 70556, whose low 16 bits are 5020 again. A port
    // cut to 16 bits would find the open channels of types 1 and 2 and give 1.
    for (int type : {1, 2})
        EXPECT_EQ(0, DLL_ZelGetSocketStatus(nullptr, type, "", kIP, 65536 + Port()));
}

INSTANTIATE_TEST_SUITE_P(HostileInput, Init, ::testing::ValuesIn(kInitRows), RowName<CallRow>);

// ------------------------------- DLL_ZelUnInit and the other lifecycle calls

int Status(Env& e, int type, const char* profile, const char* ip) {
    // The application path is null here and in the calls below, because these exports find an open
    // channel without it; ExpectNothingLost gets a 1 in the same way.
    return DLL_ZelGetSocketStatus(nullptr, type, profile, ip, e.p);
}
int Dis(Env& e, int type, const char* profile, const char* ip) {
    return DLL_ZelDisConnection(nullptr, type, profile, ip, e.p);
}
int Re(Env& e, int type, const char* profile, const char* ip) {
    return DLL_ZelReConnection(nullptr, type, profile, ip, e.p);
}
// There is no result to hand on, so the 0 is fixed and the log line is the row's evidence.
// portOffset 1 leads to a port on which no channel was opened.
int UnInit(Env& e, int type, const char* profile, const char* ip, int portOffset = 0) {
    DLL_ZelUnInit(nullptr, type, profile, ip, e.p + portOffset);
    return 0;
}

// The index of -1 in these texts stands for a lookup that found no channel. A null or unterminated
// IP is logged as (invalid), while a bad profile name still shows the real address.
const std::string kNone = FormatText("szIP=%s, iTcpPort={port}, -1 == iTcpFactoryIndex", kIP);
const std::string kNoneInvalid = "szIP=(invalid), iTcpPort={port}, -1 == iTcpFactoryIndex";
const std::string kReNone = "DLL_ZelReConnection iTcpFactoryIndex = -1";

const CallRow kLookupRows[] = {
    {"UnInit, no such channel (port + 1)", [](Env& e) { return UnInit(e, 1, "", kIP, 1); }, 0,
     {FormatText("szIP=%s, iTcpPort={port+1}, -1 == iTcpFactoryIndex", kIP)}, 0},
    {"UnInit, device type 7", [](Env& e) { return UnInit(e, 7, "", kIP); }, 0, {kNone}, 0},
    {"UnInit, IP null", [](Env& e) { return UnInit(e, 1, "", nullptr); }, 0, {kNoneInvalid}, 0},
    {"UnInit, IP unterminated", [](Env& e) { return UnInit(e, 1, "", e.ip32.Get()); }, 0, {kNoneInvalid}, 0},
    {"UnInit, profile name null", [](Env& e) { return UnInit(e, 3, nullptr, kIP); }, 0, {kNone}, 0},
    {"UnInit, profile name unterminated", [](Env& e) { return UnInit(e, 3, e.name260.Get(), kIP); }, 0, {kNone}, 0},
    {"GetSocketStatus, device type 0", [](Env& e) { return Status(e, 0, "", kIP); }, 0, {}, 0},
    {"GetSocketStatus, IP null", [](Env& e) { return Status(e, 1, "", nullptr); }, 0, {}, 0},
    {"GetSocketStatus, IP unterminated", [](Env& e) { return Status(e, 2, "", e.ip32.Get()); }, 0, {}, 0},
    {"GetSocketStatus, profile name null", [](Env& e) { return Status(e, 3, nullptr, kIP); }, 0, {}, 0},
    {"GetSocketStatus, other IP text", [](Env& e) { return Status(e, 1, "", "127.0.0.2"); }, 0, {}, 0},
    {"DisConnection, device type -1", [](Env& e) { return Dis(e, -1, "", kIP); }, 0, {}, 0},
    {"DisConnection, IP null", [](Env& e) { return Dis(e, 1, "", nullptr); }, 0, {}, 0},
    {"DisConnection, profile name unterminated", [](Env& e) { return Dis(e, 3, e.name260.Get(), kIP); }, 0, {}, 0},
    {"ReConnection, device type 5", [](Env& e) { return Re(e, 5, "", kIP); }, 0, {kReNone}, 0},
    {"ReConnection, IP null", [](Env& e) { return Re(e, 1, "", nullptr); }, 0, {kReNone}, 0},
    {"ReConnection, IP unterminated", [](Env& e) { return Re(e, 1, "", e.ip32.Get()); }, 0, {kReNone}, 0},
    {"ReConnection, profile name null", [](Env& e) { return Re(e, 3, nullptr, kIP); }, 0, {kReNone}, 0},
    // A working link is kept, but the flag drops until the host restores it.
    {"ReConnection on a working link, then DisConnection and ReConnection",
     [](Env& e) {
         const int first = Re(e, 1, "", kIP);
         const int flag = Status(e, 1, "", kIP);
         const int restored = Dis(e, 1, "", kIP) + Re(e, 1, "", kIP);
         // Puts the three steps into one number. The wanted 2 can only come from first 0, flag 0
         // and restored 2: 0 * 100 + 0 * 10 + 2. Had the first ReConnection reported 1, the sum
         // would be at least 100.
         return first * 100 + flag * 10 + restored;
     },
     2, {FormatText("IP:%s, IPPort:{port} ReConnection result = 0", kIP),
         FormatText("IP:%s, IPPort:{port} ReConnection result = 1", kIP)},
     -1, {kDropLine}},
};

// Each table has a fixture class of its own, because gtest runs every TEST_P of a class with every
// row instantiated for it.
class LifecycleLookups : public HostileInput, public ::testing::WithParamInterface<CallRow> {};

// Most of these rows want 0, so the closing check in Run carries weight: a lookup that matched too
// loosely would close or drop one of the four open channels, and its status or poll would show it.
TEST_P(LifecycleLookups, Row) { Run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(HostileInput, LifecycleLookups, ::testing::ValuesIn(kLookupRows), RowName<CallRow>);

// -------------------------------------- the exports of profile devices

int ReadY(Env& e, const char* szApp, const char* profile, int addr, const char* cmd, char* out) {
    // The device type is fixed at 3, the profile devices. The application path comes before the
    // type in this export and after it in DLL_ZelMostDeviceSet, so take care when adding a call.
    return DLL_ZelMostDeviceResponseData(szApp, 3, profile, kIP, e.p, addr, cmd, out);
}
// Always goes to the dme3000.ini channel, whose profile SetUp wrote with the set-on section.
int SetY(Env& e, const char* szApp, int addr, const char* section, int channel, const char* v) {
    return DLL_ZelMostDeviceSet(3, szApp, "dme3000.ini", kIP, e.p, addr, section, channel, v);
}
int SetD(Env& e, int addr, int channel, const char* v) {
    return DLL_ZelMostDeviceSet(3, e.a, "icpdas.ini", kIP, e.p, addr, "", channel, v);
}

// Logged by a poll when no channel matches, whether the name is unknown or a pointer is null.
const std::string kNoChannel = "iTcpFactoryIndex == -1";
// The argument texts stand for null pointers and unterminated paths; values that are present but
// out of range have lines of their own that quote the value.
const std::string kReadInvalid = "DLL_ZelMostDeviceResponseData: invalid argument";
const std::string kSetInvalid = "DLL_ZelMostDeviceSet: invalid argument";

const CallRow kProfileDeviceRows[] = {
    {"poll, no such channel", [](Env& e) { return DLL_ZelMostDeviceRequestData(3, "other.ini", kIP, e.p, 1); }, -1,
     {kNoChannel}, 0},
    {"poll, profile name null", [](Env& e) { return DLL_ZelMostDeviceRequestData(3, nullptr, kIP, e.p, 1); }, -1,
     {kNoChannel}, 0},
    {"poll, IP null", [](Env& e) { return DLL_ZelMostDeviceRequestData(3, "dme3000.ini", nullptr, e.p, 1); }, -1,
     {kNoChannel}, 0},
    {"poll, digital I/O address 100",
     [](Env& e) { return DLL_ZelMostDeviceRequestData(3, "icpdas.ini", kIP, e.p, 100); }, -1,
     {"Device Addr = 100 Error"}, 0},
    {"poll, digital I/O address -1",
     [](Env& e) { return DLL_ZelMostDeviceRequestData(3, "icpdas.ini", kIP, e.p, -1); }, -1,
     {"Device Addr = -1 Error"}, 0},
    // The wire holds the low 8 bits: 257 asks device 1, whose reply is filed under 1.
    {"poll, YD/T address 257", [](Env& e) { return DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kIP, e.p, 257); },
     -1, {}, 1},
    {"read-out, YD/T address 257", [](Env& e) { return ReadY(e, e.a, "dme3000.ini", 257, "cmd-TG", e.value); }, -1,
     {"Device Addr = 257 Error"}, 0},
    {"read-out, YD/T address 0", [](Env& e) { return ReadY(e, e.a, "dme3000.ini", 0, "cmd-TG", e.value); }, -1,
     {"Device Addr = 0 Error"}, 0},
    {"read-out, YD/T address never answered",
     [](Env& e) { return ReadY(e, e.a, "dme3000.ini", 50, "cmd-TG", e.value); }, -1, {}, 0},
    {"read-out, unknown command name", [](Env& e) { return ReadY(e, e.a, "dme3000.ini", 1, "cmd-XX", e.value); }, -1,
     {"-1 == iRequestIndex"}, 0},
    {"read-out, command name of 5000 characters",
     [](Env& e) { return ReadY(e, e.a, "dme3000.ini", 1, kLong5000.c_str(), e.value); }, -1, {"-1 == iRequestIndex"},
     0},
    {"read-out, application path null",
     [](Env& e) { return ReadY(e, nullptr, "dme3000.ini", 1, "cmd-TG", e.value); }, -1, {kReadInvalid}, 0},
    {"read-out, application path unterminated",
     [](Env& e) { return ReadY(e, e.app260.Get(), "dme3000.ini", 1, "cmd-TG", e.value); }, -1, {kReadInvalid}, 0},
    {"read-out, command name null", [](Env& e) { return ReadY(e, e.a, "dme3000.ini", 1, nullptr, e.value); }, -1,
     {kReadInvalid}, 0},
    {"read-out, value buffer null", [](Env& e) { return ReadY(e, e.a, "dme3000.ini", 1, "cmd-TG", nullptr); }, -1,
     {kReadInvalid}, 0},
    {"read-out, profile name null", [](Env& e) { return ReadY(e, e.a, nullptr, 1, "cmd-TG", e.value); }, -1, {}, 0},
    {"read-out, digital I/O address 0", [](Env& e) { return ReadY(e, e.a, "icpdas.ini", 0, "", e.value); }, -1,
     {"Device Addr = 0 Error"}, 0},
    {"read-out, digital I/O address 101", [](Env& e) { return ReadY(e, e.a, "icpdas.ini", 101, "", e.value); }, -1,
     {}, 0},
    {"set, YD/T value of one character", [](Env& e) { return SetY(e, e.a, 1, "set-on", 0, "1"); }, -1,
     {"szValue=1 Error"}, 0},
    {"set, YD/T empty value", [](Env& e) { return SetY(e, e.a, 1, "set-on", 0, ""); }, -1, {"szValue= Error"}, 0},
    {"set, YD/T value of three characters", [](Env& e) { return SetY(e, e.a, 1, "set-on", 0, "123"); }, -1,
     {"szValue=123 Error"}, 0},
    {"set, YD/T value of 5000 characters", [](Env& e) { return SetY(e, e.a, 1, "set-on", 0, kLong5000.c_str()); },
     -1, {("szValue=" + kLong5000).substr(0, 500)}, 0},
    {"set, YD/T section missing", [](Env& e) { return SetY(e, e.a, 1, "set-none", 0, "01"); }, -1,
     {"Section set-none lacks ver, cid1, cid2 or length"}, 0},
    {"set, YD/T command section as the set section", [](Env& e) { return SetY(e, e.a, 1, "cmd-TG", 0, "01"); }, -1,
     {"Section cmd-TG lacks ver, cid1, cid2 or length"}, 0},
    {"set, value null", [](Env& e) { return SetY(e, e.a, 1, "set-on", 0, nullptr); }, -1, {kSetInvalid}, 0},
    {"set, section null", [](Env& e) { return SetY(e, e.a, 1, nullptr, 0, "01"); }, -1, {kSetInvalid}, 0},
    {"set, application path null", [](Env& e) { return SetY(e, nullptr, 1, "set-on", 0, "01"); }, -1, {kSetInvalid},
     0},
    {"set, digital I/O output channel 10", [](Env& e) { return SetD(e, 1, 10, "1"); }, -1, {"iChannel=10 Error"}, 0},
    {"set, digital I/O output channel -1", [](Env& e) { return SetD(e, 1, -1, "1"); }, -1, {"iChannel=-1 Error"}, 0},
    {"set, digital I/O value 100", [](Env& e) { return SetD(e, 1, 2, "100"); }, -1, {"szValue=100 Error"}, 0},
    {"set, digital I/O value -1", [](Env& e) { return SetD(e, 1, 2, "-1"); }, -1, {"szValue=-1 Error"}, 0},
    {"set, digital I/O value 1x", [](Env& e) { return SetD(e, 1, 2, "1x"); }, -1, {"szValue=1x Error"}, 0},
    {"set, digital I/O address 100", [](Env& e) { return SetD(e, 100, 2, "1"); }, -1, {"Device Addr = 100 Error"}, 0},
    {"set, no such channel",
     [](Env& e) { return DLL_ZelMostDeviceSet(3, e.a, "other.ini", kIP, e.p, 1, "set-on", 0, "01"); }, -1, {}, 0},
};

// Only the poll of address 257 puts a frame on the wire: 257 is 0x101, and its low byte is 1.
// Every other row wants zero frames, so a bad argument must be refused before anything is sent.
// The row with 5000 characters expects its log line cut to 500: the 8 of szValue= and 492 of the
// value, with no room for the closing word.
class DeviceExportsOfProfileDevices : public HostileInput, public ::testing::WithParamInterface<CallRow> {};

// The read-out rows want -1 both for an address out of range, which is logged, and for one that
// merely has no reply filed, such as 50, which is not.
TEST_P(DeviceExportsOfProfileDevices, Row) { Run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(HostileInput, DeviceExportsOfProfileDevices, ::testing::ValuesIn(kProfileDeviceRows),
                         RowName<CallRow>);

// -------------------------------------------- the exports of Modbus devices

int ReadM(Env& e, int type, int addr, int regAddr, int regCount, int fc, void* out) {
    // The fill makes writes visible: zeros could not be told from a register that reads 0.
    std::memset(e.data, 0xA5, sizeof(e.data));
    return DLL_ZelModbusDeviceResponseData(type, kIP, e.p, addr, regAddr, regCount, fc, out);
}
// True if the export left every byte from the given index on alone. Two registers are 4 bytes in
// an RTU reply but 8 hex characters in an ASCII one, hence the 4 and the 8 in the rows. A row
// wanting -10 asks for a refusal (-1 * 10) with no byte touched (+ 0); a touched byte would make
// it -9.
bool UntouchedFrom(const Env& e, size_t from) {
    for (size_t i = from; i < sizeof(e.data); ++i)
        if (e.data[i] != 0xA5) return false;
    return true;
}
// The device address is always 1. The register address is passed on as it is, so a row can give
// one that does not fit 16 bits.
int SetM(Env& e, int type, int regAddr, int fc, const char* v) {
    return DLL_ZelModbusDeviceSet(0, type, kIP, e.p, 1, regAddr, 1, fc, v);
}

// Both texts are for null pointers. A register address or count of -1 is refused too, but the rows
// expect no line for it.
const std::string kInvalidRead = "DLL_ZelModbusDeviceResponseData: invalid argument";
const std::string kInvalidSet = "DLL_ZelModbusDeviceSet: invalid argument";

const CallRow kModbusDeviceRows[] = {
    {"poll, device type 3 (no Modbus channel)", [](Env& e) { return DLL_ZelModbusDeviceRequestData(3, kIP, e.p, 1); },
     -1, {}, 0},
    {"poll, device type 7", [](Env& e) { return DLL_ZelModbusDeviceRequestData(7, kIP, e.p, 1); }, -1, {}, 0},
    {"poll, IP null", [](Env& e) { return DLL_ZelModbusDeviceRequestData(1, nullptr, e.p, 1); }, -1, {}, 0},
    // The low 8 bits go out: a broadcast, which no device answers.
    {"poll, device address 256 (two requests, 2000 ms each)",
     [](Env& e) { return DLL_ZelModbusDeviceRequestData(1, kIP, e.p, 256); }, 0, {}, 2, {},
     [](const std::vector<zelsim::Frame>& f) { return f.size() == 2 && f[0].bytes[0] == 0 && f[1].bytes[0] == 0; }},
    {"read-out, data buffer null", [](Env& e) { return ReadM(e, 1, 1, 0, 2, 3, nullptr); }, -1, {kInvalidRead}, 0},
    {"read-out, register address -1", [](Env& e) { return ReadM(e, 1, 1, -1, 2, 3, e.data); }, -1, {}, 0},
    {"read-out, register count -1", [](Env& e) { return ReadM(e, 1, 1, 0, -1, 3, e.data); }, -1, {}, 0},
    {"read-out, register count INT_MAX copies the reply's 4 data bytes only",
     [](Env& e) { return ReadM(e, 1, 1, 0, INT_MAX, 3, e.data) * 10 + (UntouchedFrom(e, 4) ? 0 : 1); }, 0, {}, 0},
    {"read-out, register address past the data is refused and copies nothing",
     [](Env& e) { return ReadM(e, 1, 1, 4, 2, 3, e.data) * 10 + (UntouchedFrom(e, 0) ? 0 : 1); }, -10, {}, 0},
    {"read-out, ASCII register count INT_MAX copies the 8 characters only",
     [](Env& e) { return ReadM(e, 2, 1, 0, INT_MAX, 3, e.data) * 10 + (UntouchedFrom(e, 8) ? 0 : 1); }, 0, {}, 0},
    {"read-out, function code without a request", [](Env& e) { return ReadM(e, 1, 1, 0, 2, 5, e.data); }, -1,
     {"-1 == iRequestIndex"}, 0},
    {"read-out, device address 0", [](Env& e) { return ReadM(e, 1, 0, 0, 2, 3, e.data); }, -1,
     {"Device Addr = 0 Error"}, 0},
    {"read-out, device address INT_MIN", [](Env& e) { return ReadM(e, 2, INT_MIN, 0, 2, 3, e.data); }, -1,
     {FormatText("Device Addr = %d Error", INT_MIN)}, 0},
    {"read-out, device address 101", [](Env& e) { return ReadM(e, 1, 101, 0, 2, 3, e.data); }, -1, {}, 0},
    {"read-out, device address never answered", [](Env& e) { return ReadM(e, 2, 50, 0, 2, 3, e.data); }, -1, {}, 0},
    {"read-out, device type 3", [](Env& e) { return ReadM(e, 3, 1, 0, 2, 3, e.data); }, -1, {}, 0},
    {"set, value lots", [](Env& e) { return SetM(e, 1, 16, 6, "lots"); }, -1, {"szValue=lots Error"}, 0},
    {"set, empty value", [](Env& e) { return SetM(e, 1, 16, 6, ""); }, -1, {"szValue= Error"}, 0},
    {"set, value 65536", [](Env& e) { return SetM(e, 2, 16, 6, "65536"); }, -1, {"szValue=65536 Error"}, 0},
    {"set, value -1", [](Env& e) { return SetM(e, 1, 16, 6, "-1"); }, -1, {"szValue=-1 Error"}, 0},
    {"set, value 12a", [](Env& e) { return SetM(e, 2, 16, 6, "12a"); }, -1, {"szValue=12a Error"}, 0},
    {"set, value null", [](Env& e) { return SetM(e, 1, 16, 6, nullptr); }, -1, {kInvalidSet}, 0},
    {"set, value of 5000 characters", [](Env& e) { return SetM(e, 1, 16, 6, kLong5000.c_str()); }, -1,
     {("szValue=" + kLong5000).substr(0, 500)}, 0},
    {"set, function code 99 (sent; the device answers exception 01)", [](Env& e) { return SetM(e, 1, 16, 99, "1"); },
     0, {}, 1},
    {"set, register address 65536 + 16 (low 16 bits sent)", [](Env& e) { return SetM(e, 2, 65536 + 16, 6, "7"); }, 0,
     {}, 1, {}, {}, [](Env& e) { return e.sim->Ascii(1).HoldingAt(16) == 7; }},
    {"set, device type 3 (no Modbus channel)", [](Env& e) { return SetM(e, 3, 16, 6, "1"); }, -1, {}, 0},
};

// A 0 from these exports does not mean that the device agreed: the poll of address 256 returns 0
// with no answer, and the set with function code 99 returns 0 on an exception reply. The set to
// register 65536 + 16 is therefore checked in the simulator, where register 16, the low 16 bits of
// 65552, must hold 7.
class DeviceExportsOfModbusDevices : public HostileInput, public ::testing::WithParamInterface<CallRow> {};

TEST_P(DeviceExportsOfModbusDevices, Row) { Run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(HostileInput, DeviceExportsOfModbusDevices, ::testing::ValuesIn(kModbusDeviceRows),
                         RowName<CallRow>);

// ------------------------------------------------------- replies on the wire

// A second copy may end the next request's wait before its own reply is in.
const std::vector<Outcome> kCurrentOrLate = {Outcome::Current, Outcome::Late};

// Runs set once, while the tables are being built, and keeps the resulting Faults by value in the
// returned function. The set argument is not needed after that, so a temporary lambda will do.
std::function<void(zelsim::Simulator&, const Channel&)> WithFaults(const std::function<void(zelsim::Faults&)>& set) {
    zelsim::Faults f;
    set(f);
    // Applies the whole Faults value each time, to whichever device the row's channel belongs to,
    // so one constant serves all four families.
    return [f](zelsim::Simulator& sim, const Channel& ch) { SetFaults(sim, ch, f); };
}

// Damages the check value of the reply. Where it is noticed differs by family, and with it the
// outcome the rows want.
const auto kCorrupt = WithFaults([](zelsim::Faults& f) { f.corrupt = true; });
const auto kGarbageBefore = WithFaults([](zelsim::Faults& f) { f.garbage = zelsim::GarbageMode::Before; });
const auto kGarbageAfter = WithFaults([](zelsim::Faults& f) { f.garbage = zelsim::GarbageMode::After; });
const auto kGarbageInstead = WithFaults([](zelsim::Faults& f) { f.garbage = zelsim::GarbageMode::Instead; });
// A 9-byte RTU reply then comes in nine pieces, so the receiving side has to keep an incomplete
// frame and go on when the next byte is in.
const auto kOneBytePieces = WithFaults([](zelsim::Faults& f) {
    f.splitBytes = 1;
    f.splitDelayMs = 5;
});
const auto kTwice = WithFaults([](zelsim::Faults& f) { f.twice = true; });
// The device does not answer at all, so the poll runs into its 2000 ms wait and makes the row
// slow.
const auto kSilent = WithFaults([](zelsim::Faults& f) { f.silent = true; });
// The code is captured by value and fixed when the table is built; each call gives a function for
// one exception code.
std::function<void(zelsim::Simulator&, const Channel&)> Exception(int code) {
    return WithFaults([code](zelsim::Faults& f) { f.exceptionCode = code; });
}

// Reported while an incomplete ASCII frame is held. How often the receiver finds one depends on
// how the pieces arrive, so the row lists it under mayLog.
const std::string kAsciiHeld = "sockHandle.m_nPendingSize > 0";

const WireRow kModbusReplyRows[] = {
    {"RTU, CRC damaged", Family::Rtu, kCorrupt, {Outcome::Late}, {}},
    {"RTU, garbage before", Family::Rtu, kGarbageBefore, {Outcome::Current}, {}},
    {"RTU, garbage after", Family::Rtu, kGarbageAfter, {Outcome::Current}, {}},
    {"RTU, garbage instead", Family::Rtu, kGarbageInstead, {Outcome::Late}, {}},
    {"RTU, one-byte pieces", Family::Rtu, kOneBytePieces, {Outcome::Current}, {}},
    {"RTU, every reply twice", Family::Rtu, kTwice, kCurrentOrLate, {}},
    {"RTU, exception 02", Family::Rtu, Exception(2), {Outcome::Late}, {}},
    {"ASCII, LRC damaged (filed, refused at read-out)", Family::Ascii, kCorrupt, {Outcome::Missing}, {"asc Lrc error"}},
    {"ASCII, garbage before", Family::Ascii, kGarbageBefore, {Outcome::Current}, {}},
    {"ASCII, garbage after", Family::Ascii, kGarbageAfter, {Outcome::Current}, {}},
    {"ASCII, garbage instead", Family::Ascii, kGarbageInstead, {Outcome::Late}, {}},
    {"ASCII, one-byte pieces", Family::Ascii, kOneBytePieces, {Outcome::Current}, {}, {kAsciiHeld}},
    {"ASCII, every reply twice", Family::Ascii, kTwice, kCurrentOrLate, {}},
    {"ASCII, exception 03", Family::Ascii, Exception(3), {Outcome::Late}, {}},
};

// A damaged check value ends differently in the two protocols. The RTU frame is not filed, so the
// old values stay (Late); the ASCII frame is filed and replaces them, and the read-out then
// refuses it and logs the LRC error (Missing). An exception reply leaves the old values in place
// in both.
class ModbusReplies : public HostileInput, public ::testing::WithParamInterface<WireRow> {};

TEST_P(ModbusReplies, Row) { Run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(HostileInput, ModbusReplies, ::testing::ValuesIn(kModbusReplyRows), RowName<WireRow>);

// The first line reports a partial frame being held, the second one bytes being dropped. Garbage
// must cause the second; with one-byte pieces either may appear, depending on timing.
const std::string kDioHeld = "0 != sockHandle.m_nPendingSize";
const std::string kDioDropped = "0 == dwProcessLen";

const WireRow kProfileReplyRows[] = {
    {"YD/T, checksum damaged (filed, refused at read-out)", Family::Ydt, kCorrupt, {Outcome::Missing}, {}},
    {"YD/T, garbage before", Family::Ydt, kGarbageBefore, {Outcome::Current}, {}},
    {"YD/T, garbage after", Family::Ydt, kGarbageAfter, {Outcome::Current}, {}},
    {"YD/T, garbage instead", Family::Ydt, kGarbageInstead, {Outcome::Late}, {}},
    {"YD/T, one-byte pieces", Family::Ydt, kOneBytePieces, {Outcome::Current}, {}},
    {"YD/T, every reply twice", Family::Ydt, kTwice, kCurrentOrLate, {}},
    {"YD/T, return code 02", Family::Ydt,
     [](zelsim::Simulator& sim, const Channel& ch) { sim.Ydt(ch.addr).Reply(0x42, 0x02, ""); }, {Outcome::Missing},
     {"pResponse->btReturn=2"}},
    {"YD/T, frame longer than 500 characters", Family::Ydt,
     [](zelsim::Simulator& sim, const Channel& ch) { sim.Ydt(ch.addr).Reply(0x42, 0x00, std::string(600, '0')); },
     {Outcome::Late}, {"dwLen=618"}},
    {"digital I/O, garbage before", Family::Dio, kGarbageBefore, {Outcome::Current}, {kDioDropped}},
    {"digital I/O, garbage instead", Family::Dio, kGarbageInstead, {Outcome::Late}, {kDioDropped}},
    {"digital I/O, one-byte pieces", Family::Dio, kOneBytePieces, {Outcome::Current}, {}, {kDioHeld, kDioDropped}},
    {"digital I/O, every reply twice", Family::Dio, kTwice, kCurrentOrLate, {}},
    {"digital I/O, silent (the poll waits 2000 ms)", Family::Dio, kSilent, {Outcome::Late}, {}},
};

// In the row with 600 characters of INFO, dwLen is 618 because the frame adds 18: start, version,
// address, two code fields, length, checksum and end (1 + 2 + 2 + 2 + 2 + 4 + 4 + 1). Being over
// 500 it is not filed, so the old values stay. The reply with return code 02 is filed and fails
// only at the read-out, hence Missing.
class ProfileDeviceReplies : public HostileInput, public ::testing::WithParamInterface<WireRow> {};

// Unlike the ASCII row for a damaged LRC, the one for a damaged YD/T checksum wants no log line,
// so the refusal shows only in the outcome.
TEST_P(ProfileDeviceReplies, Row) { Run(GetParam()); }

INSTANTIATE_TEST_SUITE_P(HostileInput, ProfileDeviceReplies, ::testing::ValuesIn(kProfileReplyRows), RowName<WireRow>);

}  // namespace
}  // namespace zel::soak

namespace zel::soak {
namespace {

// A gateway that sends every reply twice, the copies apart: the second copy
// of request 1's reply arrives once request 2 has gone out. Two requests with
// the same function code and byte count cannot tell it from request 2's own
// reply; filed under request 2, a read-out of request 2 would give request
// 1's registers, values the device never sent for it.
class DuplicateReply : public test::ApiTest {};

TEST_F(DuplicateReply, SecondCopyIsNotFiledUnderTheNextRequest) {
    // Read-outs select the request by start address and take the register
    // address as a byte offset: address 1 reads request 2's bytes 1 and 2.
    app.WriteProfile("two.ini",
                     "[request]\nrequest_count=2\n"
                     "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
                     "[request2]\nfunccode=3\nstartaddr=1\nregnum=2\n");
    zelsim::Faults twice;
    twice.twice = true;
    // Pieces of 5 bytes with 20 ms between them stretch the doubled reply, so that its second copy
    // overlaps the next request.
    twice.splitBytes = 5;
    twice.splitDelayMs = 20;
    // The registers are chosen so that the replies differ where it counts. Request 1 gets 11 11 33
    // 33 and request 2 gets 33 33 44 44, so bytes 1 and 2 are 33 44 in the right reply and 11 33
    // in a misfiled copy.
    sim.AddModbusRtu(1).Holding(0, {0x1111, 0x3333, 0x4444}).Faults(twice);
    ASSERT_EQ(1, Init(1, "two.ini"));
    int wrong = 0;
    // Whether a late copy meets the next request is a matter of timing, so the poll is repeated
    // and the wrong read-outs are added up.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
        unsigned char data[2] = {};
        // Request 2 answers registers 1 and 2: 33 33 44 44.
        if (DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, 1, 1, 3, data) == 0)
            wrong += data[0] == 0x33 && data[1] == 0x44 ? 0 : 1;
    }
    EXPECT_EQ(0, wrong) << "read-outs of request 2 that gave another request's bytes";
}

// The same with YD/T 1363.3, where any whole frame answers: request 1's
// second copy is filed under request 2, whose status bit then reads from
// request 1's INFO.
TEST_F(DuplicateReply, SecondYdtCopyIsNotFiledUnderTheNextRequest) {
    app.WriteProfile("dme3000.ini",
                     "[request]\nrequest_count=2\n"
                     "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=1\ncmdlist=UA,\n"
                     "[request2]\nver=21\ncid1=60\ncid2=44\nlength=E002\nIsDataFlag=1\nDataFlag=01\ncmdcount=1\n"
                     "cmdlist=ST,\n"
                     "[cmd-UA]\nIndex=13\nType=FLOAT\n"
                     "[cmd-ST]\nIndex=13\nLen=2\nstaBit=0\nEndBit=0\nType=BIT\n");
    zelsim::Faults twice;
    twice.twice = true;
    // The reply to request 1 is 26 characters, 18 of frame and 8 of INFO, and so comes in pieces
    // of 8, 8, 8 and 2.
    twice.splitBytes = 8;
    twice.splitDelayMs = 20;
    // Request 2's INFO 05 has bit 0 set, so cmd-ST must read 1. Index 13 is where INFO begins, and
    // in request 1's reply the two characters there are 00, which would read 0; a misfiled copy is
    // thus seen in the value.
    sim.AddYdtDevice(1, 0x60).Reply(0x42, 0x00, "0000803F").Reply(0x44, 0x00, "05").Faults(twice);
    ASSERT_EQ(1, Init(3, "dme3000.ini"));
    int wrong = 0;
    for (int i = 0; i < 10; ++i) {
        // The poll's result is left unchecked, and a read-out that gives nothing is not counted
        // either: the test is about wrong values, not about missing ones.
        DLL_ZelMostDeviceRequestData(3, "dme3000.ini", kIP, Port(), 1);
        char value[64] = {};
        if (DLL_ZelMostDeviceResponseData(app.Path(), 3, "dme3000.ini", kIP, Port(), 1, "cmd-ST", value) == 0)
            wrong += std::string(value) == "1" ? 0 : 1;
    }
    EXPECT_EQ(0, wrong) << "read-outs of request 2 decoded from request 1's reply";
}

// The other side of holding copies back: two requests whose replies are
// alike byte for byte (registers that read the same) both get filed.
TEST_F(DuplicateReply, RepliesAlikeForTwoRequestsAreBothFiled) {
    // Register address is a byte offset into the reply of the request it picks.
    app.WriteProfile("alike.ini",
                     "[request]\nrequest_count=3\n"
                     "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
                     "[request2]\nfunccode=3\nstartaddr=1\nregnum=2\n"
                     "[request3]\nfunccode=3\nstartaddr=2\nregnum=2\n");
    // Requests 1 and 2 both get 00 00 00 00, so their frames are equal down to the CRC. Request 3
    // gets 00 00 00 07 and shows that polling went on after the pair.
    sim.AddModbusRtu(1).Holding(0, {0x0000, 0x0000, 0x0000, 0x0007});
    ASSERT_EQ(1, Init(1, "alike.ini"));
    ASSERT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 1));
    // Each read asks for two registers, 4 bytes, but starts iRegAddr bytes into a reply that has
    // only 4. So 4, 3 and 2 bytes are copied, and the rest of the buffer keeps its fill.
    const struct {
        int iRegAddr;
        std::vector<unsigned char> expected;
    } reads[] = {
        {0, {0x00, 0x00, 0x00, 0x00}},  // request 1: registers 0 and 1
        {1, {0x00, 0x00, 0x00, 0xEE}},  // request 2: registers 1 and 2, from byte 1
        {2, {0x00, 0x07, 0xEE, 0xEE}},  // request 3: registers 2 and 3, from byte 2
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.iRegAddr);
        unsigned char data[4];
        // Zero would not do as the fill, because most of the expected data is zero and an
        // unwritten byte would pass for a copied one.
        std::memset(data, 0xEE, sizeof(data));
        // If request 2's reply were taken for a second copy of request 1's, nothing would be filed
        // for it and the read at address 1 would fail here.
        ASSERT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 1, r.iRegAddr, 2, 3, data));
        EXPECT_EQ(r.expected, std::vector<unsigned char>(data, data + 4));
    }
    // One frame for each request. A repeat, for instance after a reply had been discarded as a
    // copy, would raise the count.
    EXPECT_EQ(3u, sim.Received().size()) << "a request went out twice or not at all";
}

// A whole RTU reply whose CRC holds must be filed, whatever its data. The
// reply 02 03 04 00 83 00 01 CRC holds 03 04 00 83 00 from its second byte
// on, which reads as a reply of its own (address 3, function 4, byte count
// 0) whose CRC holds too; a framer that lets that one win drops the real
// reply, logs "Return Byte Num Error" and the poll waits out its 2000 ms.
// Any device whose two registers read 0x0083 and 0x00nn would meet it, and
// the 1000-channel soak met it about ten times a minute with other values
// (read-outs "late").
class WholeReply : public test::ApiTest {};

TEST_F(WholeReply, ReplyHoldingAFrameOfItsOwnIsFiled) {
    app.WriteProfile("rtu.ini", "[request]\nrequest_count=1\n[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n");
    // These values build the inner frame: the function code 03 reads as an address, the byte count
    // 04 as a function code, the high byte 00 of the first register as a byte count, and 83 00 as
    // the CRC. Other register values would not test this.
    sim.AddModbusRtu(2).Holding(0, {0x0083, 0x0001});
    ASSERT_EQ(1, Init(1, "rtu.ini"));
    EXPECT_EQ(0, DLL_ZelModbusDeviceRequestData(1, kIP, Port(), 2));
    unsigned char data[4] = {};
    EXPECT_EQ(0, DLL_ZelModbusDeviceResponseData(1, kIP, Port(), 2, 0, 2, 3, data));
    // The buffer starts as zeros, so 83 and 01 can only have come from the filed reply.
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x83, 0x00, 0x01}), std::vector<unsigned char>(data, data + 4));
    // Checked besides the data, since this line would show that the inner frame had been tried
    // even if the right reply was filed in the end.
    EXPECT_FALSE(log.Contains("Return Byte Num Error"));
}

}  // namespace
}  // namespace zel::soak
