/*
 * Works out what a simulated device answers to one request frame. Respond picks a handler by
 * protocol; the handler checks the frame, finds the addressed device in the Description and
 * returns an Outcome with the address, the result of the check, the reply bytes and the device's
 * own faults. An empty reply means silence. RTU, ASCII and Modbus TCP strip their framing and meet
 * in RespondModbus, which runs ModbusPdu and frames the result again. Writes change the
 * Description itself, so later requests see them; of the faults, only the Modbus exception code
 * takes effect here.
 */
#include "tools/zelsim/Devices.h"

#include <string>

#include "codecs/Text.h"
#include "tools/zelsim/Wire.h"

namespace zelsim {

namespace {

using wire::HexPair;

// YD/T 1363.3 return codes.
constexpr int kRtnOk = 0x00;
constexpr int kRtnVer = 0x01;
constexpr int kRtnChksum = 0x02;
constexpr int kRtnLchksum = 0x03;
constexpr int kRtnCid2 = 0x04;

// Modbus exception codes.
constexpr uint8_t kIllegalFunction = 0x01;
constexpr uint8_t kIllegalAddress = 0x02;
constexpr uint8_t kIllegalValue = 0x03;

// Null tells the caller that the device has no fault set of its own. Otherwise the pointer aims
// into the Description and holds only as long as that device's entry does.
const Faults* FaultsOf(bool has, const Faults& faults) { return has ? &faults : nullptr; }

// Reads the frame by position: a start character, VER, ADR, CID1 and CID2 as two hex digits each,
// four length characters, INFO, four checksum digits and an end character, 18 in all when INFO is
// empty. Errors are tested in the order checksum, length, version, so a frame with several gets
// the code of the first.
Outcome RespondYdt(Description& d, const uint8_t* f, std::size_t n, uint32_t tick) {
    Outcome out;
    const char* t = reinterpret_cast<const char*>(f);
    if (n < 18) return out;
    const int ver = HexPair(t + 1), adr = HexPair(t + 3), cid1 = HexPair(t + 5), cid2 = HexPair(t + 7);
    if (adr < 0) return out;
    out.address = adr;
    // The length field is one check digit, then three hex digits of INFO length: "002" in t[10] to
    // t[12] calls for a frame of 20 characters. -1 marks digits that are not hex.
    const int lenid =
        zel::HexValue(static_cast<unsigned char>(t[10])) < 0 || HexPair(t + 11) < 0
            ? -1
            : zel::HexValue(static_cast<unsigned char>(t[10])) * 256 + HexPair(t + 11);
    const bool lengthFits = lenid >= 0 && static_cast<std::size_t>(lenid) + 18 == n;
    const int hi = HexPair(t + n - 5), lo = HexPair(t + n - 3);
    // n - 6 leaves out the start character, the four checksum digits and the end character.
    const bool checksumOk = hi >= 0 && lo >= 0 && ((hi << 8) | lo) == wire::YdtChecksum(t + 1, n - 6);
    out.intact = checksumOk;
    auto it = d.ydt.find(adr);
    // An unknown address gets no reply, but address and intact are already set for the caller.
    if (it == d.ydt.end()) return out;
    YdtDeviceSpec& dev = it->second;
    out.deviceFaults = FaultsOf(dev.hasFaults, dev.faults);
    auto answer = [&](int rtn, const std::string& info) {
        // The reply carries the device's own ver, so a host refused with kRtnVer can still see
        // which version the device has.
        const std::string frame = wire::YdtFrame(dev.ver, dev.address, dev.cid1, rtn, info);
        out.reply.assign(frame.begin(), frame.end());
    };
    if (!checksumOk) {
        answer(kRtnChksum, "");
        return out;
    }
    // lengthFits goes first because it rules out a lenid of -1 before YdtLength is called. The
    // comparison then covers all four characters, check digit included.
    if (!lengthFits || wire::YdtLength(lenid) != std::string(t + 9, 4)) {
        answer(kRtnLchksum, "");
        return out;
    }
    if (ver != dev.ver) {
        answer(kRtnVer, "");
        return out;
    }
    const std::string info(t + 13, static_cast<std::size_t>(lenid));
    if (cid1 == dev.cid1) {
        // An entry with the exact INFO wins wherever it stands and ends the search; failing that,
        // the first anyInfo entry for the CID2 is taken. With reply.42 = 00 and reply.42.01 = 05,
        // INFO "01" gets 05 and INFO "02" gets 00.
        const YdtReply* match = nullptr;
        for (const YdtReply& r : dev.replies) {
            if (r.cid2 != cid2) continue;
            if (!r.anyInfo && r.requestInfo == info) {
                match = &r;
                break;
            }
            if (r.anyInfo && !match) match = &r;
        }
        if (match) {
            answer(match->rtn, match->info);
            return out;
        }
        // A request with INFO that no entry matches is taken as a set command: it is recorded with
        // its tick and acknowledged. Without INFO, or with another CID1, control reaches the
        // unknown-command answer below.
        if (!info.empty()) {
            dev.sets.push_back({cid2, info, tick});
            answer(kRtnOk, "");
            return out;
        }
    }
    if (!dev.unknownSilent) answer(kRtnCid2, "");
    return out;
}

// Modbus sends the high byte first: 12 34 reads as 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void PutWord(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

// The top bit of the function code marks an exception: a 0x03 read at an illegal address comes
// back as 83 02.
std::vector<uint8_t> Exception(uint8_t fc, uint8_t code) { return {static_cast<uint8_t>(fc | 0x80), code}; }

bool InRange(const ModbusDeviceSpec& dev, ModbusTable table, unsigned start, unsigned count) {
    // The sum is taken in unsigned int and so does not wrap at 16 bits: start 65535 with count 1
    // gives 65536 and fits a full table, count 2 does not.
    return start + count <= dev.sizes[static_cast<int>(table)];
}

uint16_t Get(const ModbusDeviceSpec& dev, ModbusTable table, unsigned address) {
    const auto& map = dev.tables[static_cast<int>(table)];
    // find is used so that reading an absent address yields 0 without adding an entry. Callers
    // test InRange first; otherwise the cast would wrap the address.
    auto it = map.find(static_cast<uint16_t>(address));
    return it == map.end() ? 0 : it->second;
}

void Put(ModbusDeviceSpec& dev, ModbusTable table, unsigned address, uint16_t value) {
    dev.tables[static_cast<int>(table)][static_cast<uint16_t>(address)] = value;
}

// One request PDU (function code first) against the device's tables; the
// reply PDU as the Modbus application protocol defines it.
std::vector<uint8_t> ModbusPdu(ModbusDeviceSpec& dev, const uint8_t* pdu, std::size_t n, int forcedException) {
    // Needs at least one byte; RespondModbus ensures it by turning away an adu shorter than two.
    const uint8_t fc = pdu[0];
    // Comes before the switch, so a forced exception also keeps a write from reaching the tables.
    if (forcedException > 0) return Exception(fc, static_cast<uint8_t>(forcedException));
    switch (fc) {
        case 0x01:
        case 0x02: {
            if (n != 5) return Exception(fc, kIllegalValue);
            const ModbusTable table = fc == 0x01 ? ModbusTable::Coils : ModbusTable::Discretes;
            const unsigned start = Word(pdu + 1), count = Word(pdu + 3);
            if (count < 1 || count > 2000) return Exception(fc, kIllegalValue);
            if (!InRange(dev, table, start, count)) return Exception(fc, kIllegalAddress);
            // Ten bits take (10 + 7) / 8 = 2 bytes, and the tenth (i = 9) is bit 1 of the second.
            // The limit of 2000 keeps the byte count at 250 or less, so it fits its single byte.
            std::vector<uint8_t> out{fc, static_cast<uint8_t>((count + 7) / 8)};
            for (unsigned i = 0; i < count; ++i) {
                if (i % 8 == 0) out.push_back(0);
                if (Get(dev, table, start + i)) out.back() |= static_cast<uint8_t>(1u << (i % 8));
            }
            return out;
        }
        case 0x03:
        case 0x04: {
            if (n != 5) return Exception(fc, kIllegalValue);
            const ModbusTable table = fc == 0x03 ? ModbusTable::Holding : ModbusTable::Inputs;
            const unsigned start = Word(pdu + 1), count = Word(pdu + 3);
            if (count < 1 || count > 125) return Exception(fc, kIllegalValue);
            if (!InRange(dev, table, start, count)) return Exception(fc, kIllegalAddress);
            std::vector<uint8_t> out{fc, static_cast<uint8_t>(2 * count)};
            for (unsigned i = 0; i < count; ++i) PutWord(out, Get(dev, table, start + i));
            return out;
        }
        case 0x05: {
            if (n != 5) return Exception(fc, kIllegalValue);
            const unsigned address = Word(pdu + 1), value = Word(pdu + 3);
            // FF00 switches the coil on and 0000 switches it off; the table stores 1 or 0. On
            // success the reply is the request itself.
            if (value != 0x0000 && value != 0xFF00) return Exception(fc, kIllegalValue);
            if (!InRange(dev, ModbusTable::Coils, address, 1)) return Exception(fc, kIllegalAddress);
            Put(dev, ModbusTable::Coils, address, value ? 1 : 0);
            return std::vector<uint8_t>(pdu, pdu + n);
        }
        case 0x06: {
            if (n != 5) return Exception(fc, kIllegalValue);
            const unsigned address = Word(pdu + 1);
            if (!InRange(dev, ModbusTable::Holding, address, 1)) return Exception(fc, kIllegalAddress);
            Put(dev, ModbusTable::Holding, address, Word(pdu + 3));
            return std::vector<uint8_t>(pdu, pdu + n);
        }
        case 0x0F:
        case 0x10: {
            if (n < 6) return Exception(fc, kIllegalValue);
            const unsigned start = Word(pdu + 1), count = Word(pdu + 3), bytes = pdu[5];
            const bool coils = fc == 0x0F;
            const unsigned maxCount = coils ? 1968 : 123;
            const unsigned needBytes = coils ? (count + 7) / 8 : 2 * count;
            // Ten coils need bytes = 2 and n = 8; three registers need bytes = 6 and n = 12.
            // Settling this first keeps the loop below inside the PDU.
            if (count < 1 || count > maxCount || bytes != needBytes || n != 6 + bytes)
                return Exception(fc, kIllegalValue);
            const ModbusTable table = coils ? ModbusTable::Coils : ModbusTable::Holding;
            // The whole range is tested before the first Put, so a refused write changes nothing.
            if (!InRange(dev, table, start, count)) return Exception(fc, kIllegalAddress);
            for (unsigned i = 0; i < count; ++i) {
                // Coil i = 9 is bit 1 of pdu[7]; register i = 2 starts at pdu[10].
                const uint16_t v =
                    coils ? static_cast<uint16_t>((pdu[6 + i / 8] >> (i % 8)) & 1) : Word(pdu + 6 + 2 * i);
                Put(dev, table, start + i, v);
            }
            std::vector<uint8_t> out{fc};
            PutWord(out, start);
            PutWord(out, count);
            return out;
        }
        default: return Exception(fc, kIllegalFunction);
    }
}

// adu: unit (device address) and PDU; transaction: the MBAP number a Modbus
// TCP reply carries.
Outcome RespondModbus(std::map<int, ModbusDeviceSpec>& devices, const Faults& global, Protocol protocol,
                      const std::vector<uint8_t>& adu, bool intact, int transaction = 0) {
    Outcome out;
    out.intact = intact;
    if (adu.empty()) return out;
    out.address = adu[0];
    // A serial slave ignores a frame whose check fails.
    if (!intact || adu.size() < 2) return out;
    auto it = devices.find(adu[0]);
    if (adu[0] == 0) {
        // Broadcast: every device obeys a write, none answers.
        for (auto& entry : devices) {
            // Only writes matter here, since a read has no effect without a reply. The forced
            // exception is passed as 0, so the write takes place even when the faults ask for an
            // exception.
            const uint8_t fc = adu[1];
            if (fc == 0x05 || fc == 0x06 || fc == 0x0F || fc == 0x10)
                ModbusPdu(entry.second, adu.data() + 1, adu.size() - 1, 0);
        }
        return out;
    }
    if (it == devices.end()) return out;
    ModbusDeviceSpec& dev = it->second;
    out.deviceFaults = FaultsOf(dev.hasFaults, dev.faults);
    // A device with its own fault set does not fall back to the gateway's code: if it sets only a
    // delay, forced is 0 even when the gateway names an exception.
    const int forced = dev.hasFaults ? dev.faults.exceptionCode : global.exceptionCode;
    const std::vector<uint8_t> pdu = ModbusPdu(dev, adu.data() + 1, adu.size() - 1, forced);
    if (protocol == Protocol::ModbusRtu) {
        out.reply = wire::RtuFrame(dev.address, pdu);
    } else if (protocol == Protocol::ModbusTcp) {
        out.reply = wire::MbapFrame(transaction, dev.address, pdu);
    } else {
        const std::string text = wire::AsciiFrame(dev.address, pdu);
        out.reply.assign(text.begin(), text.end());
    }
    return out;
}

Outcome RespondRtu(Description& d, const uint8_t* f, std::size_t n) {
    bool intact = false;
    // The shortest frame is an address, a function code and two CRC bytes.
    if (n >= 4) {
        const uint16_t crc = wire::Crc16Modbus(f, n - 2);
        // The CRC travels low byte first: 0x1234 ends the frame as 34 12.
        intact = f[n - 2] == (crc & 0xFF) && f[n - 1] == (crc >> 8);
    }
    // Drop the CRC: the PDU handler sees address and PDU only.
    const std::vector<uint8_t> adu(f, f + (n >= 2 ? n - 2 : n));
    return RespondModbus(d.rtu, d.faults, Protocol::ModbusRtu, adu, intact);
}

Outcome RespondAscii(Description& d, const uint8_t* f, std::size_t n) {
    // ':' then hex pairs, the last of them the LRC, then CR LF.
    const char* t = reinterpret_cast<const char*>(f);
    std::vector<uint8_t> bytes;
    // Nine characters are the colon, three pairs and CR LF. n >= 5 is tested first because the
    // unsigned subtractions here and in the loop would wrap on very short input.
    bool wellFormed = n >= 5 && (n - 3) % 2 == 0;
    for (std::size_t i = 1; wellFormed && i < n - 2; i += 2) {
        const int v = HexPair(t + i);
        if (v < 0)
            wellFormed = false;
        else
            bytes.push_back(static_cast<uint8_t>(v));
    }
    // A single byte would be an LRC with nothing to check. The address is still reported when the
    // first pair can be read.
    if (!wellFormed || bytes.size() < 2) {
        Outcome out;
        out.intact = false;
        if (n >= 3 && HexPair(t + 1) >= 0) out.address = HexPair(t + 1);
        return out;
    }
    const uint8_t lrc = bytes.back();
    bytes.pop_back();
    const bool intact = wire::Lrc(bytes.data(), bytes.size()) == lrc;
    return RespondModbus(d.ascii, d.faults, Protocol::ModbusAscii, bytes, intact);
}

// The header, then unit and PDU; TCP checks the bytes, the frame has no check.
Outcome RespondTcp(Description& d, const uint8_t* f, std::size_t n) {
    // At least the unit and a function code.
    if (n < wire::kMbapHead + 2) {
        Outcome out;
        out.intact = false;
        return out;
    }
    const std::vector<uint8_t> adu(f + wire::kMbapHead, f + n);
    // Units are looked up among the RTU devices. The first two bytes are the transaction number,
    // high byte first: 01 02 becomes 258 and is passed on for the reply's header.
    return RespondModbus(d.rtu, d.faults, Protocol::ModbusTcp, adu, true, f[0] << 8 | f[1]);
}

// Gives -1 for anything but two decimal digits, so a request to "0A" gets no answer.
int DecimalPair(const char* t) {
    if (t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return -1;
    return (t[0] - '0') * 10 + (t[1] - '0');
}

Outcome RespondDio(Description& d, const uint8_t* f, std::size_t n) {
    Outcome out;
    const char* t = reinterpret_cast<const char*>(f);
    if (n < 4) return out;
    // Modules are named as the host numbers them: two decimal digits.
    const int address = DecimalPair(t + 1);
    if (address < 0) return out;
    out.address = address;
    auto it = d.dio.find(address);
    if (it == d.dio.end()) return out;  // no such module on the line
    DioDeviceSpec& dev = it->second;
    out.deviceFaults = FaultsOf(dev.hasFaults, dev.faults);
    auto say = [&](const std::string& text) { out.reply.assign(text.begin(), text.end()); };
    const std::string invalid = "?" + std::string(t + 1, 2) + "\r";
    if (t[0] == '@') {
        // A status request is just '@', two address digits and the end character.
        if (n != 4) {
            say(invalid);
            return out;
        }
        say(">" + wire::Hex4(dev.status) + "\r");
        return out;
    }
    // '#AA1cDD': one output channel; '#AA00DD' or '#AA0ADD': the output byte.
    if (n != 8) {
        say(invalid);
        return out;
    }
    // Negative when the digits are not hex; both tests below then fail and the request ends as
    // invalid.
    const int value = HexPair(t + 5);
    if (t[3] == '1' && t[4] >= '0' && t[4] <= '7' && (value == 0 || value == 1)) {
        // Outputs start at bit 8: channel 3 is 0x100 << 3 = 0x0800, so switching it off turns a
        // status of 0F00 into 0700.
        const uint16_t bit = static_cast<uint16_t>(0x100u << (t[4] - '0'));
        dev.status = static_cast<uint16_t>(value ? dev.status | bit : dev.status & ~bit);
        say(">\r");
        return out;
    }
    if (t[3] == '0' && (t[4] == '0' || t[4] == 'A') && value >= 0) {
        // The inputs in the low byte are kept: writing 0F over a status of 0003 gives 0F03.
        dev.status = static_cast<uint16_t>((value << 8) | (dev.status & 0xFF));
        say(">\r");
        return out;
    }
    say(invalid);
    return out;
}

}  // namespace

Outcome Respond(Description& devices, Protocol protocol, const uint8_t* frame, std::size_t size, uint32_t tick) {
    switch (protocol) {
        case Protocol::Ydt: return RespondYdt(devices, frame, size, tick);
        case Protocol::ModbusRtu: return RespondRtu(devices, frame, size);
        case Protocol::ModbusAscii: return RespondAscii(devices, frame, size);
        case Protocol::Dio: return RespondDio(devices, frame, size);
        case Protocol::ModbusTcp: return RespondTcp(devices, frame, size);
    }
    // Reached only for a value outside the enum. With no default label, compilers can warn when a
    // new protocol lacks a case.
    return {};
}

}  // namespace zelsim
