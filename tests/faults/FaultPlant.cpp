/*
 * Builds the values that simulated devices send and checks that the library hands the same ones
 * back. Plant::SetRound computes each value from address, request, register and round, records it
 * as the expected read-out text and then loads it into the simulator. A Channel polls through the
 * exported functions, turns each read-out into text of the same form and asks the Plant whether
 * the trust level accepts it. The Plant's maps have no lock, so SetRound must not run while
 * channels check read-outs on other threads.
 */
#include "FaultPlant.h"

#include <cstdio>
#include <cstring>

namespace zel::faults {

namespace {

constexpr const char* kIP = "127.0.0.1";

// Distinct for every address, request, register and round (rounds wrap at 64).
uint16_t Word(int addr, int request, int index, int round) {
    // Six bits of round, six of address, two of request and two of register fill the 16 bits
    // without overlap. Address 42, request 1, register 1 in round 1 gives 0x0400 + 0x02A0 + 0x0004
    // + 0x0001 = 0x06A5. An address above 63 or a fifth register would be masked and collide with
    // another value.
    return static_cast<uint16_t>(((round & 0x3F) << 10) | ((addr & 0x3F) << 4) | ((request & 3) << 2) | (index & 3));
}

std::string Hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value);
    return text;
}

// The hexadecimal text of an ASCII frame's data, pairs unbroken.
std::string HexDigits(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        char pair[4];
        std::snprintf(pair, sizeof(pair), "%02X", b);
        text += pair;
    }
    return text;
}

// Two requests of two values each: CID2 42 and CID2 44 with a data flag.
const char* const kYdtProfile =
    "[request]\nrequest_count=2\n"
    "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=2\ncmdlist=A0,A1,\n"
    "[request2]\nver=21\ncid1=60\ncid2=44\nlength=E002\nIsDataFlag=1\nDataFlag=01\ncmdcount=2\ncmdlist=B0,B1,\n"
    "[cmd-A0]\nIndex=13\nLen=4\nType=WORD\n"
    "[cmd-A1]\nIndex=17\nLen=4\nType=WORD\n"
    "[cmd-B0]\nIndex=13\nLen=4\nType=WORD\n"
    "[cmd-B1]\nIndex=17\nLen=4\nType=WORD\n";
// Indexed by read number, in the order SetRound holds the values: reads 0 and 1 belong to the
// first request, 2 and 3 to the second.
const char* const kYdtCommands[] = {"cmd-A0", "cmd-A1", "cmd-B0", "cmd-B1"};

// Three requests whose replies differ in function code and byte count.
const char* const kModbusProfile =
    "[request]\nrequest_count=3\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=3\n"
    "[request3]\nfunccode=1\nstartaddr=0\nregnum=16\n";

struct ModbusRead {
    int funcCode;
    int count;
    int dataBytes;  // of the reply
};
// Two and three registers give 4 and 6 data bytes, 16 coils give 2. The coil entry has a count of
// 1 because the read-out asks for one register's worth of them. The order must match the requests
// in kModbusProfile and the read numbers in ModbusData.
const ModbusRead kModbusReads[] = {{3, 2, 4}, {4, 3, 6}, {1, 1, 2}};

// The coil bitmap carries the round in its low byte, which is all that an
// ASCII read-out of one register shows.
uint16_t CoilWord(int addr, int round) { return static_cast<uint16_t>(((addr & 0xFF) << 8) | ((round & 0x3F) << 2) | 1); }

std::vector<uint8_t> ModbusData(int addr, int read, int round) {
    std::vector<uint8_t> data;
    if (read == 2) {
        const uint16_t coils = CoilWord(addr, round);
        // Coils go low byte first, registers high byte first: address 42 in round 1 gives 0x2A05,
        // sent as 05 2A.
        data = {static_cast<uint8_t>(coils & 0xFF), static_cast<uint8_t>(coils >> 8)};
        return data;
    }
    const int registers = read == 0 ? 2 : 3;
    for (int i = 0; i < registers; ++i) {
        const uint16_t w = Word(addr, read, i, round);
        data.push_back(static_cast<uint8_t>(w >> 8));
        data.push_back(static_cast<uint8_t>(w & 0xFF));
    }
    return data;
}

// What a read-out copies: RTU 2 bytes a register up to the reply's data; ASCII
// as many characters as the reply has data bytes, at most 2 a register.
size_t CopiedBytes(const ModbusRead& r) {
    // Three registers give 6: RTU then yields all 6 data bytes, but ASCII only 6 of the 12
    // hexadecimal characters, one register and a half.
    const size_t wanted = 2u * static_cast<size_t>(r.count);
    return wanted < static_cast<size_t>(r.dataBytes) ? wanted : static_cast<size_t>(r.dataBytes);
}

}  // namespace

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Ydt: return "YD/T";
    case Kind::Rtu: return "RTU";
    case Kind::Ascii: return "ASCII";
    case Kind::Dio: return "DIO";
    }
    return "?";
}

void Tally::Add(const Tally& other) {
    injected += other.injected.load();
    survived += other.survived.load();
    readouts += other.readouts.load();
    refused += other.refused.load();
    misfiled += other.misfiled.load();
    wrong += other.wrong.load();
}

// ------------------------------------------------------------------ Plant

Plant::Plant(zelsim::Simulator& sim) : m_sim(sim) {}

void Plant::WriteProfiles(const test::TempAppDir& app, const char* szYdtName) {
    app.WriteProfile(szYdtName, kYdtProfile);
    app.WriteProfile("mb.ini", kModbusProfile);
}

// Must match the rows that SetRound holds; a higher count would index past kYdtCommands or
// kModbusReads in Channel::Read.
int Plant::ReadCount(Kind kind) {
    switch (kind) {
    case Kind::Ydt: return 4;
    case Kind::Rtu:
    case Kind::Ascii: return 3;
    case Kind::Dio: return 1;
    }
    return 0;
}

// Earlier values stay in the set while the current one is overwritten, which separates an
// acceptable read-out from an up-to-date one.
void Plant::Hold(Kind kind, int addr, int read, const std::string& value) {
    const Key key{kind, addr, read};
    m_held[key].insert(value);
    m_current[key] = value;
}

void Plant::SetRound(int round) {
    if (m_firstRound < 0) m_firstRound = round;
    m_round = round;
    // What the devices will send is acceptable before they can send it.
    for (int addr : kAddrs) {
        // Read k maps to request k / 2 and register k % 2, so read 3 is cmd-B1. WORD fields are
        // expected as decimal text: 0x06A5 reads 1701.
        for (int k = 0; k < 4; ++k) Hold(Kind::Ydt, addr, k, std::to_string(Word(addr, k / 2, k % 2, round)));
        for (int r = 0; r < 3; ++r) {
            const std::vector<uint8_t> data = ModbusData(addr, r, round);
            const size_t n = CopiedBytes(kModbusReads[r]);
            Hold(Kind::Rtu, addr, r, test::HexText(std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(n))));
            // The cut counts characters here, not bytes: coil data 05 2A becomes 052A and keeps
            // only 05.
            Hold(Kind::Ascii, addr, r, HexDigits(data).substr(0, n));
        }
        Hold(Kind::Dio, addr, 0, Hex4(Word(addr, 0, 0, round)));
    }
    for (int addr : kAddrs) {
        // The YD/T devices are added in the first round; later rounds look them up and replace
        // their replies.
        zelsim::YdtDevice ydt = m_round == m_firstRound ? m_sim.AddYdtDevice(addr, 0x60) : m_sim.Ydt(addr);
        ydt.Reply(0x42, 0x00, Hex4(Word(addr, 0, 0, round)) + Hex4(Word(addr, 0, 1, round)));
        ydt.Reply(0x44, 0x00, Hex4(Word(addr, 1, 0, round)) + Hex4(Word(addr, 1, 1, round)));
        for (zelsim::ModbusDevice device : {m_sim.Rtu(addr), m_sim.Ascii(addr)}) {
            device.Holding(0, {Word(addr, 0, 0, round), Word(addr, 0, 1, round)});
            device.Inputs(0, {Word(addr, 1, 0, round), Word(addr, 1, 1, round), Word(addr, 1, 2, round)});
            const uint16_t coils = CoilWord(addr, round);
            // Bit 0 goes to coil 0, and Modbus packs coils 0 to 7 into the first data byte, so the
            // reply matches the byte order of ModbusData.
            for (uint16_t bit = 0; bit < 16; ++bit) device.Coils(bit, {(coils >> bit) & 1});
        }
        m_sim.Dio(addr).Status(Hex4(Word(addr, 0, 0, round)));
    }
}

std::string Plant::Current(Kind kind, int addr, int read) const {
    const auto it = m_current.find(Key{kind, addr, read});
    return it == m_current.end() ? std::string() : it->second;
}

bool Plant::Acceptable(Kind kind, int addr, int read, const std::string& value, Trust trust, bool& misfiled) const {
    misfiled = false;
    // The value's own row is tried first, so a value held there never counts as misfiled, even
    // under a looser trust level.
    const auto exact = m_held.find(Key{kind, addr, read});
    if (exact != m_held.end() && exact->second.count(value) != 0) return true;
    if (trust == Trust::Exact) return false;
    for (const auto& [key, values] : m_held) {
        if (std::get<0>(key) != kind) continue;
        if (trust == Trust::SameAddress && std::get<1>(key) != addr) continue;
        if (values.count(value) != 0) {
            misfiled = true;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- Channel

Channel::Channel(Kind kind, std::string appPath, int port, const char* szYdtProfile)
    : m_kind(kind), m_app(std::move(appPath)), m_port(port), m_ydtProfile(szYdtProfile) {}

Channel::~Channel() {
    if (m_open) DLL_ZelUnInit(m_app.c_str(), Type(), Profile(), kIP, m_port);
}

// YD/T and digital I/O share type 3; the profile name tells them apart.
int Channel::Type() const {
    switch (m_kind) {
    case Kind::Rtu: return 1;
    case Kind::Ascii: return 2;
    default: return 3;
    }
}

const char* Channel::Profile() const {
    switch (m_kind) {
    case Kind::Ydt: return m_ydtProfile.c_str();
    case Kind::Dio: return "icpdas.ini";
    default: return "mb.ini";
    }
}

bool Channel::Open() {
    m_open = DLL_ZelInit(m_app.c_str(), Type(), Profile(), kIP, m_port) == 1;
    return m_open;
}

int Channel::Status() const { return DLL_ZelGetSocketStatus(m_app.c_str(), Type(), Profile(), kIP, m_port); }

int Channel::Disconnect() const { return DLL_ZelDisConnection(m_app.c_str(), Type(), Profile(), kIP, m_port); }

int Channel::Reconnect() const { return DLL_ZelReConnection(m_app.c_str(), Type(), Profile(), kIP, m_port); }

void Channel::Poll(int addr) const {
    if (m_kind == Kind::Ydt || m_kind == Kind::Dio)
        DLL_ZelMostDeviceRequestData(3, Profile(), kIP, m_port, addr);
    else
        DLL_ZelModbusDeviceRequestData(Type(), kIP, m_port, addr);
}

std::optional<std::string> Channel::Read(int addr, int read) const {
    switch (m_kind) {
    case Kind::Ydt:
    case Kind::Dio: {
        char value[128] = {};
        const char* cmd = m_kind == Kind::Ydt ? kYdtCommands[read] : "";
        if (DLL_ZelMostDeviceResponseData(m_app.c_str(), 3, Profile(), kIP, m_port, addr, cmd, value) != 0)
            return std::nullopt;
        // Keeps the string inside the buffer even if the call filled all 128 bytes.
        value[sizeof(value) - 1] = '\0';
        return std::string(value);
    }
    case Kind::Rtu: {
        const ModbusRead& r = kModbusReads[read];
        unsigned char data[300];
        // The filler marks bytes the call left alone. With 4 bytes expected, data[4] must still be
        // 0xEE; otherwise the added text makes the read-out match no held value, and it is counted
        // as wrong.
        std::memset(data, 0xEE, sizeof(data));
        if (DLL_ZelModbusDeviceResponseData(1, kIP, m_port, addr, 0, r.count, r.funcCode, data) != 0)
            return std::nullopt;
        const size_t n = CopiedBytes(r);
        std::string text = test::HexText(std::vector<uint8_t>(data, data + n));
        if (data[n] != 0xEE) text += " and more";  // wrote past what the reply holds
        return text;
    }
    case Kind::Ascii: {
        const ModbusRead& r = kModbusReads[read];
        char text[300] = {};
        if (DLL_ZelModbusDeviceResponseData(2, kIP, m_port, addr, 0, r.count, r.funcCode, text) != 0)
            return std::nullopt;
        text[sizeof(text) - 1] = '\0';
        return std::string(text);
    }
    }
    return std::nullopt;
}

bool Channel::WaitForStatus(int want, uint32_t timeoutMs) const {
    return test::Eventually([&] { return Status() == want; }, timeoutMs);
}

// A link that is already up is left alone. Otherwise the result of DisConnection is ignored and
// only a 1 from ReConnection counts.
bool Channel::Restore() const {
    if (Status() == 1) return true;
    Disconnect();
    return Reconnect() == 1;
}

// All polls finish before the first read, so the reads see the state after the whole cycle. A
// refused or wrong read-out does not end the loop, so it cannot hide the ones after it. The errors
// vector has no lock, so each thread needs its own.
bool Channel::PollAndCheck(const Plant& plant, Trust trust, Tally& tally, std::vector<std::string>& errors,
                           const std::vector<int>& addrs) const {
    for (int addr : addrs) Poll(addr);
    bool current = true;
    for (int addr : addrs) {
        for (int read = 0; read < Plant::ReadCount(m_kind); ++read) {
            const std::optional<std::string> value = Read(addr, read);
            if (!value) {
                ++tally.refused;
                current = false;
                continue;
            }
            bool misfiled = false;
            if (!plant.Acceptable(m_kind, addr, read, *value, trust, misfiled)) {
                ++tally.wrong;
                current = false;
                // Only the messages stop at 20; tally.wrong goes on counting.
                if (errors.size() < 20)
                    errors.push_back(std::string(KindName(m_kind)) + " address " + std::to_string(addr) + " read " +
                                     std::to_string(read) + ": '" + *value + "', round " +
                                     std::to_string(plant.Round()) + " holds '" + plant.Current(m_kind, addr, read) +
                                     "'");
                continue;
            }
            ++tally.readouts;
            if (misfiled) ++tally.misfiled;
            // An accepted value from an earlier round still counts as a read-out, but the false
            // result makes Recover poll again.
            if (*value != plant.Current(m_kind, addr, read)) current = false;
        }
    }
    return current;
}

// No poll is sent while Restore fails. Every attempt adds to the same tally, so a wrong value seen
// on the way stays counted even if a later attempt succeeds.
bool Channel::Recover(const Plant& plant, Trust trust, Tally& tally, std::vector<std::string>& errors,
                      uint32_t timeoutMs) const {
    return test::Eventually([&] { return Restore() && PollAndCheck(plant, trust, tally, errors); }, timeoutMs, 20);
}

}  // namespace zel::faults
