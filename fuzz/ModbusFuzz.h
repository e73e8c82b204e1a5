// One input of a Modbus fuzzer, for either framing: replies cut into random
// blocks, then read out. Whatever the cuts, the codec must file what it
// files when the stream comes in one block, hold at most the start of one
// frame, file only under the request awaited, and copy nothing past the
// reply's data; a set frame carries the whole value text or is not built at
// all.
//
// Input: byte 0 picks m_nCurRequest (-1 to 6), bytes 1-2 seed the cut points,
// byte 3 picks a device address to read besides the fixed ones; the rest is
// the stream (at most 2048 bytes, ten of the longest frames), where bytes
// 0xF0 to 0xFE stand for whole frames and pieces of them and 0xFF takes the
// next byte as it is. The last 8 bytes give the set value too: 7 characters,
// or with a last byte of 0xF0 or more one of the edge values.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "FuzzHarness.h"
#include "codecs/ModbusAscParse.h"
#include "codecs/ModbusFrame.h"
#include "codecs/ModbusRtuParse.h"
#include "codecs/ModbusTcpParse.h"

namespace zel {

// The store of a loaded codec, for emptying what one input filed.
class ModbusRtuParseTestAccess {
public:
    static ModbusStore& Store(ModbusRtuParse& codec) { return codec.m_store; }
};
class ModbusAscParseTestAccess {
public:
    static ModbusStore& Store(ModbusAscParse& codec) { return codec.m_store; }
};
class ModbusTcpParseTestAccess {
public:
    static ModbusStore& Store(ModbusTcpParse& codec) { return codec.m_store; }
};

}  // namespace zel

namespace zelfuzz {

// A request of the profile.
struct ModbusRequest {
    int iFuncCode, iStartAddr, iRegNum;

    // The data bytes its reply carries; -1: any count (a function code whose
    // byte count the codec does not match).
    constexpr int ByteNum() const {
        if (iFuncCode == 1 || iFuncCode == 2) return (iRegNum + 7) / 8;
        if (iFuncCode == 3 || iFuncCode == 4) return 2 * iRegNum;
        return -1;
    }
};

// The profile that holds these requests.
template <size_t N>
std::string ProfileText(const ModbusRequest (&requests)[N]) {
    std::string text = "[request]\nrequest_count=" + std::to_string(N) + "\n";
    for (size_t r = 0; r < N; ++r) {
        text += "[request" + std::to_string(r + 1) + "]\nfunccode=" + std::to_string(requests[r].iFuncCode) +
                "\nstartaddr=" + std::to_string(requests[r].iStartAddr) +
                "\nregnum=" + std::to_string(requests[r].iRegNum) + "\n";
    }
    return text;
}

// The request a read with these arguments selects: the last one of the
// function code whose start lies at or below the address; -1 for none.
template <size_t N>
int RequestFor(const ModbusRequest (&requests)[N], int iFuncCode, int iRegAddr) {
    for (size_t r = N; r-- > 0;) {
        if (requests[r].iFuncCode == iFuncCode && requests[r].iStartAddr <= iRegAddr) return static_cast<int>(r);
    }
    return -1;
}

// Data bytes of that request's reply, at most nMost; 0 for no request.
template <size_t N>
int ByteNumFor(const ModbusRequest (&requests)[N], int iFuncCode, int iRegAddr, int nMost) {
    const int r = RequestFor(requests, iFuncCode, iRegAddr);
    if (r < 0) return 0;
    return requests[r].ByteNum() < 0 ? nMost : requests[r].ByteNum();
}

// The most a binary read-out (RTU, TCP) may copy: from the register address
// as a byte offset to the end of the data, two bytes per register at most.
template <size_t N>
size_t ByteOffsetLimit(const ModbusRequest (&requests)[N], int nMostData, int iFunc, int iRegAddr, int iRegCount) {
    const int nByteNum = ByteNumFor(requests, iFunc, iRegAddr, nMostData);
    if (iRegCount <= 0 || iRegAddr < 0 || iRegAddr >= nByteNum) return 0;
    const long long nWanted = 2LL * iRegCount;
    return static_cast<size_t>(nWanted < nByteNum - iRegAddr ? nWanted : nByteNum - iRegAddr);
}

inline zel::ModbusStore& StoreOf(zel::ModbusRtuParse& codec) { return zel::ModbusRtuParseTestAccess::Store(codec); }
inline zel::ModbusStore& StoreOf(zel::ModbusAscParse& codec) { return zel::ModbusAscParseTestAccess::Store(codec); }
inline zel::ModbusStore& StoreOf(zel::ModbusTcpParse& codec) { return zel::ModbusTcpParseTestAccess::Store(codec); }

// What else a framing's awaited reply names, from an input byte (Modbus TCP:
// the exchange number); nothing for a framing without AwaitMore.
template <class Framing, class Codec>
auto AwaitMore(const Framing& framing, Codec& codec, uint8_t b, int) -> decltype(framing.AwaitMore(codec, b), void()) {
    framing.AwaitMore(codec, b);
}
template <class Framing, class Codec>
void AwaitMore(const Framing&, Codec&, uint8_t, long) {}

// Back to the state just after the load: replies are filed only under the
// request awaited, so only that request's slots can hold anything.
inline void Unfile(zel::ModbusStore& store, int iRequest, uint32_t dwNow) {
    zel::LockGuard guard(store.m_csStore);
    if (iRequest >= 0 && iRequest < zel::kMaxRequests) {
        std::memset(store.m_btResponse[iRequest], 0, sizeof store.m_btResponse[iRequest]);
    }
    for (uint32_t& dwTick : store.m_dwRecvTick) dwTick = dwNow;
    store.m_last.Forget();
}

// The two codecs of a fuzzer. The profile is written, loaded and removed
// once: no input touches the disk.
template <class Codec>
struct LoadedPair {
    Codec cut, whole;
    zel::SocketHandle cutSock, wholeSock;

    LoadedPair(const std::string& profileText, int nRequests, const zel::Clock& clock) {
        AppFolder folder("zel-fuzz-modbus", "modbus.ini", profileText.c_str());
        for (Codec* pCodec : {&cut, &whole}) {
            pCodec->SetClock(&clock);
            pCodec->LoadProfile(folder.App(), "modbus.ini");
            Check(pCodec->m_nRequestCount == nRequests);
        }
    }
};

// Framing gives the Codec, the Data that GetResponse fills, the Stream type
// of its tokens, kFill, kMaxCopy (the most any read copies), kSetSize (bytes
// of a set frame), kRequests (the profile), the read-outs to try
// (kFuncs, kRegAddrs, kRegCounts), and
//   HeldOk(sock)              what may be held after a block
//   Limit(func, reg, count)   the most a successful read may copy
//   CopiedOk(out, nLimit)     what a successful read wrote
//   SetOk(frame, lValue)      a set frame built for lValue
// The framing object itself holds tokens[15].
template <class Framing>
int RunModbusInput(const Framing& framing, const uint8_t* pData, size_t nSize) {
    using Codec = typename Framing::Codec;
    using Data = typename Framing::Data;
    constexpr unsigned char kFill = Framing::kFill;
    constexpr size_t kGuard = 32;
    constexpr auto& kRequests = Framing::kRequests;
    constexpr int nRequests = static_cast<int>(std::size(kRequests));
    static QuietSink sink;
    static const FixedClock clock(4242);
    static LoadedPair<Codec> codecs(ProfileText(kRequests), nRequests, clock);
    Codec& cut = codecs.cut;
    Codec& whole = codecs.whole;
    if (nSize < 4) return 0;
    zel::LogSetSink(&sink);

    const int iCurRequest = static_cast<int>(pData[0] % (nRequests + 2)) - 1;
    const uint32_t dwCutState = CutSeed(pData[1], pData[2]);
    const int iExtraAddr = static_cast<int>(pData[3]) - 20;
    const auto stream = Expand<typename Framing::Stream>(pData, nSize, 4, 2048, framing.tokens);
    const auto* pStream = reinterpret_cast<const unsigned char*>(stream.data());

    for (Codec* pCodec : {&cut, &whole}) {
        Unfile(StoreOf(*pCodec), pCodec->m_nCurRequest, clock.Now());
        pCodec->m_nCurRequest = iCurRequest;
        AwaitMore(framing, *pCodec, pData[3], 0);
    }
    FeedCutAndWhole(
        cut, codecs.cutSock, whole, codecs.wholeSock, pStream, stream.size(), dwCutState,
        // mostly short blocks, now and then one that spans many frames
        [](uint32_t s) -> size_t { return (s & 0x700) == 0 ? 1 + s % 600 : 1 + s % 12; },
        [](const zel::SocketHandle& sock) {
            return sock.m_nPendingSize >= 0 && sock.m_nPendingSize < zel::kModbusSlotSize && Framing::HeldOk(sock);
        });

    // Both filed the same; the read-outs need then ask only one.
    CheckSameBookkeeping(cut, whole);
    if (iCurRequest >= 0) {
        const zel::ModbusStore& cutStore = StoreOf(cut);
        const zel::ModbusStore& wholeStore = StoreOf(whole);
        Check(std::memcmp(cutStore.m_btResponse[iCurRequest], wholeStore.m_btResponse[iCurRequest],
                          sizeof cutStore.m_btResponse[iCurRequest]) == 0);
        Check(std::memcmp(cutStore.m_dwRecvTick, wholeStore.m_dwRecvTick, sizeof cutStore.m_dwRecvTick) == 0);
    }

    // -1, or 0 with nothing written past the limit.
    auto read = [&](int iAddr, int iFunc, int iRegAddr, int iRegCount) {
        Data out[kGuard + Framing::kMaxCopy + kGuard + 64];
        std::memset(out, kFill, sizeof out);
        const int iGot = cut.GetResponse(iAddr, iRegAddr, iRegCount, iFunc, out + kGuard);
        Check(iGot == 0 || iGot == -1);
        const size_t nLimit = iGot == 0 ? Framing::Limit(iFunc, iRegAddr, iRegCount) : 0;
        Check(Untouched<kFill>(out, kGuard));
        Check(Untouched<kFill>(out + kGuard + nLimit, sizeof out - kGuard - nLimit));
        if (iGot == 0) {
            Check(iAddr >= 1 && iAddr <= zel::kModbusMaxAddr);
            Check(Framing::CopiedOk(out + kGuard, nLimit));
        }
        return iGot;
    };
    // Every read-out that the awaited request answers, and one of each other
    // request, which must find nothing.
    struct Ask {
        int iFunc, iRegAddr;
        bool bAwaited;
    };
    Ask asks[std::size(Framing::kFuncs) * std::size(Framing::kRegAddrs) + std::size(kRequests)];
    size_t nAsks = 0;
    for (int iFunc : Framing::kFuncs) {
        for (int iRegAddr : Framing::kRegAddrs) {
            if (RequestFor(kRequests, iFunc, iRegAddr) == iCurRequest) asks[nAsks++] = {iFunc, iRegAddr, true};
        }
    }
    for (int r = 0; r < nRequests; ++r) {
        const ModbusRequest& other = kRequests[r];
        if (r != iCurRequest && RequestFor(kRequests, other.iFuncCode, other.iStartAddr) == r) {
            asks[nAsks++] = {other.iFuncCode, other.iStartAddr, false};
        }
    }
    // At the addresses that hold a reply, and at the edges.
    const zel::ModbusStore& store = StoreOf(cut);
    // A slot is empty until filed (a Modbus TCP frame may start with a 0).
    auto filed = [&](int iAddr) {
        if (iCurRequest < 0 || iAddr < 1 || iAddr > zel::kModbusMaxAddr) return false;
        const unsigned char* pSlot = store.m_btResponse[iCurRequest][iAddr - 1];
        return std::any_of(pSlot, pSlot + zel::kModbusSlotSize, [](unsigned char b) { return b != 0; });
    };
    for (int iAddr = 1; iAddr <= zel::kModbusMaxAddr; ++iAddr) {
        if (!filed(iAddr)) continue;
        for (size_t a = 0; a < nAsks; ++a) {
            if (!asks[a].bAwaited) {
                Check(read(iAddr, asks[a].iFunc, asks[a].iRegAddr, 1) == -1);
                continue;
            }
            for (int iRegCount : Framing::kRegCounts) read(iAddr, asks[a].iFunc, asks[a].iRegAddr, iRegCount);
        }
    }
    for (int iAddr : {0, 1, 100, 101, iExtraAddr}) {
        if (filed(iAddr)) continue;
        for (size_t a = 0; a < nAsks; ++a) Check(read(iAddr, asks[a].iFunc, asks[a].iRegAddr, 1) == -1);
    }

    if (nSize > 8) {
        // Values at the edges, so that every run builds frames; else any text.
        static const char* const kValues[16] = {"0",  "1",   "65535", "65536", "-1", "-0", " 7", "+3",
                                                "07", "1 ", "", "4096",  "x",     "99999", "\t12", "6553"};
        char szValue[8];
        std::memcpy(szValue, pData + nSize - 8, 7);
        szValue[7] = '\0';
        if (pData[nSize - 1] >= 0xF0) std::snprintf(szValue, sizeof szValue, "%s", kValues[pData[nSize - 1] & 0x0F]);
        unsigned char frame[Framing::kSetSize + kGuard];
        std::memset(frame, kFill, sizeof frame);
        const int iBuilt = cut.BuildSetCommand(frame, 1, 16, 1, 6, szValue);
        Check(Untouched<kFill>(frame + Framing::kSetSize, kGuard));
        if (iBuilt == 1) {
            char* pEnd = nullptr;
            const long lValue = std::strtol(szValue, &pEnd, 10);
            Check(*pEnd == '\0' && lValue >= 0 && lValue <= 0xFFFF);
            Check(Framing::SetOk(frame, lValue));
        } else {
            Check(iBuilt == 0);
            Check(Untouched<kFill>(frame, sizeof frame));
        }
    }

    zel::LogSetSink(nullptr);
    return 0;
}

}  // namespace zelfuzz
