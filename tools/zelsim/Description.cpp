/*
 * Turns the text of a devices file into a Description and holds the small parsers for its values.
 * Load reads the file and hands its text to Parse, which splits it into sections with ParseIni and
 * walks them in order through a Reader. Reader picks a handler by section name, and the handlers
 * put settings, devices and fault values into the Description they were given; the first error
 * stops the walk. Parse fills a local Description and copies it out only after success, so a bad
 * file leaves the caller's object as it was.
 */
#include "tools/zelsim/Description.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "codecs/Text.h"
#include "tools/zelsim/Ini.h"
#include "tools/zelsim/Wire.h"

namespace zelsim {

const char* ProtocolName(Protocol protocol) {
    switch (protocol) {
        case Protocol::Ydt: return "YD/T";
        case Protocol::ModbusRtu: return "RTU";
        case Protocol::ModbusAscii: return "ASCII";
        case Protocol::Dio: return "DIO";
        case Protocol::ModbusTcp: return "TCP";
    }
    return "?";
}

// The fields are listed by hand, so a field added to Faults must be added here too, or two
// differing values would compare equal.
bool Faults::operator==(const Faults& o) const {
    return splitBytes == o.splitBytes && splitDelayMs == o.splitDelayMs && delayMs == o.delayMs && silent == o.silent &&
           corrupt == o.corrupt && twice == o.twice && garbage == o.garbage && garbageBytes == o.garbageBytes &&
           dropAfter == o.dropAfter && dropMode == o.dropMode && exceptionCode == o.exceptionCode;
}

std::vector<uint8_t> DefaultGarbage() { return {0x00, 0xFF, 'Z', '?', 0x55, 0xAA, '\r'}; }

// Separators are dropped before the digits are paired, so they need not fall between bytes:
// "0A:ff" gives 0A FF, and "1 23 4" gives 12 34. An odd digit count or any other character fails.
// Text without digits succeeds with an empty out, and out is cleared even when parsing fails.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',' || c == ':' || c == '-') continue;
        if (!zel::IsHexDigit(static_cast<unsigned char>(c))) return false;
        digits += c;
    }
    if (digits.size() % 2) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(wire::HexPair(&digits[i])));
    return true;
}

// Matches lower case only, so a caller that accepts other spellings must fold the text first, as
// FaultKey does. On failure out is untouched.
bool ParseGarbageMode(const std::string& text, GarbageMode& out) {
    if (text == "none")
        out = GarbageMode::None;
    else if (text == "before")
        out = GarbageMode::Before;
    else if (text == "after")
        out = GarbageMode::After;
    else if (text == "instead")
        out = GarbageMode::Instead;
    else
        return false;
    return true;
}

bool ParseDropMode(const std::string& text, DropMode& out) {
    if (text == "close")
        out = DropMode::Close;
    else if (text == "reset")
        out = DropMode::Reset;
    else
        return false;
    return true;
}

std::string Description::Summary() const {
    std::ostringstream s;
    s << ydt.size() << " YD/T, " << rtu.size() << " RTU, " << ascii.size() << " ASCII, " << dio.size()
      << " DIO devices";
    return s.str();
}

namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, hence the cast for characters above
    // 0x7F.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Decimal, or hexadecimal after 0x.
bool ParseNumber(const std::string& text, long min, long max, long& out) {
    if (text.empty()) return false;
    // A bare "0x" is too short to count as hexadecimal and then fails as decimal at the x. Signs
    // and spaces fail as well, since every character left must be a digit.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) return false;
    for (char c : digits)
        if (hex ? !zel::IsHexDigit(static_cast<unsigned char>(c)) : !std::isdigit(static_cast<unsigned char>(c))) return false;
    // Leading zeros count towards the nine. Nine decimal digits fit a 32-bit long; nine
    // hexadecimal ones may not, but strtol then returns LONG_MAX, which the range check refuses
    // for the limits used here.
    if (digits.size() > 9) return false;
    out = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
    return out >= min && out <= max;
}

// Two hex digits as on a YD/T wire ("60", "2A").
bool ParseHexByte(const std::string& text, int& out) {
    // The length is tested first so that HexPair has two characters to read; its negative result
    // marks a character that is not hex.
    if (text.size() != 2 || wire::HexPair(text.c_str()) < 0) return false;
    out = wire::HexPair(text.c_str());
    return true;
}

// Takes any letter case. Other words are an error and leave out as it was, rather than counting as
// false.
bool ParseBool(const std::string& text, bool& out) {
    const std::string t = Lower(text);
    if (t == "1" || t == "yes" || t == "true" || t == "on")
        out = true;
    else if (t == "0" || t == "no" || t == "false" || t == "off")
        out = false;
    else
        return false;
    return true;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(text);
    // getline yields an empty item between two commas, which ParseNumber later refuses, but none
    // after a final comma: "1, 2," gives "1" and "2". Empty text gives an empty list.
    while (std::getline(in, item, ',')) {
        std::size_t b = 0, e = item.size();
        while (b < e && std::isspace(static_cast<unsigned char>(item[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(item[e - 1]))) --e;
        out.push_back(item.substr(b, e - b));
    }
    return out;
}

// Fills the Description it refers to, which must outlive it. Handlers report failure through Fail,
// which keeps the message in m_error until Read passes it on, while m_seen remembers the devices
// met so far.
class Reader {
public:
    explicit Reader(Description& d) : m_d(d) {}

    bool Read(const std::vector<IniSection>& sections, std::string& error) {
        for (const IniSection& s : sections) {
            if (!Section(s)) {
                error = m_error;
                return false;
            }
        }
        return true;
    }

private:
    // Returns false so that a handler can record the message and leave in one statement. Load
    // looks for the "line " prefix when it puts the path in front.
    bool Fail(int line, const std::string& why) {
        m_error = "line " + std::to_string(line) + ": " + why;
        return false;
    }

    bool Section(const IniSection& s) {
        // The gateway section skips Unique, so a repeated one is applied over the first and its
        // keys win.
        if (s.name == "gateway") return Gateway(s);
        const std::size_t space = s.name.find(' ');
        const std::string kind = s.name.substr(0, space);
        // With no space in the name the address text is empty and needAddress refuses it.
        // Hexadecimal works too: "rtu 0x11" means device 17.
        const std::string addrText = space == std::string::npos ? "" : s.name.substr(space + 1);
        long address = 0;
        auto needAddress = [&](long min, long max) {
            if (ParseNumber(addrText, min, max, address)) return true;
            return Fail(s.line, "[" + s.name + "]: device address must be " + std::to_string(min) + " to " +
                                    std::to_string(max));
        };
        if (kind == "yd" || kind == "ydt")
            return needAddress(0, 255) && Unique(s, "yd", address) && Ydt(s, int(address));
        // The order of the && chain matters: the address must be in range and new before
        // operator[] runs, so a refused address creates no map entry. Modbus addresses start at 1
        // because 0 is the broadcast address, which RespondModbus handles for all devices at once.
        if (kind == "rtu")
            return needAddress(1, 247) && Unique(s, "rtu", address) && Modbus(s, m_d.rtu[int(address)], int(address));
        if (kind == "ascii")
            return needAddress(1, 247) && Unique(s, "ascii", address) &&
                   Modbus(s, m_d.ascii[int(address)], int(address));
        if (kind == "dio" || kind == "dcon")
            return needAddress(0, 99) && Unique(s, "dio", address) && Dio(s, int(address));
        return Fail(s.line, "unknown section [" + s.name + "] (expected gateway, yd N, rtu N, ascii N or dio N)");
    }

    bool Unique(const IniSection& s, const std::string& family, long address) {
        // Keyed by family and parsed number, so [yd 16] and [ydt 0x10] clash, while [rtu 1] and
        // [ascii 1] can stand side by side.
        const std::string key = family + " " + std::to_string(address);
        for (const std::string& seen : m_seen)
            if (seen == key) return Fail(s.line, "device [" + s.name + "] given twice");
        m_seen.push_back(key);
        return true;
    }

    // Fault keys are shared by [gateway] and the device sections; true when
    // the key was one of them (ok tells whether its value was good).
    bool FaultKey(const IniEntry& e, Faults& f, bool& ok) {
        // Stores only after the range test, so a bad number leaves the field as it was.
        auto number = [&](long max, int& field) {
            long n = 0;
            if (!ParseNumber(e.value, 0, max, n)) return false;
            field = int(n);
            return true;
        };
        // garbage_bytes has to name at least one byte, because an empty list stands for
        // DefaultGarbage().
        if (e.key == "split")
            ok = number(65535, f.splitBytes);
        else if (e.key == "split_delay")
            ok = number(600000, f.splitDelayMs);
        else if (e.key == "delay")
            ok = number(600000, f.delayMs);
        else if (e.key == "silent")
            ok = ParseBool(e.value, f.silent);
        else if (e.key == "corrupt")
            ok = ParseBool(e.value, f.corrupt);
        else if (e.key == "twice")
            ok = ParseBool(e.value, f.twice);
        else if (e.key == "garbage")
            ok = ParseGarbageMode(Lower(e.value), f.garbage);
        else if (e.key == "garbage_bytes")
            ok = ParseHexBytes(e.value, f.garbageBytes) && !f.garbageBytes.empty();
        else if (e.key == "drop_after")
            ok = number(1000000000, f.dropAfter);
        else if (e.key == "drop_mode")
            ok = ParseDropMode(Lower(e.value), f.dropMode);
        else if (e.key == "exception")
            ok = number(255, f.exceptionCode);
        else
            return false;
        // The message is recorded here, but the result stays true because the key was known.
        // Callers must test ok and stop by themselves.
        if (!ok) Fail(e.line, "bad value '" + e.value + "' for " + e.key);
        return true;
    }

    bool Gateway(const IniSection& s) {
        for (const IniEntry& e : s.entries) {
            bool ok = true;
            long n = 0;
            if (e.key == "port") {
                if (!ParseNumber(e.value, 0, 65535, n)) return Fail(e.line, "port must be 0 to 65535");
                m_d.port = int(n);
            } else if (e.key == "bind") {
                if (e.value.empty()) return Fail(e.line, "bind needs an address");
                m_d.bind = e.value;
            } else if (e.key == "baud") {
                if (!ParseNumber(e.value, 0, kMaxBaud, n))
                    return Fail(e.line, "baud must be 0 to " + std::to_string(kMaxBaud));
                m_d.line.baud = int(n);
            } else if (e.key == "shared") {
                if (!ParseBool(e.value, m_d.line.shared)) return Fail(e.line, "bad value '" + e.value + "' for shared");
            } else if (e.key == "modbus_tcp") {
                if (!ParseBool(e.value, m_d.line.modbusTcp))
                    return Fail(e.line, "bad value '" + e.value + "' for modbus_tcp");
            } else if (!FaultKey(e, m_d.faults, ok)) {
                // A false result from FaultKey means the key itself is unknown and no message has
                // been set yet. A known key with a bad value goes to the next branch, which only
                // returns, since Fail has already run.
                return Fail(e.line, "unknown key '" + e.key + "' in [gateway]");
            } else if (!ok) {
                return false;
            }
        }
        return true;
    }

    bool Ydt(const IniSection& s, int address) {
        YdtDeviceSpec dev;
        dev.address = address;
        // A flag is needed because 00 is accepted as a cid1 and equals the field's default, so the
        // value alone cannot tell whether the key was given.
        bool haveCid1 = false;
        for (const IniEntry& e : s.entries) {
            bool ok = true;
            if (e.key == "ver") {
                if (!ParseHexByte(e.value, dev.ver)) return Fail(e.line, "ver must be two hex digits, e.g. 21");
            } else if (e.key == "cid1") {
                if (!ParseHexByte(e.value, dev.cid1)) return Fail(e.line, "cid1 must be two hex digits, e.g. 60");
                haveCid1 = true;
            } else if (e.key == "unknown") {
                const std::string v = Lower(e.value);
                if (v == "silent")
                    dev.unknownSilent = true;
                else if (v == "rtn04" || v == "04")
                    dev.unknownSilent = false;
                else
                    return Fail(e.line, "unknown must be rtn04 or silent");
            } else if (e.key.compare(0, 6, "reply.") == 0) {
                if (!YdtReplyEntry(e, dev)) return false;
            } else if (FaultKey(e, dev.faults, ok)) {
                if (!ok) return false;
                dev.hasFaults = true;
            } else {
                return Fail(e.line, "unknown key '" + e.key + "' in [" + s.name + "]");
            }
        }
        if (!haveCid1) return Fail(s.line, "[" + s.name + "] needs cid1");
        // Stored only once the whole section was good. Unique has already ruled out a second
        // section for this address, so no earlier device is replaced.
        m_d.ydt[address] = dev;
        return true;
    }

    // reply.CID2 = RTN[:INFO], reply.CID2.REQUESTINFO = RTN[:INFO]
    bool YdtReplyEntry(const IniEntry& e, YdtDeviceSpec& dev) {
        YdtReply r;
        // For reply.42.01ab, rest is "42.01ab": cid2 becomes 0x42 and requestInfo "01AB". Without
        // a second dot the whole of rest is the cid2 and the entry matches any INFO.
        const std::string rest = e.key.substr(6);
        const std::size_t dot = rest.find('.');
        if (!ParseHexByte(rest.substr(0, dot), r.cid2))
            return Fail(e.line, "reply key is reply.CID2 or reply.CID2.INFO");
        if (dot != std::string::npos) {
            r.anyInfo = false;
            r.requestInfo = rest.substr(dot + 1);
            for (char& c : r.requestInfo) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (r.requestInfo.empty()) return Fail(e.line, "reply.CID2. needs the request INFO after the dot");
        }
        const std::size_t colon = e.value.find(':');
        if (!ParseHexByte(e.value.substr(0, colon), r.rtn))
            return Fail(e.line, "reply value is RTN[:INFO], e.g. 00:0102");
        // "00:0102" gives rtn 0 and info "0102"; without a colon info stays empty.
        if (colon != std::string::npos) r.info = e.value.substr(colon + 1);
        // A frame states its INFO length in three hex digits, so 0xFFF = 4095 is the most it can
        // announce.
        if (r.info.size() > 4095) return Fail(e.line, "INFO longer than 4095 characters");
        // The order of the file is kept, because RespondYdt takes the first entry when several fit
        // equally well.
        dev.replies.push_back(r);
        return true;
    }

    bool ModbusTableKey(const std::string& name, ModbusTable& table) {
        if (name == "coil" || name == "coils")
            table = ModbusTable::Coils;
        else if (name == "discrete" || name == "discretes")
            table = ModbusTable::Discretes;
        else if (name == "holding")
            table = ModbusTable::Holding;
        else if (name == "input" || name == "inputs")
            table = ModbusTable::Inputs;
        else
            return false;
        return true;
    }

    bool Modbus(const IniSection& s, ModbusDeviceSpec& dev, int address) {
        // dev is the entry already in the map, so values go in as they are read. A failure part
        // way leaves it half filled, and Parse then drops the whole Description.
        dev.address = address;
        for (const IniEntry& e : s.entries) {
            bool ok = true;
            const std::size_t dot = e.key.find('.');
            ModbusTable table;
            // Takes keys of the form table.size and table.address. A dotted key with an unknown
            // table name falls through to FaultKey and ends as an unknown key; table is set only
            // when ModbusTableKey returns true.
            if (dot != std::string::npos && ModbusTableKey(e.key.substr(0, dot), table)) {
                const std::string what = e.key.substr(dot + 1);
                long n = 0;
                const int t = static_cast<int>(table);
                if (what == "size") {
                    if (!ParseNumber(e.value, 0, 65536, n)) return Fail(e.line, "size must be 0 to 65536");
                    // 65536 is a full table and one more than uint16_t holds, hence uint32_t. The
                    // size does not limit which values the file may give; ModbusPdu applies it
                    // when a request comes in.
                    dev.sizes[t] = uint32_t(n);
                    continue;
                }
                long start = 0;
                if (!ParseNumber(what, 0, 65535, start)) return Fail(e.line, "register address must be 0 to 65535");
                const bool bits = table == ModbusTable::Coils || table == ModbusTable::Discretes;
                for (const std::string& item : SplitList(e.value)) {
                    if (!ParseNumber(item, 0, bits ? 1 : 65535, n))
                        return Fail(e.line, "bad value '" + item + "' (" + (bits ? "0 or 1" : "0 to 65535") + ")");
                    // Tested for each item, before the cast to uint16_t could wrap: holding.65535
                    // = 7,8 stores 7 at 65535, then start is 65536 and the 8 is refused instead of
                    // landing at address 0.
                    if (start > 65535) return Fail(e.line, "values run past address 65535");
                    dev.tables[t][uint16_t(start++)] = uint16_t(n);
                }
            } else if (FaultKey(e, dev.faults, ok)) {
                if (!ok) return false;
                // A single fault key gives the device a set of its own. RespondModbus then takes
                // exceptionCode from that set, even if this section left it at 0.
                dev.hasFaults = true;
            } else {
                return Fail(e.line, "unknown key '" + e.key + "' in [" + s.name + "]");
            }
        }
        return true;
    }

    bool Dio(const IniSection& s, int address) {
        DioDeviceSpec dev;
        dev.address = address;
        for (const IniEntry& e : s.entries) {
            bool ok = true;
            if (e.key == "status") {
                // The length test comes first, so both HexPair calls have two characters to read.
                if (e.value.size() != 4 || wire::HexPair(e.value.c_str()) < 0 || wire::HexPair(e.value.c_str() + 2) < 0)
                    return Fail(e.line, "status must be four hex digits, e.g. 0F00");
                // "0F03" gives 0x0F << 8 | 0x03 = 0x0F03, that is outputs 0F and inputs 03.
                dev.status = uint16_t(wire::HexPair(e.value.c_str()) << 8 | wire::HexPair(e.value.c_str() + 2));
            } else if (FaultKey(e, dev.faults, ok)) {
                if (!ok) return false;
                dev.hasFaults = true;
            } else {
                return Fail(e.line, "unknown key '" + e.key + "' in [" + s.name + "]");
            }
        }
        m_d.dio[address] = dev;
        return true;
    }

    Description& m_d;
    std::vector<std::string> m_seen;
    std::string m_error;
};

}  // namespace

bool Description::Parse(const std::string& text, Description& out, std::string& error) {
    std::vector<IniSection> sections;
    if (!ParseIni(text, sections, error)) return false;
    Description d;
    if (!Reader(d).Read(sections, error)) return false;
    out = d;
    return true;
}

bool Description::Load(const std::string& path, Description& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open the devices file";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!Parse(text.str(), out, error)) {
        // "line N: why" becomes "path:N: why", as compilers write it.
        if (error.compare(0, 5, "line ") == 0) {
            const std::size_t colon = error.find(':');
            error = path + ":" + error.substr(5, colon - 5) + error.substr(colon);
        } else {
            error = path + ": " + error;
        }
        return false;
    }
    return true;
}

}  // namespace zelsim
