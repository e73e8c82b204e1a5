// Frame arithmetic of the four families, and where a frame ends in a stream
// of bytes from a client.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/Dialects.h"
#include "codecs/Text.h"
#include "tools/zelsim/Description.h"

namespace zelsim::wire {

// The MBAP header: transaction id, protocol, length; the unit id follows.
constexpr std::size_t kMbapHead = zel::kMbapHeadLen;

uint16_t Crc16Modbus(const uint8_t* data, std::size_t size);
// Two's complement of the byte sum.
uint8_t Lrc(const uint8_t* data, std::size_t size);
// Two's complement (mod 65536) of the sum of the characters.
uint16_t YdtChecksum(const char* text, std::size_t size);
// The LENGTH field: check digit, then LENID in three hex digits.
std::string YdtLength(int lenid);

// Upper-case digits of the low 8 and 16 bits.
std::string Hex2(int value);
std::string Hex4(int value);
// The two digits at text as a byte; -1 unless both are hex digits.
inline int HexPair(const char* text) { return zel::HexByte(text[0], text[1]); }

// '~' VER ADR CID1 RTN LENGTH INFO CHKSUM CR
std::string YdtFrame(int ver, int address, int cid1, int cid2OrRtn, const std::string& info);
// address, pdu..., CRC low, CRC high
std::vector<uint8_t> RtuFrame(int address, const std::vector<uint8_t>& pdu);
// ':' hex(address, pdu..., LRC) CR LF
std::string AsciiFrame(int address, const std::vector<uint8_t>& pdu);
// transaction, protocol 0, length, unit, pdu...
std::vector<uint8_t> MbapFrame(int transaction, int unit, const std::vector<uint8_t>& pdu);

struct Cut {
    enum Kind { NeedMore, Frame, Skip } kind = NeedMore;
    Protocol protocol = Protocol::ModbusRtu;
    std::size_t length = 0;  // bytes of the frame, or bytes to skip
};
// The first frame at the start of data. Text frames are told by their start
// character followed by a hex digit; everything else is Modbus RTU, whose
// request lengths follow from the function code.
Cut NextFrame(const uint8_t* data, std::size_t size);
// The first MBAP frame at the start of data, by its length field; a header
// whose protocol is not 0 or whose length cannot be is skipped a byte at a
// time.
Cut NextMbapFrame(const uint8_t* data, std::size_t size);

// Damages the frame's own check so that a receiver must refuse it.
void Corrupt(Protocol protocol, std::vector<uint8_t>& frame);

}  // namespace zelsim::wire
