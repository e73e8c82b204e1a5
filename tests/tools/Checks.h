// The protocols' check values, computed here from their definitions and
// apart from the simulator's code, so that the tests check it rather than
// restate it; and the byte helpers of the simulator's suites.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace zelsim::test {

using Bytes = std::vector<uint8_t>;
using zel::test::LoopbackClient;
using zel::test::Printable;

// The support's byte helpers, under the names these suites read best with.
inline Bytes Text(const std::string& text) { return zel::test::Bytes(text); }
inline Bytes HexBytes(const std::string& pairs) { return zel::test::Hex(pairs); }

// CRC-16/MODBUS by table: reflected polynomial 0xA001, initial 0xFFFF.
inline uint16_t Crc16(const Bytes& data, std::size_t size) {
    static const std::vector<uint16_t> table = [] {
        std::vector<uint16_t> t(256);
        for (unsigned i = 0; i < 256; ++i) {
            unsigned v = i;
            for (int k = 0; k < 8; ++k) v = (v >> 1) ^ ((v & 1) ? 0xA001u : 0u);
            t[i] = static_cast<uint16_t>(v);
        }
        return t;
    }();
    unsigned crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return static_cast<uint16_t>(crc);
}

// Address, PDU, then the CRC low byte first.
inline Bytes Rtu(const Bytes& body) {
    Bytes out = body;
    const uint16_t crc = Crc16(body, body.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

inline std::string UpperHex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof(buf), "%02X", b);
        out += buf;
    }
    return out;
}

// ':' + hex of the bytes and their LRC (negated byte sum) + CR LF.
inline Bytes Ascii(const Bytes& body) {
    int sum = 0;
    for (uint8_t b : body) sum += b;
    Bytes withLrc = body;
    withLrc.push_back(static_cast<uint8_t>((256 - sum % 256) % 256));
    return Text(":" + UpperHex(withLrc) + "\r\n");
}

// '~' VER ADR CID1 CID2/RTN LENGTH INFO CHKSUM CR, as YD/T 1363.3 lays it out.
inline Bytes Ydt(int ver, int adr, int cid1, int code, const std::string& info) {
    const int lenid = static_cast<int>(info.size());
    const int digitSum = ((lenid >> 8) & 0xF) + ((lenid >> 4) & 0xF) + (lenid & 0xF);
    char head[16];
    std::snprintf(head, sizeof(head), "%02X%02X%02X%02X%X%03X", ver, adr, cid1, code, (16 - digitSum % 16) % 16, lenid);
    const std::string body = head + info;
    unsigned sum = 0;
    for (char c : body) sum += static_cast<uint8_t>(c);
    char chk[8];
    std::snprintf(chk, sizeof(chk), "%04X", (65536 - sum % 65536) % 65536);
    return Text("~" + body + chk + "\r");
}

}  // namespace zelsim::test
