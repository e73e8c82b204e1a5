// Modbus RTU replies cut into random blocks, then read out: whatever the
// cuts, the codec must file what it files when the stream comes in one block,
// hold at most the start of one frame, and copy nothing past the reply's data.
//
// Input: byte 0 picks m_nCurRequest (-1 to 5), bytes 1-2 seed the cut points,
// byte 3 picks a device address to read besides the fixed ones; the rest is
// the stream, where bytes 0xF0 to 0xFE stand for whole frames and pieces of
// them and 0xFF takes the next byte as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/ModbusRtuParse.h"
#include "diag/Log.h"

namespace {

using Bytes = std::vector<unsigned char>;

class QuietSink final : public zel::ILogSink {
public:
    void Write(const char*, int, const char*, const char*) override {}
};

class FixedClock final : public zel::Clock {
public:
    uint32_t Now() const override { return 4242; }
};

constexpr const char* kProfile = "modbus.ini";
// Requests wanting 4, 2, 2, 6 and 195 data bytes; a reply is filed only with
// the byte count its request wants, so that count bounds every copy.
const char kProfileText[] =
    "[request]\nrequest_count=5\n"
    "[request1]\nfunccode=3\nstartaddr=0\nregnum=2\n"
    "[request2]\nfunccode=4\nstartaddr=0\nregnum=1\n"
    "[request3]\nfunccode=1\nstartaddr=0\nregnum=10\n"
    "[request4]\nfunccode=3\nstartaddr=100\nregnum=3\n"
    "[request5]\nfunccode=2\nstartaddr=0\nregnum=1560\n";

struct Request {
    int iFuncCode, iStartAddr, nByteNum;
};
const Request kRequests[] = {{3, 0, 4}, {4, 0, 2}, {1, 0, 2}, {3, 100, 6}, {2, 0, 195}};

// Data bytes of the request that a read with these arguments selects.
int ByteNumFor(int iFuncCode, int iRegAddr) {
    for (int r = 4; r >= 0; --r) {
        if (kRequests[r].iFuncCode == iFuncCode && kRequests[r].iStartAddr <= iRegAddr) return kRequests[r].nByteNum;
    }
    return 0;
}

Bytes WithCrc(Bytes frame) {
    const uint16_t wCrc = zel::CalcCrc16(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<unsigned char>(wCrc & 0xFF));
    frame.push_back(static_cast<unsigned char>(wCrc >> 8));
    return frame;
}

struct Fixture {
    std::filesystem::path root;
    std::string app;
    Bytes tokens[15];

    Fixture() {
        root = std::filesystem::temp_directory_path() / ("zel-fuzz-rtu-" + std::to_string(std::rand()));
        std::filesystem::create_directories(root / "config");
        std::ofstream(root / "config" / kProfile, std::ios::binary) << kProfileText;
        app = root.string();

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
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

void Check(bool bOk) {
    if (!bOk) std::abort();
}

constexpr size_t kGuard = 32;
constexpr unsigned char kFill = 0xA5;
constexpr size_t kMaxCopy = 195;  // data bytes of the longest frame

// Compared whole: per-byte loops here would swamp the fuzzer's tracing.
bool Untouched(const unsigned char* p, size_t n) {
    static unsigned char fill[512];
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
    static zel::ModbusRtuParse cut, whole;
    if (nSize < 4) return 0;
    zel::LogSetSink(&sink);

    const int iCurRequest = static_cast<int>(pData[0] % 7) - 1;
    uint32_t dwCutState = (static_cast<uint32_t>(pData[1]) << 8 | pData[2]) * 2654435761u + 1;
    const int iExtraAddr = static_cast<int>(pData[3]) - 20;

    Bytes stream;
    for (size_t i = 4; i < nSize && stream.size() < 8192; ++i) {
        if (pData[i] == 0xFF && i + 1 < nSize) {
            stream.push_back(pData[++i]);
        } else if (pData[i] >= 0xF0 && pData[i] < 0xFF) {
            const Bytes& token = fixture.tokens[pData[i] - 0xF0];
            stream.insert(stream.end(), token.begin(), token.end());
        } else {
            stream.push_back(pData[i]);
        }
    }

    for (zel::ModbusRtuParse* pRtu : {&cut, &whole}) {
        pRtu->SetClock(&clock);
        pRtu->LoadProfile(fixture.app.c_str(), kProfile);
        Check(pRtu->m_nRequestCount == 5);
        pRtu->m_nCurRequest = iCurRequest;
    }
    for (zel::SocketHandle* pSock : {&cutSock, &wholeSock}) {
        std::memset(pSock->m_btPending, 0, sizeof(pSock->m_btPending));
        pSock->m_nPendingSize = 0;
    }

    for (size_t nFrom = 0; nFrom < stream.size();) {
        dwCutState ^= dwCutState << 13;
        dwCutState ^= dwCutState >> 17;
        dwCutState ^= dwCutState << 5;
        // mostly short blocks, now and then one that spans many frames
        size_t nBlock = (dwCutState & 0x700) == 0 ? 1 + dwCutState % 600 : 1 + dwCutState % 12;
        if (nBlock > stream.size() - nFrom) nBlock = stream.size() - nFrom;
        cut.ParseReceived(cutSock, stream.data() + nFrom, static_cast<uint32_t>(nBlock));
        Check(cutSock.m_nPendingSize >= 0 && cutSock.m_nPendingSize < zel::kModbusSlotSize);
        nFrom += nBlock;
    }
    whole.ParseReceived(wholeSock, stream.data(), static_cast<uint32_t>(stream.size()));
    Check(wholeSock.m_nPendingSize >= 0 && wholeSock.m_nPendingSize < zel::kModbusSlotSize);

    const size_t nHeld = static_cast<size_t>(cutSock.m_nPendingSize);
    Check(wholeSock.m_nPendingSize == cutSock.m_nPendingSize);
    Check(std::memcmp(cutSock.m_btPending, wholeSock.m_btPending, nHeld) == 0);
    // What is held is the stream's own tail.
    Check(stream.size() >= nHeld);
    Check(nHeld == 0 || std::memcmp(cutSock.m_btPending, stream.data() + stream.size() - nHeld, nHeld) == 0);

    const int addrs[] = {0, 1, 2, 100, 101, iExtraAddr};
    const int funcs[] = {1, 2, 3, 4};
    const int regAddrs[] = {-1, 0, 2, 3, 100, 150, 194};
    const int regCounts[] = {-1, 0, 1, 2, 97, 0x7FFFFFFF};
    for (int iAddr : addrs) {
        for (int iFunc : funcs) {
            for (int iRegAddr : regAddrs) {
                for (int iRegCount : regCounts) {
                    unsigned char cutOut[kGuard + kMaxCopy + kGuard + 64];
                    unsigned char wholeOut[sizeof cutOut];
                    std::memset(cutOut, kFill, sizeof cutOut);
                    std::memset(wholeOut, kFill, sizeof wholeOut);
                    const int iCut = cut.GetResponse(iAddr, iRegAddr, iRegCount, iFunc, cutOut + kGuard);
                    const int iWhole = whole.GetResponse(iAddr, iRegAddr, iRegCount, iFunc, wholeOut + kGuard);
                    Check(iCut == 0 || iCut == -1);
                    Check(iCut == iWhole);
                    Check(std::memcmp(cutOut, wholeOut, sizeof cutOut) == 0);
                    // from the register address as a byte offset to the end of the
                    // data, two bytes per register at most
                    size_t nLimit = 0;
                    const int nByteNum = ByteNumFor(iFunc, iRegAddr);
                    if (iCut == 0 && iRegCount > 0 && iRegAddr >= 0 && iRegAddr < nByteNum) {
                        const long long nWanted = 2LL * iRegCount;
                        nLimit = static_cast<size_t>(nWanted < nByteNum - iRegAddr ? nWanted : nByteNum - iRegAddr);
                    }
                    Check(Untouched(cutOut, kGuard));
                    Check(Untouched(cutOut + kGuard + nLimit, sizeof cutOut - kGuard - nLimit));
                    if (iCut == 0) Check(iAddr >= 1 && iAddr <= zel::kModbusMaxAddr);
                }
            }
        }
    }

    // A set frame carries the whole value text or is not built at all.
    if (nSize > 8) {
        char szValue[8];
        std::memcpy(szValue, pData + nSize - 8, 7);
        szValue[7] = '\0';
        unsigned char frame[8 + kGuard];
        std::memset(frame, kFill, sizeof frame);
        const int iBuilt = cut.BuildSetCommand(frame, 1, 16, 1, 6, szValue);
        Check(Untouched(frame + 8, kGuard));
        if (iBuilt == 1) {
            char* pEnd = nullptr;
            const long lValue = std::strtol(szValue, &pEnd, 10);
            Check(*pEnd == '\0' && lValue >= 0 && lValue <= 0xFFFF);
            Check(frame[4] == ((lValue >> 8) & 0xFF) && frame[5] == (lValue & 0xFF));
            const uint16_t wCrc = zel::CalcCrc16(frame, 6);
            Check(frame[6] == (wCrc & 0xFF) && frame[7] == (wCrc >> 8));
        } else {
            Check(iBuilt == 0);
            Check(Untouched(frame, sizeof frame));
        }
    }

    zel::LogSetSink(nullptr);
    return 0;
}
