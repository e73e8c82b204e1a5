// Modbus TCP replies cut into random blocks, then read out: whatever the
// cuts, the codec must file what it files when the stream comes in one block,
// hold at most the start of one frame, file only the reply of the exchange
// awaited, and copy nothing past the reply's data. The input and the checks
// common to every framing: ModbusFuzz.h.
#include <cstddef>
#include <cstdint>

#include "ModbusFuzz.h"
#include "codecs/ModbusTcpParse.h"
#include "tools/zelsim/Wire.h"

namespace {

using zelfuzz::Bytes;

// Number, unit and PDU as zelsim frames them.
Bytes Mbap(int tid, const Bytes& frame) {
    return zelsim::wire::MbapFrame(tid, frame[0], Bytes(frame.begin() + 1, frame.end()));
}

struct TcpFraming {
    using Codec = zel::ModbusTcpParse;
    // Requests wanting 4, 2, 2, 6 and 191 data bytes (the most a slot
    // holds behind the header), and one of a function code whose byte count
    // is not matched.
    static constexpr zelfuzz::ModbusRequest kRequests[] = {
        {3, 0, 2}, {4, 0, 1}, {1, 0, 10}, {3, 100, 3}, {2, 0, 1528}, {65, 0, 2}};
    using Data = unsigned char;
    using Stream = Bytes;
    static constexpr unsigned char kFill = 0xA5;
    static constexpr size_t kMaxCopy = 191;
    static constexpr size_t kSetSize = 12;
    static constexpr int kFuncs[] = {1, 2, 3, 4, 65};
    static constexpr int kRegAddrs[] = {-1, 0, 2, 3, 100, 150, 190};
    static constexpr int kRegCounts[] = {-1, 0, 1, 2, 95, 0x7FFFFFFF};

    Bytes tokens[15];

    TcpFraming() {
        Bytes longest{0x01, 0x02, 0xBF};
        for (int i = 0; i < 191; ++i) longest.push_back(static_cast<unsigned char>(i));
        Bytes damaged = Mbap(1, {0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02});
        damaged.pop_back();
        damaged[5] = static_cast<unsigned char>(damaged[5] - 1);
        Bytes otherProtocol = Mbap(1, {0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02});
        otherProtocol[3] = 0x01;
        const Bytes list[15] = {
            Mbap(1, {0x01, 0x03, 0x04, 0x00, 0x0A, 0x01, 0x02}),
            Mbap(2, {0x01, 0x03, 0x04, 0x00, 0x0B, 0x01, 0x03}),
            Mbap(1, {0x14, 0x03, 0x04, 0x00, 0x0C, 0x01, 0x04}),
            Mbap(1, {0x64, 0x04, 0x02, 0x00, 0x07}),
            Mbap(1, {0x01, 0x83, 0x02}),
            Mbap(1, {0x01, 0x06, 0x00, 0x10, 0x00, 0x19}),
            Mbap(1, {0x01, 0x01, 0x02, 0xFF, 0x03}),
            Mbap(1, {0x01, 0x03, 0x00}),
            damaged,
            otherProtocol,
            Mbap(1, {0x03, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03}),
            {0x00, 0x01, 0x00, 0x00, 0x00},
            Mbap(1, longest),
            Mbap(1, {0x01, 0x41, 0x04, 0x00, 0x01, 0x00, 0x02}),
            Mbap(0x0101, {0x01, 0x04, 0x04, 0x00, 0x0A, 0x01, 0x02}),
        };
        for (int i = 0; i < 15; ++i) tokens[i] = list[i];
    }
    static bool HeldOk(const zel::SocketHandle&) { return true; }

    // Exchange 1 awaited, or (odd bytes) any, as before the first connect.
    void AwaitMore(Codec& codec, uint8_t b) const {
        codec.m_iCurExchange = (b & 1) ? Codec::kAnyExchange : 1;
    }

    // As RTU.
    static size_t Limit(int iFunc, int iRegAddr, int iRegCount) {
        return zelfuzz::ByteOffsetLimit(kRequests, kMaxCopy, iFunc, iRegAddr, iRegCount);
    }

    static bool CopiedOk(const Data*, size_t) { return true; }

    // Function code 6 to unit 1, register 16, under whatever number.
    static bool SetOk(const unsigned char* frame, long lValue) {
        const Bytes want = Mbap((frame[0] << 8) | frame[1], {0x01, 0x06, 0x00, 0x10, static_cast<unsigned char>(lValue >> 8),
                                                           static_cast<unsigned char>(lValue)});
        return std::memcmp(frame, want.data(), kSetSize) == 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const TcpFraming framing;
    return zelfuzz::RunModbusInput(framing, pData, nSize);
}
