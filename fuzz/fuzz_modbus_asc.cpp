// Modbus ASCII replies cut into random blocks, then read out: whatever the
// cuts, the codec must file what it files when the stream comes in one block,
// hold at most the start of one frame, and copy nothing past the reply's data.
// The input and the checks common to both framings: ModbusFuzz.h.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "ModbusFuzz.h"
#include "codecs/ModbusAscParse.h"

namespace {

// Requests wanting 4, 2, 2, 6 and 94 data bytes; a reply is filed only with
// the byte count its request wants, so that count bounds every copy.
const char kProfileText[] =
    "[request]\nrequest_count=5\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=1\n"
    "[request3]\nfunccode=1\nstartaddr=0\nregnum=10\n"
    "[request4]\nfunccode=3\nstartaddr=100\nregnum=3\n"
    "[request5]\nfunccode=3\nstartaddr=200\nregnum=47\n";
const zelfuzz::ModbusRequest kRequests[] = {{3, 0, 4}, {4, 0, 2}, {1, 0, 2}, {3, 100, 6}, {3, 200, 94}};

// ':' hex body, LRC, CR LF.
std::string Asc(const std::string& body) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < body.size(); i += 2) sum += static_cast<unsigned>(std::stoul(body.substr(i, 2), nullptr, 16));
    char lrc[3];
    std::snprintf(lrc, sizeof lrc, "%02X", (0x100u - (sum & 0xFFu)) & 0xFFu);
    return ":" + body + lrc + "\r\n";
}

struct AscFraming {
    using Codec = zel::ModbusAscParse;
    using Data = char;
    using Stream = std::string;
    static constexpr char kFill = '#';
    static constexpr size_t kMaxCopy = 94;  // n characters of the longest frame
    static constexpr size_t kSetSize = 17;
    static constexpr int kFuncs[] = {1, 3, 4};
    static constexpr int kRegAddrs[] = {-1, 0, 100, 200};
    static constexpr int kRegCounts[] = {-1, 0, 1, 2, 46, 0x7FFFFFFF};

    zelfuzz::AppFolder folder{"zel-fuzz-asc", zelfuzz::kModbusProfile, kProfileText};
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
    const char* App() const { return folder.App(); }

    // Whatever is held starts a frame.
    static bool HeldOk(const zel::SocketHandle& sock) { return sock.m_nPendingSize == 0 || sock.m_btPending[0] == ':'; }

    // min(n, 2 x count) characters
    static size_t Limit(int iFunc, int iRegAddr, int iRegCount) {
        if (iRegCount <= 0) return 0;
        const long long nWanted = 2LL * iRegCount;
        const int nByteNum = zelfuzz::ByteNumFor(kRequests, iFunc, iRegAddr);
        return static_cast<size_t>(nWanted < nByteNum ? nWanted : nByteNum);
    }

    // The data are hexadecimal digits.
    static bool CopiedOk(const Data* pOut, size_t nLimit) {
        const size_t nCopied = std::strspn(pOut, "0123456789ABCDEFabcdef");
        return nCopied >= nLimit || pOut[nCopied] == kFill;
    }

    static bool SetOk(const unsigned char* frame, long lValue) {
        char szExpected[8];
        std::snprintf(szExpected, sizeof szExpected, "%04lX", lValue);
        return std::memcmp(frame + 9, szExpected, 4) == 0 && frame[0] == ':' && frame[15] == '\r' &&
               frame[16] == '\n' &&
               zel::CalcLrc(reinterpret_cast<const char*>(frame), 15) == 0;  // LRC over itself sums to 0
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const AscFraming framing;
    return zelfuzz::RunModbusInput(framing, pData, nSize);
}
