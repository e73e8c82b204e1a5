// Modbus ASCII replies cut into random blocks, then read out: whatever the
// cuts, the codec must file what it files when the stream comes in one block,
// hold at most the start of one frame, and copy nothing past the reply's data.
// The input and the checks common to both framings: ModbusFuzz.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ModbusFuzz.h"
#include "codecs/ModbusAscParse.h"
#include "tools/zelsim/Description.h"
#include "tools/zelsim/Wire.h"

namespace {

// ':', the hex body (address and PDU), the LRC as zelsim computes it, CR LF.
std::string Asc(const std::string& body) {
    std::vector<uint8_t> bytes;
    zelfuzz::Check(zelsim::ParseHexBytes(body, bytes) && !bytes.empty());
    return zelsim::wire::AsciiFrame(bytes[0], std::vector<uint8_t>(bytes.begin() + 1, bytes.end()));
}

struct AscFraming {
    using Codec = zel::ModbusAscParse;
    // Requests wanting 4, 2, 2, 6 and 94 data bytes, and one of a function
    // code whose byte count is not matched; a reply is filed only with the
    // byte count its request wants, so that count bounds every copy.
    static constexpr zelfuzz::ModbusRequest kRequests[] = {
        {3, 0, 2}, {4, 0, 1}, {1, 0, 10}, {3, 100, 3}, {3, 200, 47}, {65, 0, 2}};
    using Data = char;
    using Stream = std::string;
    static constexpr char kFill = '#';
    static constexpr size_t kMaxCopy = 94;  // n characters of the longest frame
    static constexpr size_t kSetSize = 17;
    static constexpr int kFuncs[] = {1, 3, 4, 65};
    static constexpr int kRegAddrs[] = {-1, 0, 100, 200};
    static constexpr int kRegCounts[] = {-1, 0, 1, 2, 46, 0x7FFFFFFF};

    std::string tokens[15];

    AscFraming() {
        std::string longest = "01035E";
        for (int i = 0; i < 94; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", i);
            longest += hex;
        }
        const std::string list[15] = {
            ":010304000A0102EB\r\n",
            Asc("020304000B0103"),
            Asc("140304000C0104"),
            Asc("6404020007"),
            Asc("650304000A0102"),
            ":0183027A\r\n",
            ":010600100019D0\r\n",
            Asc("010102FF03"),
            ":010300FC\r\n",
            ":010304",
            Asc("030306000100020003"),
            ":010304000a0102eb\r\n",
            Asc(longest),
            Asc("000304000A0102"),
            "\r\n",
        };
        for (int i = 0; i < 15; ++i) tokens[i] = list[i];
    }
    // Whatever is held starts a frame.
    static bool HeldOk(const zel::SocketHandle& sock) { return sock.m_nPendingSize == 0 || sock.m_btPending[0] == ':'; }

    // min(n, 2 x count) characters
    static size_t Limit(int iFunc, int iRegAddr, int iRegCount) {
        if (iRegCount <= 0) return 0;
        const long long nWanted = 2LL * iRegCount;
        const int nByteNum = zelfuzz::ByteNumFor(kRequests, iFunc, iRegAddr, kMaxCopy);
        return static_cast<size_t>(nWanted < nByteNum ? nWanted : nByteNum);
    }

    // The data are hexadecimal digits.
    static bool CopiedOk(const Data* pOut, size_t nLimit) {
        const size_t nCopied = std::strspn(pOut, "0123456789ABCDEFabcdef");
        return nCopied >= nLimit || pOut[nCopied] == kFill;
    }

    // Function code 6 to address 1, register 16.
    static bool SetOk(const unsigned char* frame, long lValue) {
        char szBody[16];
        std::snprintf(szBody, sizeof szBody, "01060010%04lX", lValue);
        return std::memcmp(frame, Asc(szBody).data(), kSetSize) == 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const AscFraming framing;
    return zelfuzz::RunModbusInput(framing, pData, nSize);
}
