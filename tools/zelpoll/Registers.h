// What a Modbus read-out handed the host, shown as registers or bits with
// the device addresses they came from. The library's read-outs are not a
// plain register copy: RTU takes the register address as a byte offset into
// the selected reply's data; ASCII always starts at the first data character
// and hands out one character per data byte.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelpoll {

struct ModbusReadOut {
    int regAddr = 0;   // the read-out's arguments
    int regCount = 1;
    int funcCode = 3;
    int requestStart = 0;  // the request that the read-out selects
    int requestCount = 1;  // its registers (or bits)
};

struct Shown {
    std::vector<std::string> lines;  // for stdout
    std::vector<std::string> notes;  // why less than asked came back
    bool empty = true;               // nothing usable was handed out
};

// framing names the bytes' framing in the head line: RTU, or TCP (Modbus TCP
// hands out the same bytes).
Shown ShowRtu(const ModbusReadOut& r, const std::uint8_t* data, std::size_t size, const char* framing = "RTU");
Shown ShowAscii(const ModbusReadOut& r, const std::string& text);

// Data bytes of the reply to a request: 2 per register, 1 per 8 bits.
int ReplyDataBytes(int funcCode, int count);

}  // namespace zelpoll
