// What a simulated gateway holds: its devices, their tables and the faults it
// plays. Built in code or read from a devices file (see README.md).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelsim {

// ModbusTcp: a request in MBAP framing, answered by the Modbus (RTU) device
// its unit identifier names.
enum class Protocol { Ydt, ModbusRtu, ModbusAscii, Dio, ModbusTcp };
const char* ProtocolName(Protocol protocol);  // "YD/T", "RTU", "ASCII", "DIO", "TCP"

enum class GarbageMode { None, Before, After, Instead };
enum class DropMode { Close, Reset };  // FIN, or RST (SO_LINGER 0)

struct Faults {
    int splitBytes = 0;    // > 0: send each reply in pieces of this many bytes
    int splitDelayMs = 0;  // pause between two pieces
    int delayMs = 0;       // pause before the reply; above 2000 it answers late
    bool silent = false;   // no reply at all
    bool corrupt = false;  // damage the checksum, CRC or LRC (DIO has none: unchanged; Modbus TCP:
                           // the reply loses its last byte, so its PDU falls short of what it names)
    bool twice = false;    // send the reply two times
    GarbageMode garbage = GarbageMode::None;
    std::vector<uint8_t> garbageBytes;  // empty: DefaultGarbage()
    int dropAfter = 0;                  // > 0: end the connection after this many requests
    DropMode dropMode = DropMode::Close;
    int exceptionCode = 0;  // Modbus: answer every request with this exception

    bool operator==(const Faults& other) const;
    bool operator!=(const Faults& other) const { return !(*this == other); }
};

std::vector<uint8_t> DefaultGarbage();

// The serial line behind the gateway's port, shared by every connection.
struct Line {
    // > 0: requests and replies cross one line at this rate, 10 bits a
    // byte, one exchange at a time; 0: no line time.
    int baud = 0;
    // Every reply goes to every open connection, as on gateways that take
    // several connections per port.
    bool shared = false;
    // The port speaks Modbus TCP: every request is an MBAP frame, answered
    // by the Modbus device of its unit identifier under its transaction
    // identifier; the other families are not heard.
    bool modbusTcp = false;

    // Whether exchanges wait for the line at all.
    bool Serialised() const { return baud > 0 || shared; }
    bool operator==(const Line& other) const {
        return baud == other.baud && shared == other.shared && modbusTcp == other.modbusTcp;
    }
    bool operator!=(const Line& other) const { return !(*this == other); }
};
constexpr int kMaxBaud = 4000000;

enum class ModbusTable { Coils, Discretes, Holding, Inputs };

struct YdtReply {
    int cid2 = 0;
    bool anyInfo = true;      // matches every request INFO
    std::string requestInfo;  // when !anyInfo: the INFO it matches
    int rtn = 0;
    std::string info;  // reply INFO text, sent as written
};

struct YdtSetCommand {
    int cid2 = 0;
    std::string info;
    uint32_t tick = 0;
};

struct YdtDeviceSpec {
    int address = 1;
    int ver = 0x21;
    int cid1 = 0;
    std::vector<YdtReply> replies;
    bool unknownSilent = false;
    bool hasFaults = false;
    Faults faults;
    std::vector<YdtSetCommand> sets;  // filled while running
};

struct ModbusDeviceSpec {
    int address = 1;
    std::map<uint16_t, uint16_t> tables[4];  // by ModbusTable; absent entries are 0
    uint32_t sizes[4] = {65536, 65536, 65536, 65536};
    bool hasFaults = false;
    Faults faults;
};

struct DioDeviceSpec {
    int address = 1;
    uint16_t status = 0;  // outputs in the high byte, inputs in the low byte
    bool hasFaults = false;
    Faults faults;
};

struct Description {
    // Where the zelsim program listens; Simulator::Start takes its own.
    int port = 4001;
    std::string bind = "127.0.0.1";
    Line line;
    Faults faults;  // global
    std::map<int, YdtDeviceSpec> ydt;
    std::map<int, ModbusDeviceSpec> rtu;
    std::map<int, ModbusDeviceSpec> ascii;
    std::map<int, DioDeviceSpec> dio;

    // Reads a devices file's text. False with "line N: why" in error.
    static bool Parse(const std::string& text, Description& out, std::string& error);
    // Reads a devices file. False with "path: why" or "path:N: why" in error.
    static bool Load(const std::string& path, Description& out, std::string& error);
    std::string Summary() const;  // "2 YD/T, 1 RTU, 0 ASCII, 1 DIO devices"
};

// Shared by the description reader and the command line.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out);
bool ParseGarbageMode(const std::string& text, GarbageMode& out);
bool ParseDropMode(const std::string& text, DropMode& out);

}  // namespace zelsim
