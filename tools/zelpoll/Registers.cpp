/*
 * Turns what a legacy Modbus read-out handed over into printable lines and notes. ShowRtu takes
 * binary bytes and ShowAscii takes hexadecimal characters; both start with a head line and return
 * early, still marked empty, when nothing came. Function codes 1 and 2 go on to ShowBits, any
 * other code to a loop over registers. Labels count from the start of the request whose reply was
 * read, and ReplyDataBytes gives the size of a full reply to compare with.
 */
#include "tools/zelpoll/Registers.h"

#include "tools/zelpoll/Console.h"

namespace zelpoll {

namespace {
bool IsBits(int funcCode) { return funcCode == 1 || funcCode == 2; }

const char* BitName(int funcCode) { return funcCode == 1 ? "coil" : "input"; }

std::string RegisterLine(const std::string& label, unsigned value) {
    return Format("%-12s = 0x%04X %6u", label.c_str(), value, value);
}

std::string RegLabel(int reg) { return Format("reg %d", reg); }

// Bits of data bytes, byte k of the reply's data holding bits 8k to 8k+7
// counted from the request's start, lowest bit first.
void ShowBits(const ModbusReadOut& r, const std::vector<int>& bytes, int firstByte, Shown& out) {
    // With requestStart 100, firstByte 1 and a first byte of 0x05, k is 1 and the indexes start at
    // 8, so the lines read 108 = 1, 109 = 0, 110 = 1.
    for (std::size_t j = 0; j < bytes.size(); ++j) {
        const int k = firstByte + static_cast<int>(j);
        for (int b = 0; b < 8; ++b) {
            const int index = 8 * k + b;
            // Leaves the inner loop only, but the indexes of later bytes are higher still, so they
            // print nothing either.
            if (index >= r.requestCount) break;  // padding of the last byte
            out.lines.push_back(Format("%s %d = %d", BitName(r.funcCode), r.requestStart + index,
                                       (bytes[j] >> b) & 1));
        }
    }
}

// Returns -1 for anything but a hexadecimal digit; callers test the sign.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

// Bits are rounded up to whole bytes: 10 coils need (10 + 7) / 8 = 2 bytes, 10 registers need 20.
int ReplyDataBytes(int funcCode, int count) { return IsBits(funcCode) ? (count + 7) / 8 : 2 * count; }

Shown ShowRtu(const ModbusReadOut& r, const std::uint8_t* data, std::size_t size, const char* framing) {
    Shown out;
    const int replyBytes = ReplyDataBytes(r.funcCode, r.requestCount);
    out.lines.push_back(Format("# %s function %d, register address %d, count %d: %d byte%s", framing, r.funcCode,
                               r.regAddr, r.regCount, static_cast<int>(size), size == 1 ? "" : "s"));
    if (r.regAddr != 0)
        out.notes.push_back(Format("the library takes register address %d as a byte offset into the data of the "
                                   "reply (which starts at register %d): the host gets the data from byte %d on",
                                   r.regAddr, r.requestStart, r.regAddr));
    if (size == 0) return out;
    out.empty = false;
    if (IsBits(r.funcCode)) {
        ShowBits(r, std::vector<int>(data, data + size), r.regAddr, out);
        return out;
    }
    for (std::size_t j = 0; j < size; j += 2) {
        const int k = r.regAddr + static_cast<int>(j);  // byte of the reply's data
        // An odd size leaves the last byte without a partner; it is shown alone, as data[j + 1]
        // would lie past the end.
        if (j + 1 >= size) {
            out.lines.push_back(Format("%-12s = 0x%02X   %6u", Format("data byte %d", k).c_str(), data[j], data[j]));
            break;
        }
        // High byte first: 0x12 followed by 0x34 gives 0x1234.
        const unsigned value = (static_cast<unsigned>(data[j]) << 8) | data[j + 1];
        // An even offset falls on a register boundary: start 100 and k 4 give reg 102. An odd one
        // joins the low byte of one register to the high byte of the next, so the bytes are named
        // instead.
        const std::string label = k % 2 == 0 ? RegLabel(r.requestStart + k / 2) : Format("bytes %d-%d", k, k + 1);
        out.lines.push_back(RegisterLine(label, value));
    }
    if (static_cast<int>(size) < ReplyDataBytes(r.funcCode, r.regCount))
        out.notes.push_back(Format("%d of the %d bytes asked for: the reply holds %d data bytes", static_cast<int>(size),
                                   ReplyDataBytes(r.funcCode, r.regCount), replyBytes));
    return out;
}

Shown ShowAscii(const ModbusReadOut& r, const std::string& text) {
    Shown out;
    out.lines.push_back(Format("# ASCII function %d, register address %d, count %d: \"%s\"", r.funcCode, r.regAddr,
                               r.regCount, text.c_str()));
    if (text.empty()) return out;
    out.empty = false;
    const int replyBytes = ReplyDataBytes(r.funcCode, r.requestCount);
    if (static_cast<int>(text.size()) < 2 * replyBytes)
        out.notes.push_back(Format("the library hands out one character per data byte: %d of the %d characters "
                                   "of the reply's data",
                                   static_cast<int>(text.size()), 2 * replyBytes));
    if (IsBits(r.funcCode)) {
        std::vector<int> bytes;
        // Two characters make one byte; an odd character at the end is left out.
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
            const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
            // Stops at the first bad pair, because skipping it would move all later bytes to wrong
            // bit numbers.
            if (hi < 0 || lo < 0) break;
            bytes.push_back(hi * 16 + lo);
        }
        ShowBits(r, bytes, 0, out);
        return out;
    }
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const std::string digits = text.substr(i, 4);
        const std::string label = RegLabel(r.requestStart + static_cast<int>(i / 4));
        unsigned value = 0;
        bool hex = true;
        for (char c : digits) {
            const int d = HexDigit(c);
            hex = hex && d >= 0;
            // A bad character counts as 0 just to finish the loop; the value is not printed once
            // hex is false.
            value = value * 16 + static_cast<unsigned>(d < 0 ? 0 : d);
        }
        if (!hex) {
            out.lines.push_back(Format("%-12s = \"%s\" (not hexadecimal)", label.c_str(), digits.c_str()));
        } else if (digits.size() == 4) {
            out.lines.push_back(RegisterLine(label, value));
        } else if (digits.size() == 2) {
            // The text 1234AB gives 0x1234 for the first register and, from the two characters
            // left, 0xAB as the high byte of the second.
            out.lines.push_back(Format("%-12s = 0x%02X..  (its high byte only)", label.c_str(), value));
        } else {
            out.lines.push_back(Format("%-12s = \"%s\" (part of it)", label.c_str(), digits.c_str()));
        }
    }
    return out;
}

}  // namespace zelpoll
