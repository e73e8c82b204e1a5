/*
 * Splits a client's byte stream into frames and builds frames with their checks. The two Next
 * functions look at the front of the buffer and answer with a Cut: a frame of that length, bytes
 * to drop, or a wish for more. They keep no state, so the caller holds the unused bytes and asks
 * again from the new front. The builders append what the check functions here compute, and Corrupt
 * spoils a finished frame according to its family's layout.
 */
#include "tools/zelsim/Wire.h"

#include <algorithm>

namespace zelsim::wire {

namespace {

using zel::HexDigitChar;
using zel::IsHexDigit;

// Eighteen characters stand around INFO: '~', eight for VER to CID2, four each for LENGTH and
// CHKSUM, and CR. INFO adds up to 4095, the most that three hex digits can count.
constexpr std::size_t kYdtMax = 18 + 4095;
constexpr std::size_t kAsciiMax = 1 + 2 * 260 + 2;
constexpr std::size_t kDioMax = 64;
constexpr std::size_t kRtuMax = 256;

bool IsTextStart(uint8_t b) { return b == '~' || b == ':' || b == '@' || b == '#'; }

// Whatever is not '~' or ':' comes out as Dio, so ask IsTextStart first.
Protocol TextProtocol(uint8_t b) {
    if (b == '~') return Protocol::Ydt;
    if (b == ':') return Protocol::ModbusAscii;
    return Protocol::Dio;
}

bool StartsSameFamily(Protocol p, uint8_t b) {
    switch (p) {
        case Protocol::Ydt: return b == '~';
        case Protocol::ModbusAscii: return b == ':';
        case Protocol::Dio: return b == '@' || b == '#';
        default: return false;
    }
}

// Scans from the second byte on each call. A frame is complete at CR, or at CR LF for Modbus
// ASCII.
Cut TextCut(Protocol p, const uint8_t* data, std::size_t size) {
    const std::size_t max = p == Protocol::Ydt ? kYdtMax : p == Protocol::ModbusAscii ? kAsciiMax : kDioMax;
    for (std::size_t i = 1; i < size; ++i) {
        // A new start character means the earlier frame was cut short.
        if (StartsSameFamily(p, data[i]) && i + 1 < size && IsHexDigit(data[i + 1]))
            return {Cut::Skip, p, i};
        if (p == Protocol::ModbusAscii) {
            if (data[i] == '\n' && data[i - 1] == '\r') return {Cut::Frame, p, i + 1};
        } else if (data[i] == '\r') {
            return {Cut::Frame, p, i + 1};
        }
        // Tested after the terminator, so a frame of exactly max bytes still passes. Otherwise
        // just the start character is dropped and the rest is judged afresh.
        if (i + 1 >= max) return {Cut::Skip, p, 1};
    }
    return {Cut::NeedMore, p, 0};
}

Cut RtuCut(const uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    const uint8_t fc = data[1];
    // Address, function, two 16-bit fields and the CRC: 1 + 1 + 4 + 2 = 8 bytes. The CRC itself is
    // not compared here.
    if (fc >= 1 && fc <= 6) return size >= 8 ? Cut{Cut::Frame, Protocol::ModbusRtu, 8} : Cut{};
    if (fc == 0x0F || fc == 0x10) {
        if (size < 7) return {};
        // Seven bytes up to and including the byte count, then the data, then two for the CRC.
        // Writing two registers has data[6] = 4 and so takes 13 bytes.
        const std::size_t need = 9u + data[6];
        return size >= need ? Cut{Cut::Frame, Protocol::ModbusRtu, need} : Cut{};
    }
    // Unknown function: its length is unknown too. Take the shortest run
    // that carries a good CRC, else all that is there.
    if (size < 4) return {};
    const std::size_t limit = size < kRtuMax ? size : kRtuMax;
    for (std::size_t n = 4; n <= limit; ++n) {
        const uint16_t crc = Crc16Modbus(data, n - 2);
        if (data[n - 2] == (crc & 0xFF) && data[n - 1] == (crc >> 8)) return {Cut::Frame, Protocol::ModbusRtu, n};
    }
    return {Cut::Frame, Protocol::ModbusRtu, limit};
}
}  // namespace

uint16_t Crc16Modbus(const uint8_t* data, std::size_t size) {
    uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        // Bits are taken low end first, which is why the polynomial 0x8005 appears mirrored as
        // 0xA001.
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

uint8_t Lrc(const uint8_t* data, std::size_t size) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i) sum += data[i];
    // Unsigned negation wraps and the cast keeps the low byte: 01 03 00 00 00 0A sums to 0x0E and
    // gives 0xF2.
    return static_cast<uint8_t>(-sum);
}

uint16_t YdtChecksum(const char* text, std::size_t size) {
    unsigned sum = 0;
    // The cast keeps characters above 0x7F from counting as negative where char is signed.
    for (std::size_t i = 0; i < size; ++i) sum += static_cast<uint8_t>(text[i]);
    return static_cast<uint16_t>(-sum);
}

std::string YdtLength(int lenid) {
    const int d1 = (lenid >> 8) & 0xF, d2 = (lenid >> 4) & 0xF, d3 = lenid & 0xF;
    // The four digits must add up to a multiple of 16. For 18 = 0x012 the sum is 3, the check 13
    // and the field "D012". The outer % 16 turns a 16 into 0.
    const int check = (16 - (d1 + d2 + d3) % 16) % 16;
    std::string out(1, HexDigitChar(check));
    out += HexDigitChar(d1);
    out += HexDigitChar(d2);
    out += HexDigitChar(d3);
    return out;
}

std::string Hex2(int value) {
    char digits[2];
    zel::PutHexByte(digits, static_cast<unsigned>(value));
    return std::string(digits, 2);
}

std::string Hex4(int value) { return Hex2((value >> 8) & 0xFF) + Hex2(value & 0xFF); }

std::string YdtFrame(int ver, int address, int cid1, int cid2OrRtn, const std::string& info) {
    // LENID counts the characters of INFO in twelve bits, so info must not be longer than 4095.
    std::string body = Hex2(ver) + Hex2(address) + Hex2(cid1) + Hex2(cid2OrRtn) +
                       YdtLength(static_cast<int>(info.size() & 0xFFF)) + info;
    return "~" + body + Hex4(YdtChecksum(body.data(), body.size())) + "\r";
}

std::vector<uint8_t> RtuFrame(int address, const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(address));
    out.insert(out.end(), pdu.begin(), pdu.end());
    const uint16_t crc = Crc16Modbus(out.data(), out.size());
    // Low byte first, the order RtuCut compares in: 01 03 00 00 00 0A is followed by C5 CD.
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
    return out;
}

std::string AsciiFrame(int address, const std::vector<uint8_t>& pdu) {
    std::vector<uint8_t> bytes;
    bytes.push_back(static_cast<uint8_t>(address));
    bytes.insert(bytes.end(), pdu.begin(), pdu.end());
    std::string out = ":";
    for (uint8_t b : bytes) out += Hex2(b);
    // The LRC covers the binary bytes, not the hex characters that carry them.
    out += Hex2(Lrc(bytes.data(), bytes.size()));
    out += "\r\n";
    return out;
}

std::vector<uint8_t> MbapFrame(int transaction, int unit, const std::vector<uint8_t>& pdu) {
    const std::size_t length = pdu.size() + 1;
    // Sized at once: gcc 12 at -O3 reads an insert after a vector built
    // from a list as a write out of bounds, and warnings are errors.
    std::vector<uint8_t> out(kMbapHead + 1 + pdu.size());
    // Bytes 2 and 3 keep the zeros the vector was made with; they are the protocol identifier.
    out[0] = static_cast<uint8_t>(transaction >> 8);
    out[1] = static_cast<uint8_t>(transaction);
    out[4] = static_cast<uint8_t>(length >> 8);
    out[5] = static_cast<uint8_t>(length);
    out[kMbapHead] = static_cast<uint8_t>(unit);
    std::copy(pdu.begin(), pdu.end(), out.begin() + kMbapHead + 1);
    return out;
}

Cut NextMbapFrame(const uint8_t* data, std::size_t size) {
    constexpr std::size_t kMaxLength = 254;  // unit and the longest PDU
    // Four bytes are enough for this test, so a stream out of step is dropped without waiting for
    // a whole header.
    if (size >= 4 && (data[2] != 0 || data[3] != 0)) return {Cut::Skip, Protocol::ModbusTcp, 1};
    if (size < kMbapHead) return {Cut::NeedMore, Protocol::ModbusTcp, 0};
    const std::size_t length = std::size_t{data[4]} << 8 | data[5];
    // The shortest length is 2: the unit and a function code.
    if (length < 2 || length > kMaxLength) return {Cut::Skip, Protocol::ModbusTcp, 1};
    if (size < kMbapHead + length) return {Cut::NeedMore, Protocol::ModbusTcp, 0};
    return {Cut::Frame, Protocol::ModbusTcp, kMbapHead + length};
}

Cut NextFrame(const uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    if (IsTextStart(data[0])) {
        if (size < 2) return {};
        // An RTU address can equal a start character, 0x23 being '#'. The common function codes
        // are far below '0' (0x30), so the second byte settles it.
        if (IsHexDigit(data[1])) return TextCut(TextProtocol(data[0]), data, size);
    }
    return RtuCut(data, size);
}

void Corrupt(Protocol protocol, std::vector<uint8_t>& frame) {
    // The result is another valid digit, so the check fails by its value and not by its form.
    auto flipDigit = [](uint8_t& c) { c = c == '0' ? '1' : '0'; };
    switch (protocol) {
        case Protocol::Ydt:  // last CHKSUM digit, before the CR
            if (frame.size() >= 2) flipDigit(frame[frame.size() - 2]);
            break;
        case Protocol::ModbusAscii:  // last LRC digit, before CR LF
            if (frame.size() >= 3) flipDigit(frame[frame.size() - 3]);
            break;
        case Protocol::ModbusRtu:  // CRC low byte
            if (frame.size() >= 2) frame[frame.size() - 2] ^= 0xFF;
            break;
        case Protocol::Dio:  // DCON frames carry no check here
            break;
        case Protocol::ModbusTcp:  // no check of its own: the last byte goes, the length follows
            // The unit identifier stays in place. A frame of 12 bytes becomes 11 with length 5, so
            // it can still be cut from the stream.
            if (frame.size() > kMbapHead + 1) {
                frame.pop_back();
                const std::size_t length = frame.size() - kMbapHead;
                frame[4] = static_cast<uint8_t>(length >> 8);
                frame[5] = static_cast<uint8_t>(length);
            }
            break;
    }
}

}  // namespace zelsim::wire
