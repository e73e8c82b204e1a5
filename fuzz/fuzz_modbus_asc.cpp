// Modbus ASCII replies cut into random blocks, then read out: whatever the
// cuts, the codec must file what it files when the stream comes in one block,
// hold at most the start of one frame, and copy nothing past the reply's data.
//
// Input: byte 0 picks m_nCurRequest (-1 to 5), bytes 1-2 seed the cut points,
// byte 3 picks a device address to read besides the fixed ones; the rest is
// the stream, where bytes 0xF0 to 0xFE stand for whole frames and pieces of
// them and 0xFF takes the next byte as it is.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "codecs/ModbusAscParse.h"
#include "diag/Log.h"

namespace {

class QuietSink final : public zel::ILogSink {
public:
    void Write(const char*, int, const char*, const char*) override {}
};

class FixedClock final : public zel::Clock {
public:
    uint32_t Now() const override { return 4242; }
};

constexpr const char* kProfile = "modbus.ini";
// Requests wanting 4, 2, 2, 6 and 94 data bytes; a reply is filed only with
// the byte count its request wants, so that count bounds every copy.
const char kProfileText[] =
    "[request]\nrequest_count=5\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=1\n"
    "[request3]\nfunccode=1\nstartaddr=0\nregnum=10\n"
    "[request4]\nfunccode=3\nstartaddr=100\nregnum=3\n"
    "[request5]\nfunccode=3\nstartaddr=200\nregnum=47\n";

struct Request {
    int iFuncCode, iStartAddr, nByteNum;
};
const Request kRequests[] = {{3, 0, 4}, {4, 0, 2}, {1, 0, 2}, {3, 100, 6}, {3, 200, 94}};

int ByteNumFor(int iFuncCode, int iRegAddr) {
    for (int r = 4; r >= 0; --r) {
        if (kRequests[r].iFuncCode == iFuncCode && kRequests[r].iStartAddr <= iRegAddr) return kRequests[r].nByteNum;
    }
    return 0;
}

// ':' hex body, LRC, CR LF.
std::string Asc(const std::string& body) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < body.size(); i += 2) sum += static_cast<unsigned>(std::stoul(body.substr(i, 2), nullptr, 16));
    char lrc[3];
    std::snprintf(lrc, sizeof lrc, "%02X", (0x100u - (sum & 0xFFu)) & 0xFFu);
    return ":" + body + lrc + "\r\n";
}

struct Fixture {
    std::filesystem::path root;
    std::string app;
    std::string tokens[15];

    Fixture() {
        root = std::filesystem::temp_directory_path() / ("zel-fuzz-asc-" + std::to_string(std::rand()));
        std::filesystem::create_directories(root / "config");
        std::ofstream(root / "config" / kProfile, std::ios::binary) << kProfileText;
        app = root.string();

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
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void Check(bool bOk) {
    if (!bOk) std::abort();
}

constexpr size_t kGuard = 32;
constexpr char kFill = '#';
constexpr size_t kMaxCopy = 94;  // n characters of the longest frame

// Compared whole: per-byte loops here would swamp the fuzzer's tracing.
bool Untouched(const void* p, size_t n) {
    static char fill[512];
    static const bool bInit = (std::memset(fill, kFill, sizeof fill), true);
    (void)bInit;
    return n <= sizeof fill && std::memcmp(p, fill, n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static Fixture fixture;
    static QuietSink sink;
    static FixedClock clock;
    static zel::SocketHandle cutSock, wholeSock;
    static zel::ModbusAscParse cut, whole;
    if (nSize < 4) return 0;
    zel::LogSetSink(&sink);

    const int iCurRequest = static_cast<int>(pData[0] % 7) - 1;
    uint32_t dwCutState = (static_cast<uint32_t>(pData[1]) << 8 | pData[2]) * 2654435761u + 1;
    const int iExtraAddr = static_cast<int>(pData[3]) - 20;

    std::string stream;
    for (size_t i = 4; i < nSize && stream.size() < 8192; ++i) {
        if (pData[i] == 0xFF && i + 1 < nSize) {
            stream += static_cast<char>(pData[++i]);
        } else if (pData[i] >= 0xF0 && pData[i] < 0xFF) {
            stream += fixture.tokens[pData[i] - 0xF0];
        } else {
            stream += static_cast<char>(pData[i]);
        }
    }
    const auto* pStream = reinterpret_cast<const unsigned char*>(stream.data());

    for (zel::ModbusAscParse* pAsc : {&cut, &whole}) {
        pAsc->SetClock(&clock);
        pAsc->LoadProfile(fixture.app.c_str(), kProfile);
        Check(pAsc->m_nRequestCount == 5);
        pAsc->m_nCurRequest = iCurRequest;
    }
    for (zel::SocketHandle* pSock : {&cutSock, &wholeSock}) {
        std::memset(pSock->m_btPending, 0, sizeof(pSock->m_btPending));
        pSock->m_nPendingSize = 0;
    }

    for (size_t nFrom = 0; nFrom < stream.size();) {
        dwCutState ^= dwCutState << 13;
        dwCutState ^= dwCutState >> 17;
        dwCutState ^= dwCutState << 5;
        size_t nBlock = (dwCutState & 0x700) == 0 ? 1 + dwCutState % 600 : 1 + dwCutState % 12;
        if (nBlock > stream.size() - nFrom) nBlock = stream.size() - nFrom;
        cut.ParseReceived(cutSock, pStream + nFrom, static_cast<uint32_t>(nBlock));
        Check(cutSock.m_nPendingSize >= 0 && cutSock.m_nPendingSize < zel::kModbusSlotSize);
        nFrom += nBlock;
    }
    whole.ParseReceived(wholeSock, pStream, static_cast<uint32_t>(stream.size()));
    Check(wholeSock.m_nPendingSize >= 0 && wholeSock.m_nPendingSize < zel::kModbusSlotSize);

    const size_t nHeld = static_cast<size_t>(cutSock.m_nPendingSize);
    Check(wholeSock.m_nPendingSize == cutSock.m_nPendingSize);
    Check(std::memcmp(cutSock.m_btPending, wholeSock.m_btPending, nHeld) == 0);
    Check(stream.size() >= nHeld && std::memcmp(cutSock.m_btPending, pStream + stream.size() - nHeld, nHeld) == 0);
    // Whatever is held starts a frame.
    Check(nHeld == 0 || cutSock.m_btPending[0] == ':');

    const int addrs[] = {0, 1, 2, 100, 101, iExtraAddr};
    const int funcs[] = {1, 3, 4};
    const int regAddrs[] = {-1, 0, 100, 200};
    const int regCounts[] = {-1, 0, 1, 2, 46, 0x7FFFFFFF};
    for (int iAddr : addrs) {
        for (int iFunc : funcs) {
            for (int iRegAddr : regAddrs) {
                for (int iRegCount : regCounts) {
                    char cutOut[kGuard + kMaxCopy + kGuard + 64];
                    char wholeOut[sizeof cutOut];
                    std::memset(cutOut, kFill, sizeof cutOut);
                    std::memset(wholeOut, kFill, sizeof wholeOut);
                    const int iCut = cut.GetResponse(iAddr, iRegAddr, iRegCount, iFunc, cutOut + kGuard);
                    const int iWhole = whole.GetResponse(iAddr, iRegAddr, iRegCount, iFunc, wholeOut + kGuard);
                    Check(iCut == 0 || iCut == -1);
                    Check(iCut == iWhole);
                    Check(std::memcmp(cutOut, wholeOut, sizeof cutOut) == 0);
                    // min(n, 2 x count) characters
                    size_t nLimit = 0;
                    if (iCut == 0 && iRegCount > 0) {
                        const long long nWanted = 2LL * iRegCount;
                        const int nByteNum = ByteNumFor(iFunc, iRegAddr);
                        nLimit = static_cast<size_t>(nWanted < nByteNum ? nWanted : nByteNum);
                    }
                    Check(Untouched(cutOut, kGuard));
                    Check(Untouched(cutOut + kGuard + nLimit, sizeof cutOut - kGuard - nLimit));
                    if (iCut == 0) {
                        Check(iAddr >= 1 && iAddr <= zel::kModbusMaxAddr);
                        // the data are hexadecimal digits
                        const size_t nCopied = std::strspn(cutOut + kGuard, "0123456789ABCDEFabcdef");
                        Check(nCopied >= nLimit || cutOut[kGuard + nCopied] == kFill);
                    }
                }
            }
        }
    }

    if (nSize > 8) {
        char szValue[8];
        std::memcpy(szValue, pData + nSize - 8, 7);
        szValue[7] = '\0';
        unsigned char frame[17 + kGuard];
        std::memset(frame, kFill, sizeof frame);
        const int iBuilt = cut.BuildSetCommand(frame, 1, 16, 1, 6, szValue);
        Check(Untouched(frame + 17, kGuard));
        if (iBuilt == 1) {
            char* pEnd = nullptr;
            const long lValue = std::strtol(szValue, &pEnd, 10);
            Check(*pEnd == '\0' && lValue >= 0 && lValue <= 0xFFFF);
            char szExpected[8];
            std::snprintf(szExpected, sizeof szExpected, "%04lX", lValue);
            Check(std::memcmp(frame + 9, szExpected, 4) == 0);
            Check(frame[0] == ':' && frame[15] == '\r' && frame[16] == '\n');
            Check(zel::CalcLrc(reinterpret_cast<const char*>(frame), 15) == 0);  // LRC over itself sums to 0
        } else {
            Check(iBuilt == 0);
            Check(Untouched(frame, sizeof frame));
        }
    }

    zel::LogSetSink(nullptr);
    return 0;
}
