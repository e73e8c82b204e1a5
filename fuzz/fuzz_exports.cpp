// The twelve exports with hostile arguments: random, empty, over-long and
// unterminated texts, null pointers, any device type, address, register
// address and count, function code, output channel and value text.
//
// Nothing leaves 127.0.0.1. Channels reach either a port that refuses (a
// socket bound but never listening, so no one else can take the port) or a
// gateway of the fuzzer's own that answers every frame at once with what
// the codec takes as the answer, so that no poll or set waits out its
// 2000 ms: a whole reply in the family of the request, for Modbus with the
// function code and byte count asked for, or an exception. Frames go only
// where such an answer can come back: to a channel whose link is up, whose
// receiving codec is the family of the frame, at a bus address a reply can
// carry. The fuzzer keeps a model of the channel table and checks every
// result against it; each input closes the channels it opened.
//
// Invariants: no crash, no sanitizer report, results within their sets and
// equal to the model's, read-outs writing no more than a reply can hold.
// ZEL_FUZZ_VERBOSE=1 prints the library's log lines while replaying an input.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codecs/Dialects.h"
#include "codecs/Text.h"
#include "tools/zelsim/Server.h"
#include "tools/zelsim/Wire.h"
#include "zelvane.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_exports: invariant broken: %s\n", what);
    std::abort();
}

// --- The gateway ----------------------------------------------------------

// Reply bytes that the current input chose; the gateway's threads take them
// in turn.
class Payload {
public:
    void Set(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bytes = bytes.empty() ? Bytes{0x5A} : bytes;
        m_next = 0;
    }
    uint8_t Next() {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint8_t b = m_bytes[m_next % m_bytes.size()];
        ++m_next;
        return b;
    }

private:
    std::mutex m_mutex;
    Bytes m_bytes{0x5A};
    size_t m_next = 0;
};

// Every candidate start that a reply leaves behind finds enough bytes after
// it to be settled, and zero bytes start no frame in any family.
const size_t kTrailer = 200;

// The frames the library sends: RTU 8 bytes, ASCII 17 characters, YD/T 18
// or 20, digital I/O 4 or 8. A text start that does not end as such a frame
// begins an RTU one.
zelsim::wire::Cut LibraryFrame(const uint8_t* p, size_t n) {
    using zelsim::Protocol;
    using zelsim::wire::Cut;
    if (n == 0) return {};
    if (p[0] == ':' && n >= 17 && p[15] == '\r' && p[16] == '\n') return {Cut::Frame, Protocol::ModbusAscii, 17};
    if (p[0] == '~') {
        for (size_t len : {18, 20}) {
            if (n >= len && p[len - 1] == '\r') return {Cut::Frame, Protocol::Ydt, len};
        }
    }
    if (p[0] == '@' && n >= 4 && p[3] == '\r') return {Cut::Frame, Protocol::Dio, 4};
    if (p[0] == '#' && n >= 8 && p[7] == '\r') return {Cut::Frame, Protocol::Dio, 8};
    if (n >= 8) return {Cut::Frame, Protocol::ModbusRtu, 8};
    return {};
}

// Hex digits as the request carried them, any other character as 0.
int HexOrZero(const uint8_t* p) {
    const int hi = zel::HexValue(p[0]), lo = zel::HexValue(p[1]);
    return (hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo);
}

// zelsim's server, answering each frame at once with what the codec of its
// family takes as the answer, from the input's payload.
class Gateway {
public:
    explicit Gateway(Payload& payload) : m_payload(payload) {
        // Records would pile up over the inputs and count as leaks.
        m_server.SetRecordLimit(0);
        Check(m_server.Start(0, "127.0.0.1") && m_refusing.Start(0, "127.0.0.1"), "loopback servers");
        // Bound, never listening: connects are refused and no one else takes the port.
        m_refusing.StopAccepting();
    }

    int Port() const { return m_server.Port(); }
    int RefusingPort() const { return m_refusing.Port(); }
    // While a set runs, Modbus reads are answered with an exception: the
    // codec files no data for a set.
    std::atomic<bool> m_bSetting{false};

    // Until `connects` connections have been accepted in all and every one
    // has ended and been freed here (5 s at most): what a connection holds
    // must be freed before the input ends, or the leak check counts it.
    void WaitIdle(long connects) {
        m_server.WaitForConnections(static_cast<int>(connects), 5000);
        m_server.WaitForOpenConnections(0, 5000);
        m_server.DropConnections();
    }

private:
    zelsim::Answer Respond(zelsim::Protocol protocol, const Bytes& frame) {
        zelsim::Answer answer;
        switch (protocol) {
        case zelsim::Protocol::ModbusRtu: AnswerRtu(frame.data(), answer.reply); break;
        case zelsim::Protocol::ModbusAscii: AnswerAscii(frame.data(), answer.reply); break;
        case zelsim::Protocol::Ydt: AnswerYdt(frame.data(), frame.size(), answer.reply); break;
        case zelsim::Protocol::Dio: AnswerDio(frame[0] == '#', answer.reply); break;
        case zelsim::Protocol::ModbusTcp: break;  // this harness's port never speaks it
        }
        return answer;
    }

    // Data bytes the read asks for; 0 when no reply of up to `most` carries them.
    static size_t DataCount(int fc, unsigned count, size_t most) {
        const size_t n = (fc == 1 || fc == 2) ? (count + 7) / 8 : 2 * static_cast<size_t>(count);
        return n > most ? 0 : n;
    }

    // What answers function code fc from address addr: an echo of a write,
    // the data asked for, or an exception.
    Bytes ModbusPdu(int addr, int fc, const uint8_t* echo, unsigned count, size_t most) {
        Bytes pdu;
        const uint8_t mood = m_payload.Next();
        const size_t n = (fc >= 1 && fc <= 4) ? DataCount(fc, count, most) : 0;
        if (fc == 5 || fc == 6) {
            pdu.assign(echo, echo + 5);
        } else if (n == 0 || addr > 100 || m_bSetting || (mood & 0x1F) == 1) {
            pdu.push_back(static_cast<uint8_t>(fc | 0x80));
            pdu.push_back(static_cast<uint8_t>(1 + mood % 4));
        } else {
            pdu.push_back(static_cast<uint8_t>(fc));
            pdu.push_back(static_cast<uint8_t>(n));
            for (size_t i = 0; i < n; ++i) pdu.push_back(m_payload.Next());
        }
        return pdu;
    }

    void AnswerRtu(const uint8_t* p, Bytes& reply) {
        // Address 0 and those above 247 start no frame: the fuzzer sends none.
        if (p[0] >= 1 && p[0] <= 247) {
            reply = zelsim::wire::RtuFrame(p[0], ModbusPdu(p[0], p[1], p + 1, static_cast<unsigned>(p[4] << 8 | p[5]), 195));
        }
        reply.insert(reply.end(), kTrailer, 0);
    }

    void AnswerAscii(const uint8_t* p, Bytes& reply) {
        uint8_t body[6];
        for (int i = 0; i < 6; ++i) {
            const int b = zelsim::wire::HexPair(reinterpret_cast<const char*>(p) + 1 + 2 * i);
            body[i] = static_cast<uint8_t>(b < 0 ? 0 : b);
        }
        // ':', body, LRC, CR LF within the codec's 200 characters.
        const std::string text = zelsim::wire::AsciiFrame(
            body[0], ModbusPdu(body[0], body[1], body + 1, static_cast<unsigned>(body[4] << 8 | body[5]), 94));
        reply.assign(text.begin(), text.end());
        reply.push_back(0);
    }

    void AnswerYdt(const uint8_t* p, size_t len, Bytes& reply) {
        const uint8_t mood = m_payload.Next();
        std::string info;
        if (len == 18 || (mood & 0x07) == 3) {
            const size_t n = 2 * (m_payload.Next() % 120);
            for (size_t i = 0; i < n; ++i) info += zel::HexDigitChar(m_payload.Next());
        }
        // VER, ADR and CID1 as asked, RTN 00 mostly.
        const int rtn = (mood & 0x1F) == 1 ? 1 + mood % 6 : 0;
        const std::string text = zelsim::wire::YdtFrame(HexOrZero(p + 1), HexOrZero(p + 3), HexOrZero(p + 5), rtn, info);
        reply.assign(text.begin(), text.end());
        if ((mood & 0x3F) == 2) zelsim::wire::Corrupt(zelsim::Protocol::Ydt, reply);
        reply.push_back(0);
    }

    void AnswerDio(bool set, Bytes& reply) {
        std::string text = ">";
        if (!set) {
            for (int i = 0; i < 4; ++i) text += zel::HexDigitChar(m_payload.Next());
        }
        text += '\r';
        reply.assign(text.begin(), text.end());
        reply.push_back(0);
    }

    Payload& m_payload;
    zelsim::Server m_server{[this](zelsim::Protocol protocol, const Bytes& frame, uint32_t) { return Respond(protocol, frame); },
                            LibraryFrame};
    zelsim::Server m_refusing{[](zelsim::Protocol, const Bytes&, uint32_t) { return zelsim::Answer(); }};
};

// --- Texts ----------------------------------------------------------------

// An argument text: null, zero-terminated, or exactly `width` characters
// without a terminator in a buffer of that size.
class Text {
public:
    static Text Null() { return Text(); }
    static Text Of(const std::string& s) {
        Text t;
        t.m_value = s;
        t.m_buffer.reset(new char[s.size() + 1]);
        std::memcpy(t.m_buffer.get(), s.c_str(), s.size() + 1);
        return t;
    }
    static Text Unterminated(size_t width, char c) {
        Text t;
        t.m_value.assign(width, c);
        t.m_terminated = false;
        t.m_buffer.reset(new char[width]);
        std::memset(t.m_buffer.get(), c, width);
        return t;
    }

    const char* Get() const { return m_buffer.get(); }
    bool IsNull() const { return !m_buffer; }
    // Fits a field of `size` characters, terminator included.
    bool Fits(size_t size) const { return m_buffer && m_terminated && m_value.size() < size; }
    const std::string& Value() const { return m_value; }

private:
    std::unique_ptr<char[]> m_buffer;
    std::string m_value;
    bool m_terminated = true;
};

// As the library compares its texts: up to the terminator, A to Z without case.
bool EqualNoCase(const std::string& a, const std::string& b) { return zel::EqualsNoCase(a.c_str(), b.c_str()); }

std::string WithRandomCase(FuzzedDataProvider& in, std::string s) {
    const uint32_t mask = in.ConsumeIntegral<uint32_t>();
    for (size_t i = 0; i < s.size() && i < 32; ++i) {
        if (!(mask >> i & 1)) continue;
        char& c = s[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Numeric forms of 127.0.0.1 only: the resolver asks no one about them.
const char* const kIps[] = {"127.0.0.1", "127.1", "0x7f.0.0.1", "2130706433", "0177.0.0.1"};
const char* const kProfiles[] = {"dme3000.ini",  "BatteryAdu.ini", "M84c5z.ini",      "UpsUH11.ini",
                                 "icpdas.ini",   "paradigmups.ini", "santak_shiwei.ini", "modbus.ini",
                                 "many.ini",     ""};
const char* const kCommands[] = {"cmd-UA", "cmd-FQ", "cmd-ST", "cmd-B1", "cmd-CH", "cmd-UI", "cmd-OB", "", "cmd-"};
const char* const kSections[] = {"set-on", "set-off", "request1", "none", ""};

// An IP text for DLL_ZelInit: one that names 127.0.0.1, or one that is refused
// before any lookup.
Text InitIp(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: return Text::Null();
    case 1: return Text::Unterminated(32, '7');
    case 2: return Text::Of(std::string(32 + in.ConsumeIntegralInRange(0, 300), '1'));
    default: return Text::Of(WithRandomCase(in, kIps[in.ConsumeIntegralInRange<size_t>(0, 4)]));
    }
}

// An IP text for a lookup: never resolved, so anything goes.
Text LookupIp(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: return Text::Null();
    case 1: return Text::Unterminated(32, '7');
    case 2: return Text::Of(in.ConsumeRandomLengthString(80));
    case 3: return Text::Of(std::string(31 + in.ConsumeIntegralInRange(0, 2), '1'));
    default: return Text::Of(WithRandomCase(in, kIps[in.ConsumeIntegralInRange<size_t>(0, 4)]));
    }
}

Text ProfileName(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0: return Text::Null();
    case 1: return Text::Unterminated(260, 'p');
    case 2: return Text::Of(in.ConsumeRandomLengthString(300));
    case 3: return Text::Of(std::string(259 + in.ConsumeIntegralInRange(0, 2), 'p'));
    default: return Text::Of(WithRandomCase(in, kProfiles[in.ConsumeIntegralInRange<size_t>(0, 9)]));
    }
}

// A text without a width of its own (command, section, value): terminated,
// or null.
Text FreeText(FuzzedDataProvider& in, const char* const* known, size_t nKnown) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0: return Text::Null();
    case 1: return Text::Of(std::string(in.ConsumeIntegralInRange(0, 6000), 'v'));
    case 2:
    case 3: return Text::Of(in.ConsumeRandomLengthString(64));
    default: return Text::Of(known[in.ConsumeIntegralInRange<size_t>(0, nKnown - 1)]);
    }
}

Text ValueText(FuzzedDataProvider& in) {
    static const char* const kValues[] = {"0", "1", "01", "25", "65535", "65536", "-1", " 7", "+3", "99", "100", "x", ""};
    return FreeText(in, kValues, sizeof(kValues) / sizeof(kValues[0]));
}

int AnyInt(FuzzedDataProvider& in, int lo, int hi) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0: return in.ConsumeIntegral<int>();
    case 1: return in.PickValueInArray({INT_MIN, INT_MAX, -1, 0, 65535, 65536, 256, 257});
    default: return in.ConsumeIntegralInRange(lo, hi);
    }
}

int DeviceType(FuzzedDataProvider& in) {
    return in.ConsumeIntegralInRange(0, 9) == 0 ? AnyInt(in, -2, 5) : in.ConsumeIntegralInRange(1, 3);
}

// --- The model of the channel table --------------------------------------

struct Record {
    int type;
    std::string profile, ip;
    int port;
    bool linked;  // holds a socket to the gateway
    int flag;     // the connected flag
};

using zel::Family;

// The codec that receives on a channel, and the family that a profile device
// call with the profile name `given` sends on it: the library's own table.
struct Families {
    Family receives = Family::None;
    Family sends = Family::None;
};
Families FamiliesOf(const Record& channel, const std::string& given) {
    return {zel::FamilyOfChannel(channel.type, channel.profile.c_str()),
            zel::FamilyOfProfileCall(given.c_str(), channel.profile.c_str())};
}

bool ReceivesModbus(const Record& channel) {
    return zel::IsModbusFamily(FamiliesOf(channel, "").receives);
}

constexpr int kMaxOpen = 6;

struct Fuzzer {
    Payload payload;
    Gateway gateway{payload};
    std::string app;
    std::vector<std::optional<Record>> slots;
    std::atomic<long> logLines{0};
    long slowCalls = 0;
    long opened = 0, polls = 0, sets = 0, readMost = 0, readModbus = 0;  // done, or with data
    int lastAddr = 1;    // read-outs often ask the address polled last
    long connects = 0;  // connections made to the gateway, all inputs

    // The key of a call: mostly that of an open channel, so that calls meet
    // channels; otherwise anything.
    struct Key {
        int type;
        Text profile, ip;
        int port;
    };
    Key KeyFor(FuzzedDataProvider& in, bool modbus) {
        std::vector<const Record*> open;
        for (const auto& s : slots)
            if (s) open.push_back(&*s);
        if (!open.empty() && in.ConsumeIntegralInRange(0, 3) != 0) {
            const Record& r = *open[in.ConsumeIntegralInRange<size_t>(0, open.size() - 1)];
            const bool byName = !modbus && in.ConsumeBool();
            return {byName ? 3 : r.type, Text::Of(WithRandomCase(in, r.profile)), Text::Of(WithRandomCase(in, r.ip)),
                    r.port};
        }
        const int type = DeviceType(in);
        Text profile = ProfileName(in);
        Text ip = LookupIp(in);
        const int port = in.ConsumeIntegralInRange(0, 7) == 0 ? AnyInt(in, 0, 65535) : gateway.Port();
        return {type, std::move(profile), std::move(ip), port};
    }

    int Addr(FuzzedDataProvider& in) {
        return in.ConsumeIntegralInRange(0, 2) == 0 ? lastAddr : AnyInt(in, 0, 101);
    }

    Fuzzer() {
        const auto root =
            std::filesystem::temp_directory_path() / ("zel-fuzz-exports-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(root / "config");
        app = root.string();
        const std::string ydt =
            "[request]\nrequest_count=2\n"
            "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=3\ncmdlist=UA,FQ,CH,\n"
            "[request2]\nver=21\ncid1=60\ncid2=44\nlength=E002\nIsDataFlag=1\nDataFlag=01\ncmdcount=2\ncmdlist=ST,B1,\n"
            "[cmd-UA]\nIndex=13\nType=FLOAT\n[cmd-FQ]\nIndex=21\nLen=4\nType=WORD\n"
            "[cmd-CH]\nIndex=13\nLen=40\nType=CHAR\n[cmd-ST]\nIndex=13\nLen=2\nstaBit=0\nEndBit=7\nType=BIT\n"
            "[cmd-B1]\nIndex=15\nLen=480\nType=UINT\n"
            "[set-on]\nver=21\ncid1=60\ncid2=45\nlength=E002\n";
        for (const zel::ProfileDialect& row : zel::kProfileDialects) {
            if (row.family == Family::Ydt) Write(row.szProfileName, ydt);
        }
        Write("modbus.ini",
              "[request]\nrequest_count=3\n"
              "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
              "[request2]\nfunccode=4\nstartaddr=0\nregnum=120\n"
              "[request3]\nfunccode=1\nstartaddr=10\nregnum=13\n");
        std::string many = "[request]\nrequest_count=25\n";
        for (int i = 1; i <= 25; ++i)
            many += "[request" + std::to_string(i) + "]\nfunccode=" + std::to_string(1 + i % 4) +
                    "\nstartaddr=" + std::to_string(i * 7) + "\nregnum=" + std::to_string(i) +
                    "\nver=21\ncid1=2A\ncid2=4" + std::to_string(i % 10) + "\nlength=0000\nIsDataFlag=" +
                    std::to_string(i % 3) + "\n";
        Write("many.ini", many);
        DLL_ZelSetLogHandler(&Fuzzer::Quiet, this);
        std::atexit([] {
            Instance()->PrintStats();
            std::error_code error;
            std::filesystem::remove_all(Instance()->app, error);
        });
    }

    static Fuzzer*& Instance() {
        static Fuzzer* instance = nullptr;
        return instance;
    }

    void PrintStats() const {
        std::fprintf(stderr,
                     "fuzz_exports: %ld channels opened, %ld polls and %ld sets sent, %ld + %ld read-outs with data, "
                     "%ld log lines, %ld calls that waited out a reply\n",
                     opened, polls, sets, readMost, readModbus, logLines.load(), slowCalls);
    }

    void Write(const char* name, const std::string& text) const {
        std::ofstream(std::filesystem::path(app) / "config" / name, std::ios::binary) << text;
    }

    static void ZEL_CALL Quiet(void* context, const char* module, int line, const char* category, const char* text) {
        Check(module && category && text && line > 0, "log line with all its parts");
        Check(std::strlen(text) <= 500, "log text within 500 characters");
        ++static_cast<Fuzzer*>(context)->logLines;
        if (std::getenv("ZEL_FUZZ_VERBOSE")) std::fprintf(stderr, "log: %s\n", text);
    }

    int Open() const {
        int n = 0;
        for (const auto& s : slots) n += s ? 1 : 0;
        return n;
    }

    // The slot the library's lookup would take, or -1.
    int Find(int type, const Text& profile, const Text& ip, int port) const {
        if (type < 1 || type > zel::kMaxDeviceType || !profile.Fits(260) || !ip.Fits(32)) return -1;
        for (size_t i = 0; i < slots.size(); ++i) {
            const auto& r = slots[i];
            if (!r || r->port != port || !EqualNoCase(r->ip, ip.Value())) continue;
            if (type == 3 ? EqualNoCase(r->profile, profile.Value()) : r->type == type) return static_cast<int>(i);
        }
        return -1;
    }

    template <typename F>
    void Timed(const char* what, F&& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500)) {
            ++slowCalls;
            std::fprintf(stderr, "fuzz_exports: %s waited out a reply\n", what);
        }
    }

    void Init(FuzzedDataProvider& in) {
        Text appPath = in.ConsumeIntegralInRange(0, 9) == 0 ? ProfileName(in) : Text::Of(app);
        const int type = DeviceType(in);
        Text profile = zel::IsModbusDeviceType(type) && in.ConsumeBool() ? Text::Of(in.PickValueInArray({"modbus.ini", "many.ini"}))
                                                                  : ProfileName(in);
        Text ip = InitIp(in);
        int port = gateway.Port();
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: port = gateway.RefusingPort(); break;
        case 1: port = in.PickValueInArray({-1, 0, 65536 + gateway.Port(), 65536, INT_MAX, INT_MIN}); break;
        default: break;
        }
        const bool valid = type >= 1 && type <= zel::kMaxDeviceType && port >= 1 && port <= 65535 && appPath.Fits(260) &&
                           profile.Fits(260) && ip.Fits(32);
        const int found = Find(type, profile, ip, port);
        const bool creates = valid && found < 0;
        if (creates && port == gateway.Port() && Open() >= kMaxOpen) return;
        int want = 0;
        if (valid && found >= 0) want = 1;
        if (creates && port == gateway.Port()) want = 1;
        const int got = DLL_ZelInit(appPath.Get(), type, profile.Get(), ip.Get(), port);
        Check(got == want, "DLL_ZelInit as the model says");
        if (got == 1 && found < 0) {
            ++opened;
            ++connects;
            Record r{type, profile.Value(), ip.Value(), port, true, 1};
            auto empty = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return !s; });
            if (empty == slots.end()) {
                slots.push_back(r);
            } else {
                *empty = r;
            }
        }
    }

    void Lifecycle(FuzzedDataProvider& in, int op) {
        Text appPath = ProfileName(in);
        Key key = KeyFor(in, false);
        const int type = key.type, port = key.port;
        const Text &profile = key.profile, &ip = key.ip;
        const int found = Find(type, profile, ip, port);
        Record* r = found >= 0 ? &*slots[static_cast<size_t>(found)] : nullptr;
        switch (op) {
        case 0:
            DLL_ZelUnInit(appPath.Get(), type, profile.Get(), ip.Get(), port);
            if (r) slots[static_cast<size_t>(found)].reset();
            break;
        case 1: {
            const int got = DLL_ZelReConnection(appPath.Get(), type, profile.Get(), ip.Get(), port);
            int want = 0;
            if (r && r->linked) {
                r->flag = 0;
            } else if (r) {
                want = 1;
                ++connects;
                r->linked = true;
                r->flag = 1;
            }
            Check(got == want, "DLL_ZelReConnection as the model says");
            break;
        }
        case 2: {
            const int got = DLL_ZelDisConnection(appPath.Get(), type, profile.Get(), ip.Get(), port);
            Check(got == (r ? 1 : 0), "DLL_ZelDisConnection as the model says");
            if (r) {
                r->linked = false;
                r->flag = 0;
            }
            break;
        }
        default: {
            const int got = DLL_ZelGetSocketStatus(appPath.Get(), type, profile.Get(), ip.Get(), port);
            Check(got == (r ? r->flag : 0), "DLL_ZelGetSocketStatus as the model says");
            break;
        }
        }
    }

    // Output buffers with a guard: nothing past what a reply can hold.
    struct Out {
        unsigned char bytes[1200];
        Out() { std::memset(bytes, 0xA5, sizeof(bytes)); }
        bool UntouchedFrom(size_t n) const {
            for (size_t i = n; i < sizeof(bytes); ++i)
                if (bytes[i] != 0xA5) return false;
            return true;
        }
    };

    void ProfileDevice(FuzzedDataProvider& in, int op) {
        Text appPath = in.ConsumeIntegralInRange(0, 7) == 0 ? ProfileName(in) : Text::Of(app);
        Key key = KeyFor(in, false);
        const int type = key.type, port = key.port;
        const Text &profile = key.profile, &ip = key.ip;
        const int addr = Addr(in);
        const int found = Find(type, profile, ip, port);
        const Record* r = found >= 0 ? &*slots[static_cast<size_t>(found)] : nullptr;
        const Family sends = r ? FamiliesOf(*r, profile.Value()).sends : Family::None;
        // A frame the channel's codec cannot take as an answer (a dead link,
        // another family: only Modbus channels receive Modbus) costs the
        // full wait.
        const bool blocked = r && sends != Family::None && (!r->linked || ReceivesModbus(*r));
        switch (op) {
        case 0: {
            if (blocked) return;
            int got = 0;
            Timed("DLL_ZelMostDeviceRequestData",
                  [&] { got = DLL_ZelMostDeviceRequestData(type, profile.Get(), ip.Get(), port, addr); });
            Check(got == -1, "DLL_ZelMostDeviceRequestData gives -1");
            if (r && sends != Family::None) ++polls;
            lastAddr = addr;
            break;
        }
        case 1: {
            Text cmd = FreeText(in, kCommands, sizeof(kCommands) / sizeof(kCommands[0]));
            Out out;
            const bool nullOut = in.ConsumeIntegralInRange(0, 15) == 0;
            const int got = DLL_ZelMostDeviceResponseData(appPath.Get(), type, profile.Get(), ip.Get(), port, addr,
                                                          cmd.Get(), nullOut ? nullptr : reinterpret_cast<char*>(out.bytes));
            Check(got == 0 || got == -1, "DLL_ZelMostDeviceResponseData gives 0 or -1");
            readMost += got == 0 ? 1 : 0;
            if (!r) Check(got == -1, "no channel, no read-out");
            if (sends == Family::None) Check(got == -1, "no codec, no read-out");
            Check(out.UntouchedFrom(sends == Family::Dcon ? 4 : 500), "read-out within its value's width");
            break;
        }
        default: {
            Text section = FreeText(in, kSections, sizeof(kSections) / sizeof(kSections[0]));
            Text value = ValueText(in);
            const int channel = AnyInt(in, -1, 10);
            if (blocked) return;
            int got = 0;
            Timed("DLL_ZelMostDeviceSet", [&] {
                got = DLL_ZelMostDeviceSet(type, appPath.Get(), profile.Get(), ip.Get(), port, addr, section.Get(),
                                           channel, value.Get());
            });
            Check(got == 0 || got == -1, "DLL_ZelMostDeviceSet gives 0 or -1");
            sets += got == 0 && sends != Family::None ? 1 : 0;
            if (!r) Check(got == -1, "no channel, no set");
            if (r && sends == Family::None && appPath.Fits(260) && !section.IsNull() && !value.IsNull())
                Check(got == 0, "no codec: found and nothing sent");
            break;
        }
        }
    }

    void ModbusDevice(FuzzedDataProvider& in, int op) {
        Key key = KeyFor(in, true);
        const int type = key.type, port = key.port;
        const Text& ip = key.ip;
        const int addr = Addr(in);
        const Text empty = Text::Of("");
        const int found = Find(type, empty, ip, port);
        const Record* r = found >= 0 ? &*slots[static_cast<size_t>(found)] : nullptr;
        // The call's own type picks the codec.
        const bool serves = r && zel::IsModbusDeviceType(type);
        // The wire carries the low 8 bits; no reply comes from address 0 (nor,
        // in RTU, from above 247). This gateway speaks no Modbus TCP: every
        // exchange of type 4 would cost the full wait.
        const int wire = addr & 0xFF;
        const bool tcp = zel::FamilyOfDeviceType(type) == Family::ModbusTcp;
        const bool blocked = serves && (tcp || !r->linked || wire == 0 || (type == 1 && wire > 247));
        switch (op) {
        case 0: {
            if (blocked) return;
            int got = 0;
            Timed("DLL_ZelModbusDeviceRequestData",
                  [&] { got = DLL_ZelModbusDeviceRequestData(type, ip.Get(), port, addr); });
            Check(got == (serves ? 0 : -1), "DLL_ZelModbusDeviceRequestData as the model says");
            polls += serves ? 1 : 0;
            lastAddr = addr;
            break;
        }
        case 1: {
            const int regAddr = AnyInt(in, -2, 200);
            const int regCount = AnyInt(in, -2, 130);
            const int fc = in.ConsumeIntegralInRange(0, 3) == 0 ? AnyInt(in, 0, 6) : in.ConsumeIntegralInRange(1, 4);
            Out out;
            const bool nullOut = in.ConsumeIntegralInRange(0, 15) == 0;
            const int got = DLL_ZelModbusDeviceResponseData(type, ip.Get(), port, addr, regAddr, regCount, fc,
                                                            nullOut ? nullptr : out.bytes);
            Check(got == 0 || got == -1, "DLL_ZelModbusDeviceResponseData gives 0 or -1");
            readModbus += got == 0 ? 1 : 0;
            if (!serves || nullOut) Check(got == -1, "no Modbus channel or no buffer, no read-out");
            // RTU: raw data bytes, at most 195; ASCII: one character per data byte, at most 94.
            Check(out.UntouchedFrom(type == 2 ? 94 : 195), "read-out within the reply's data");
            if (got == 0 && regCount <= 0) Check(out.UntouchedFrom(0), "no registers, no bytes");
            break;
        }
        default: {
            const int regAddr = AnyInt(in, 0, 70000);
            const int regCount = AnyInt(in, 0, 3);
            const int fc = AnyInt(in, 1, 16);
            Text value = ValueText(in);
            const int reserved = in.ConsumeIntegral<int>();
            if (blocked) return;
            int got = 0;
            gateway.m_bSetting = true;
            Timed("DLL_ZelModbusDeviceSet", [&] {
                got = DLL_ZelModbusDeviceSet(reserved, type, ip.Get(), port, addr, regAddr, regCount, fc, value.Get());
            });
            gateway.m_bSetting = false;
            Check(got == 0 || got == -1, "DLL_ZelModbusDeviceSet gives 0 or -1");
            sets += got == 0 && serves ? 1 : 0;
            if (!r) Check(got == -1, "no channel, no set");
            if (r && !serves && !value.IsNull()) Check(got == 0, "no Modbus codec: found and nothing sent");
            break;
        }
        }
    }

    void LogHandler(FuzzedDataProvider& in) {
        const bool none = in.ConsumeBool();
        Check(DLL_ZelSetLogHandler(none ? nullptr : &Fuzzer::Quiet, this) == 1, "DLL_ZelSetLogHandler gives 1");
        // The default sink would fill stderr.
        if (none) DLL_ZelSetLogHandler(&Fuzzer::Quiet, this);
    }

    // Every channel closed, and none found any more. A key closes the first
    // channel its lookup meets, which need not be the one it opened.
    void CloseAll() {
        std::vector<Record> closed;
        for (;;) {
            auto open = std::find_if(slots.begin(), slots.end(), [](const auto& s) { return s.has_value(); });
            if (open == slots.end()) break;
            const Record r = **open;
            const Text profile = Text::Of(r.profile), ip = Text::Of(r.ip);
            const int found = Find(r.type, profile, ip, r.port);
            Check(found >= 0, "an open channel is found by its key");
            DLL_ZelUnInit(nullptr, r.type, r.profile.c_str(), r.ip.c_str(), r.port);
            slots[static_cast<size_t>(found)].reset();
            closed.push_back(r);
            const int still = Find(r.type, profile, ip, r.port);
            Check(DLL_ZelGetSocketStatus(nullptr, r.type, r.profile.c_str(), r.ip.c_str(), r.port) ==
                      (still >= 0 ? slots[static_cast<size_t>(still)]->flag : 0),
                  "after a close, the lookup finds what the model finds");
        }
        for (const Record& r : closed) {
            Check(DLL_ZelGetSocketStatus(nullptr, r.type, r.profile.c_str(), r.ip.c_str(), r.port) == 0,
                  "a closed channel is not found");
            Check(DLL_ZelDisConnection(nullptr, r.type, r.profile.c_str(), r.ip.c_str(), r.port) == 0,
                  "a closed channel is not found");
        }
        slots.clear();
        gateway.WaitIdle(connects);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    // Kept: the gateway's threads outlive any input.
    static Fuzzer* fuzzer = Fuzzer::Instance() = new Fuzzer;
    FuzzedDataProvider in(pData, nSize);
    fuzzer->payload.Set(in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 64)));
    for (int step = 0; step < 48 && in.remaining_bytes() > 0; ++step) {
        const int op = in.ConsumeIntegralInRange(0, 12);
        switch (op) {
        case 0: fuzzer->Init(in); break;
        case 1:
        case 2:
        case 3:
        case 4: fuzzer->Lifecycle(in, op - 1); break;
        case 5:
        case 6:
        case 7: fuzzer->ProfileDevice(in, op - 5); break;
        case 8:
        case 9:
        case 10: fuzzer->ModbusDevice(in, op - 8); break;
        case 11: fuzzer->LogHandler(in); break;
        default: fuzzer->Init(in); break;
        }
    }
    fuzzer->CloseAll();
    return 0;
}
