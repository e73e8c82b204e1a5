/*
 * Writes a channel's tag and a round number into a simulated device, polls that device through the
 * library's exports and decodes the read-out to judge whose value it is and how fresh. A foreign
 * tag is wrong, while the right tag with another round is late. The profiles must be written
 * before Init names them, and AddDevice must come before SetRound. After that each cycle runs
 * SetRound, Poll, Read with the same round. Encoding and decoding are paired per family, so a
 * change to one needs the same change to the other.
 */
#include "SoakChannels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zelvane.h"

namespace zel::soak {

namespace {

// Two requests, so that a reply filed under the wrong one would show.
const char* const kRtuProfile =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=2\n";
// A Modbus ASCII read-out gives one character per data byte: four registers
// for the eight characters of tag and round.
const char* const kAsciiProfile =
    "[request]\nrequest_count=2\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=4\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=4\n";
// The two fields lie side by side, matching the reply built in SetRound: the tag's four hex digits
// at 13, the round's at 13 + 4 = 17.
const char* const kYdtProfile =
    "[request]\nrequest_count=1\n"
    "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=2\ncmdlist=TG,RD,\n"
    "[cmd-TG]\nIndex=13\nLen=4\nType=WORD\n"
    "[cmd-RD]\nIndex=17\nLen=4\nType=WORD\n";
const char* const kYdtNames[] = {"dme3000.ini", "BatteryAdu.ini", "M84c5z.ini", "UpsUH11.ini"};
// Two key texts of one gateway, both numeric: no lookup leaves the machine.
const char* const kIps[] = {"127.0.0.1", "127.1"};

// Keeps the two requests apart, since both carry the same tag and round. Tags must stay below this
// bit.
constexpr uint16_t kInputMark = 0x8000;

// The mask limits the text to four digits, so it fits the buffer: 10 gives "000A".
std::string Hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "%04X", value & 0xFFFFu);
    return text;
}

// Used for writing as well as judging, so a round past 65535 wraps on both sides and still
// compares equal.
uint16_t Round16(int round) { return static_cast<uint16_t>(round & 0xFFFF); }
// Tag 5 in round 70 gives 5 * 64 + 6 = 326, sent as "0146"; ReadDio gets 5 back from the shift and
// 6 from the low bits. Rounds 64 apart look alike.
unsigned DioStatus(int tag, int round) { return (static_cast<unsigned>(tag) << 6 | (round & 63)) & 0xFFFFu; }

// Tag and round from the two halves a read-out gave.
Outcome Judge(const Channel& ch, unsigned tag, unsigned roundSeen, unsigned roundWanted) {
    if (tag != static_cast<unsigned>(ch.tag)) return Outcome::Wrong;
    return roundSeen == roundWanted ? Outcome::Current : Outcome::Late;
}

// Relies on the Outcome values rising from best to worst.
Outcome Worse(Outcome a, Outcome b) { return static_cast<int>(a) > static_cast<int>(b) ? a : b; }

// Two registers read with function fc: only the input registers carry the mark.
Outcome JudgeRegisters(const Channel& ch, int fc, unsigned first, unsigned second, int round) {
    // With tag 5 the holding register reads 0x0005 and the input register 0x8005; either one under
    // the other function code is wrong.
    if (((first & kInputMark) != 0) != (fc == 4)) return Outcome::Wrong;
    return Judge(ch, first & ~static_cast<unsigned>(kInputMark), second, Round16(round));
}

Outcome ReadModbusRtu(const Channel& ch, int round) {
    Outcome outcome = Outcome::Current;
    for (int fc : {3, 4}) {
        unsigned char data[8];
        // The filler makes a write past the four expected bytes visible at data[4].
        std::memset(data, 0xA5, sizeof(data));
        if (DLL_ZelModbusDeviceResponseData(1, ch.ip.c_str(), ch.sim->Port(), ch.addr, 0, 2, fc, data) != 0) {
            // The other function code is still read, because a wrong value there outranks a
            // missing one.
            outcome = Worse(outcome, Outcome::Missing);
            continue;
        }
        // Four bytes, nothing beyond.
        if (data[4] != 0xA5) return Outcome::Wrong;
        const unsigned first = static_cast<unsigned>(data[0] << 8 | data[1]);
        const unsigned second = static_cast<unsigned>(data[2] << 8 | data[3]);
        outcome = Worse(outcome, JudgeRegisters(ch, fc, first, second, round));
    }
    return outcome;
}

Outcome ReadModbusAscii(const Channel& ch, int round) {
    Outcome outcome = Outcome::Current;
    for (int fc : {3, 4}) {
        char text[16];
        std::memset(text, 0, sizeof(text));
        if (DLL_ZelModbusDeviceResponseData(2, ch.ip.c_str(), ch.sim->Port(), ch.addr, 0, 4, fc, text) != 0) {
            outcome = Worse(outcome, Outcome::Missing);
            continue;
        }
        if (std::strlen(text) != 8) return Outcome::Wrong;
        // Eight hex digits fill exactly 32 bits: "80050007" splits into 0x8005 and round 7.
        const unsigned long both = std::strtoul(text, nullptr, 16);
        const unsigned first = static_cast<unsigned>(both >> 16);
        const unsigned second = static_cast<unsigned>(both & 0xFFFF);
        outcome = Worse(outcome, JudgeRegisters(ch, fc, first, second, round));
    }
    return outcome;
}

Outcome ReadYdt(const Channel& ch, const char* szAppPath, int round) {
    unsigned values[2] = {};
    const char* const names[] = {"cmd-TG", "cmd-RD"};
    for (int i = 0; i < 2; ++i) {
        char text[64] = {};
        if (DLL_ZelMostDeviceResponseData(szAppPath, 3, ch.profile.c_str(), ch.ip.c_str(), ch.sim->Port(), ch.addr,
                                          names[i], text) != 0)
            return Outcome::Missing;
        char* end = nullptr;
        values[i] = static_cast<unsigned>(std::strtoul(text, &end, 10));
        // Empty text leaves end at the start, and trailing characters leave it short of the
        // terminator; both count as wrong.
        if (end == text || *end != '\0') return Outcome::Wrong;
    }
    return Judge(ch, values[0], values[1], Round16(round));
}

Outcome ReadDio(const Channel& ch, const char* szAppPath, int round) {
    char text[8] = {};
    if (DLL_ZelMostDeviceResponseData(szAppPath, 3, ch.profile.c_str(), ch.ip.c_str(), ch.sim->Port(), ch.addr, "",
                                      text) != 0)
        return Outcome::Missing;
    if (std::strlen(text) != 4) return Outcome::Wrong;
    const unsigned status = static_cast<unsigned>(std::strtoul(text, nullptr, 16));
    return Judge(ch, status >> 6, status & 63, DioStatus(ch.tag, round) & 63);
}

}  // namespace

void WriteSoakProfiles(const test::TempAppDir& app) {
    app.WriteProfile("soak-rtu.ini", kRtuProfile);
    app.WriteProfile("soak-asc.ini", kAsciiProfile);
    for (const char* name : kYdtNames) app.WriteProfile(name, kYdtProfile);
}

// Each channel keeps a plain pointer to sim, so the simulator must outlive the channels and stay
// at its address.
std::vector<Channel> ChannelsOf(zelsim::Simulator& sim, int firstTag) {
    std::vector<Channel> out;
    int tag = firstTag;
    for (int ip = 0; ip < 2; ++ip) {
        out.push_back({Family::Rtu, 1, "soak-rtu.ini", kIps[ip], &sim, 1 + ip, tag++});
        out.push_back({Family::Ascii, 2, "soak-asc.ini", kIps[ip], &sim, 1 + ip, tag++});
        // Addresses interleave by IP text: 1, 3, 5, 7 for the first and 2, 4, 6, 8 for the second,
        // so no two YDT channels share a device.
        for (int k = 0; k < 4; ++k) out.push_back({Family::Ydt, 3, kYdtNames[k], kIps[ip], &sim, 1 + 2 * k + ip, tag++});
        out.push_back({Family::Dio, 3, "icpdas.ini", kIps[ip], &sim, 1 + ip, tag++});
    }
    return out;
}

void AddDevice(const Channel& ch) {
    switch (ch.family) {
    case Family::Rtu:
        ch.sim->AddModbusRtu(ch.addr);
        break;
    case Family::Ascii:
        ch.sim->AddModbusAscii(ch.addr);
        break;
    case Family::Ydt:
        ch.sim->AddYdtDevice(ch.addr, 0x60);
        break;
    case Family::Dio:
        ch.sim->AddDio(ch.addr);
        break;
    }
    // Callers count rounds from 1, so a read-out of this starting value is judged late, not
    // current.
    SetRound(ch, 0);
}

void SetRound(const Channel& ch, int round) {
    const uint16_t tag = static_cast<uint16_t>(ch.tag);
    switch (ch.family) {
    case Family::Rtu:
        // The OR yields an int, which a braced list of uint16_t would refuse as narrowing without
        // the cast.
        ch.sim->Rtu(ch.addr).Holding(0, {tag, Round16(round)}).Inputs(0, {uint16_t(tag | kInputMark), Round16(round)});
        break;
    case Family::Ascii:
        // The two zeros pad the data to the four registers the profile requests; tag and round
        // fill the eight characters read back.
        ch.sim->Ascii(ch.addr)
            .Holding(0, {tag, Round16(round), 0, 0})
            .Inputs(0, {uint16_t(tag | kInputMark), Round16(round), 0, 0});
        break;
    case Family::Ydt:
        ch.sim->Ydt(ch.addr).Reply(0x42, 0x00, Hex4(tag) + Hex4(Round16(round)));
        break;
    case Family::Dio:
        ch.sim->Dio(ch.addr).Status(Hex4(DioStatus(ch.tag, round)));
        break;
    }
}

int Init(const Channel& ch, const char* szAppPath) {
    return DLL_ZelInit(szAppPath, ch.type, ch.profile.c_str(), ch.ip.c_str(), ch.sim->Port());
}

void UnInit(const Channel& ch, const char* szAppPath) {
    DLL_ZelUnInit(szAppPath, ch.type, ch.profile.c_str(), ch.ip.c_str(), ch.sim->Port());
}

// True means the result expected on a working link, which is 0 from the Modbus export but -1 from
// the other one.
bool Poll(const Channel& ch) {
    switch (ch.family) {
    case Family::Rtu:
    case Family::Ascii:
        return DLL_ZelModbusDeviceRequestData(ch.type, ch.ip.c_str(), ch.sim->Port(), ch.addr) == 0;
    case Family::Ydt:
    case Family::Dio:
        return DLL_ZelMostDeviceRequestData(ch.type, ch.profile.c_str(), ch.ip.c_str(), ch.sim->Port(), ch.addr) == -1;
    }
    return false;
}

Outcome Read(const Channel& ch, const char* szAppPath, int round) {
    // The choice goes by family because YDT and DIO share type 3 yet decode differently.
    switch (ch.family) {
    case Family::Rtu:
        return ReadModbusRtu(ch, round);
    case Family::Ascii:
        return ReadModbusAscii(ch, round);
    case Family::Ydt:
        return ReadYdt(ch, szAppPath, round);
    case Family::Dio:
        return ReadDio(ch, szAppPath, round);
    }
    return Outcome::Wrong;
}

// Every attempt uses a new round and leaves it in the caller's variable: starting from 4, a late 5
// and a current 6 return with round at 6. Late or missing is retried up to three polls in all; a
// poll with an unexpected result counts as wrong at once.
Outcome PollUntilCurrent(const Channel& ch, const char* szAppPath, int& round) {
    Outcome outcome = Outcome::Missing;
    for (int attempt = 0; attempt < 3; ++attempt) {
        SetRound(ch, ++round);
        if (!Poll(ch)) return Outcome::Wrong;
        outcome = Read(ch, szAppPath, round);
        if (outcome != Outcome::Late && outcome != Outcome::Missing) break;
    }
    return outcome;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Current: return "current";
    case Outcome::Late: return "late";
    case Outcome::Missing: return "missing";
    case Outcome::Wrong: return "wrong";
    }
    // Reached only by a value outside the four enumerators.
    return "?";
}

}  // namespace zel::soak
