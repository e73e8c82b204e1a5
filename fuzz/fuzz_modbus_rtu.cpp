// Modbus RTU replies cut into random blocks, then read out: whatever the
// cuts, the codec must file what it files when the stream comes in one block,
// hold at most the start of one frame, and copy nothing past the reply's data.
// The input and the checks common to both framings: ModbusFuzz.h.
#include <cstddef>
#include <cstdint>

#include "ModbusFuzz.h"
#include "codecs/ModbusRtuParse.h"
#include "tools/zelsim/Wire.h"

namespace {

using zelfuzz::Bytes;

// Address and PDU, then the CRC as zelsim computes it.
Bytes WithCrc(const Bytes& frame) {
    return zelsim::wire::RtuFrame(frame[0], Bytes(frame.begin() + 1, frame.end()));
}

struct RtuFraming {
    using Codec = zel::ModbusRtuParse;
    // Requests wanting 4, 2, 2, 6 and 195 data bytes, and one of a function
    // code whose byte count is not matched; a reply is filed only with the
    // byte count its request wants, so that count bounds every copy.
    static constexpr zelfuzz::ModbusRequest kRequests[] = {
        {3, 0, 2}, {4, 0, 1}, {1, 0, 10}, {3, 100, 3}, {2, 0, 1560}, {65, 0, 2}};
    using Data = unsigned char;
    using Stream = Bytes;
    static constexpr unsigned char kFill = 0xA5;
    static constexpr size_t kMaxCopy = 195;  // data bytes of the longest frame
    static constexpr size_t kSetSize = 8;
    static constexpr int kFuncs[] = {1, 2, 3, 4, 65};
    static constexpr int kRegAddrs[] = {-1, 0, 2, 3, 100, 150, 194};
    static constexpr int kRegCounts[] = {-1, 0, 1, 2, 97, 0x7FFFFFFF};

    Bytes tokens[15];

    RtuFraming() {
        Bytes longest{0x01, 0x02, 0xC3};
        for (int i = 0; i < 195; ++i) longest.push_back(static_cast<unsigned char>(i));
        const Bytes list[15] = {
            WithCrc({0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02}),
            WithCrc({0x02, 0x03, 0x04, 0x00, 0x0B, 0x01, 0x03}),
            WithCrc({0x14, 0x03, 0x04, 0x00, 0x0C, 0x01, 0x04}),
            WithCrc({0x64, 0x04, 0x02, 0x00, 0x07}),
            WithCrc({0x65, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02}),
            WithCrc({0x01, 0x83, 0x02}),
            WithCrc({0x01, 0x06, 0x00, 0x10, 0x00, 0x19}),
            WithCrc({0x01, 0x01, 0x02, 0xFF, 0x03}),
            WithCrc({0x01, 0x03, 0x00}),
            {0x01, 0x03, 0x04},
            WithCrc({0x03, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}),
            {0x07, 0x03, 0x40},
            WithCrc(longest),
            WithCrc({0x01, 0x17, 0x04, 0x00, 0x01, 0x00, 0x02}),
            WithCrc({0x01, 0x04, 0x04, 0x00, 0x0A, 0x01, 0x02}),
        };
        for (int i = 0; i < 15; ++i) tokens[i] = list[i];
    }
    static bool HeldOk(const zel::SocketHandle&) { return true; }

    // From the register address as a byte offset to the end of the data, two
    // bytes per register at most.
    static size_t Limit(int iFunc, int iRegAddr, int iRegCount) {
        return zelfuzz::ByteOffsetLimit(kRequests, kMaxCopy, iFunc, iRegAddr, iRegCount);
    }

    static bool CopiedOk(const Data*, size_t) { return true; }

    // Function code 6 to address 1, register 16.
    static bool SetOk(const unsigned char* frame, long lValue) {
        const Bytes want = WithCrc({0x01, 0x06, 0x00, 0x10, static_cast<unsigned char>(lValue >> 8),
                                    static_cast<unsigned char>(lValue)});
        return std::memcmp(frame, want.data(), kSetSize) == 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const RtuFraming framing;
    return zelfuzz::RunModbusInput(framing, pData, nSize);
}
