// The protocol families and how a channel comes to one: one row a dialect,
// a sample frame above it. The library, zelpoll and the fuzzers read the
// rules from here and nowhere else.
#pragma once
#include "codecs/Text.h"

namespace zel {

enum class Family { None, ModbusRtu, ModbusAscii, Ydt, Dcon, ModbusTcp };

struct FamilyInfo {
    Family family;
    const char* szName;
    int iPollFrameMax;  // bytes of the longest poll frame
    int iSetFrameLen;   // bytes of a set frame
    int iLastAddr;      // the highest device address polled and served
};

// The codecs build their frames to these sizes.
constexpr FamilyInfo kFamilies[] = {
    {Family::None, "none", 0, 0, 0},
    // 01 03 00 00 00 02 C4 0B: read two holding registers of device 1
    {Family::ModbusRtu, "Modbus RTU", 8, 8, 247},
    // :010300000002FA CR LF: the same read in ASCII framing
    {Family::ModbusAscii, "Modbus ASCII", 17, 17, 247},
    // ~21014A420000FDA1 CR: YD/T 1363.3 poll of the device at address 01
    // (20 bytes when the request carries a DATAFLAG)
    {Family::Ydt, "YD/T 1363.3", 20, 20, 100},
    // @01 CR: status poll of module 01; #011002 CR sets output 0 of it to 02
    {Family::Dcon, "DCON digital I/O", 4, 8, 99},
    // 00 01 00 00 00 06 01 03 00 00 00 02: the read of the RTU row as
    // exchange 1 over Modbus TCP (MBAP header, unit identifier, PDU)
    {Family::ModbusTcp, "Modbus TCP", 12, 12, 247},
};

// The families of the Modbus calls: one request table and store each.
constexpr bool IsModbusFamily(Family family) {
    return family == Family::ModbusRtu || family == Family::ModbusAscii || family == Family::ModbusTcp;
}

constexpr const FamilyInfo& InfoOf(Family family) {
    for (const FamilyInfo& info : kFamilies) {
        if (info.family == family) return info;
    }
    return kFamilies[0];
}

// A Modbus write of several coils or registers (function codes 15, 16):
// address, code, first, count, byte count, then at most 246 bytes of values.
constexpr int kMaxWriteCoils = 1968;
constexpr int kMaxWriteRegisters = 123;
constexpr int kModbusWriteBodyMax = 7 + 2 * kMaxWriteRegisters;
// Its frame: RTU adds the CRC; ASCII sends ':', the body in hex, LRC, CR LF.
constexpr int kModbusRtuWriteMax = kModbusWriteBodyMax + 2;
constexpr int kModbusAsciiWriteMax = 2 * kModbusWriteBodyMax + 5;
// Modbus TCP puts the MBAP header (number, protocol, length) before it.
constexpr int kMbapHeadLen = 6;
constexpr int kModbusTcpWriteMax = kMbapHeadLen + kModbusWriteBodyMax;

// The longest frame any family sends.
constexpr int MaxSendFrame() {
    int nMax = kModbusRtuWriteMax > kModbusAsciiWriteMax ? kModbusRtuWriteMax : kModbusAsciiWriteMax;
    if (kModbusTcpWriteMax > nMax) nMax = kModbusTcpWriteMax;
    for (const FamilyInfo& info : kFamilies) {
        if (info.iPollFrameMax > nMax) nMax = info.iPollFrameMax;
        if (info.iSetFrameLen > nMax) nMax = info.iSetFrameLen;
    }
    return nMax;
}
constexpr int kMaxSendFrame = MaxSendFrame();

// Device types 1, 2 and 4 name their family; type 3 leaves it to the
// profile: its protocol key, or else its name.
constexpr int kProfileDeviceType = 3;

struct DeviceTypeDialect {
    int iDeviceType;
    Family family;
};

constexpr DeviceTypeDialect kDeviceTypeDialects[] = {
    {1, Family::ModbusRtu},
    {2, Family::ModbusAscii},
    {4, Family::ModbusTcp},
};
constexpr int MaxDeviceType() {
    int nMax = kProfileDeviceType;
    for (const DeviceTypeDialect& row : kDeviceTypeDialects) nMax = row.iDeviceType > nMax ? row.iDeviceType : nMax;
    return nMax;
}
constexpr int kMaxDeviceType = MaxDeviceType();

// Which name a profile-device call compares: the one it passes, or the one
// the channel was opened with. They differ only when a profile-device call
// reaches a channel of a Modbus device type, whose lookup ignores the name.
enum class NameFrom { Call, Channel };

struct ProfileDialect {
    const char* szProfileName;  // compared without case
    Family family;
    NameFrom nameFrom;
};

// Tried in this order; the first that holds decides, and a name in no row
// selects no family.
constexpr ProfileDialect kProfileDialects[] = {
    {"paradigmups.ini", Family::None, NameFrom::Call},
    {"icpdas.ini", Family::Dcon, NameFrom::Call},
    {"dme3000.ini", Family::Ydt, NameFrom::Call},
    {"BatteryAdu.ini", Family::Ydt, NameFrom::Call},
    {"M84c5z.ini", Family::Ydt, NameFrom::Channel},
    {"UpsUH11.ini", Family::Ydt, NameFrom::Channel},
};

// The values of the protocol key of a profile's [request] section, compared
// without case like the names of the file. A profile that names one is of
// that family under any file name; one without it (or with another value)
// is left to the name rows above.
struct ProtocolDialect {
    const char* szProtocol;
    Family family;
};

constexpr ProtocolDialect kProfileProtocols[] = {
    {"YDT1363", Family::Ydt},
    {"DCON", Family::Dcon},
};

inline Family FamilyOfProtocol(const char* szProtocol) {
    if (!szProtocol) return Family::None;
    for (const ProtocolDialect& row : kProfileProtocols) {
        if (EqualsNoCase(szProtocol, row.szProtocol)) return row.family;
    }
    return Family::None;
}

// The family of the Modbus calls, by the device type they pass.
constexpr Family FamilyOfDeviceType(int iDeviceType) {
    for (const DeviceTypeDialect& row : kDeviceTypeDialects) {
        if (row.iDeviceType == iDeviceType) return row.family;
    }
    return Family::None;
}

// A device type whose channel is found without its profile name.
constexpr bool IsModbusDeviceType(int iDeviceType) { return FamilyOfDeviceType(iDeviceType) != Family::None; }
// A device type the library knows: the profile's, or one of the table.
constexpr bool IsDeviceType(int iDeviceType) {
    return iDeviceType == kProfileDeviceType || IsModbusDeviceType(iDeviceType);
}

// The family of a profile: the one its protocol key names, else the one its
// name selects by itself.
inline Family FamilyOfProfileName(const char* szProfileName, Family protocol = Family::None) {
    if (protocol != Family::None) return protocol;
    if (!szProfileName) return Family::None;
    for (const ProfileDialect& row : kProfileDialects) {
        if (EqualsNoCase(szProfileName, row.szProfileName)) return row.family;
    }
    return Family::None;
}

// The family of a profile-device call (poll, read-out, set) on a channel.
// The channel's profile was read when it connected: its protocol key counts
// for the calls that name that profile; any other name goes by the rows.
inline Family FamilyOfProfileCall(const char* szCallName, const char* szChannelName,
                                  Family channelProtocol = Family::None) {
    if (channelProtocol != Family::None && szCallName && szChannelName && EqualsNoCase(szCallName, szChannelName))
        return channelProtocol;
    for (const ProfileDialect& row : kProfileDialects) {
        const char* szName = row.nameFrom == NameFrom::Call ? szCallName : szChannelName;
        if (szName && EqualsNoCase(szName, row.szProfileName)) return row.family;
    }
    return Family::None;
}

// The family whose codec files what a channel receives.
inline Family FamilyOfChannel(int iDeviceType, const char* szProfileName, Family protocol = Family::None) {
    if (iDeviceType == kProfileDeviceType) return FamilyOfProfileName(szProfileName, protocol);
    return FamilyOfDeviceType(iDeviceType);
}

}  // namespace zel
