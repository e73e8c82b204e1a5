// One input of a Modbus fuzzer, for either framing: replies cut into random
// blocks, then read out. Whatever the cuts, the codec must file what it
// files when the stream comes in one block, hold at most the start of one
// frame, and copy nothing past the reply's data; a set frame carries the
// whole value text or is not built at all.
//
// Input: byte 0 picks m_nCurRequest (-1 to 5), bytes 1-2 seed the cut points,
// byte 3 picks a device address to read besides the fixed ones; the rest is
// the stream, where bytes 0xF0 to 0xFE stand for whole frames and pieces of
// them and 0xFF takes the next byte as it is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzHarness.h"
#include "codecs/ModbusFrame.h"

namespace zelfuzz {

// The profile each Modbus fuzzer writes into its folder.
constexpr const char* kModbusProfile = "modbus.ini";

// A request of that profile and the data bytes its reply carries.
struct ModbusRequest {
    int iFuncCode, iStartAddr, nByteNum;
};

// Data bytes of the request that a read with these arguments selects: the
// last one of the function code whose start lies at or below the address.
template <size_t N>
int ByteNumFor(const ModbusRequest (&requests)[N], int iFuncCode, int iRegAddr) {
    for (size_t r = N; r-- > 0;) {
        if (requests[r].iFuncCode == iFuncCode && requests[r].iStartAddr <= iRegAddr) return requests[r].nByteNum;
    }
    return 0;
}

// Framing gives the Codec, the Data that GetResponse fills, the Stream type
// of its tokens, kFill, kMaxCopy (the most any read copies), kSetSize (bytes
// of a set frame), the read-outs to try (kFuncs, kRegAddrs, kRegCounts), and
//   HeldOk(sock)              what may be held after a block
//   Limit(func, reg, count)   the most a successful read may copy
//   CopiedOk(out, nLimit)     what a successful read wrote
//   SetOk(frame, lValue)      a set frame built for lValue
// The framing object itself holds the profile folder (App()) and tokens[15].
template <class Framing>
int RunModbusInput(const Framing& framing, const uint8_t* pData, size_t nSize) {
    using Codec = typename Framing::Codec;
    using Data = typename Framing::Data;
    constexpr unsigned char kFill = Framing::kFill;
    constexpr size_t kGuard = 32;
    static QuietSink sink;
    static FixedClock clock(4242);
    static zel::SocketHandle cutSock, wholeSock;
    static Codec cut, whole;
    if (nSize < 4) return 0;
    zel::LogSetSink(&sink);

    const int iCurRequest = static_cast<int>(pData[0] % 7) - 1;
    const uint32_t dwCutState = CutSeed(pData[1], pData[2]);
    const int iExtraAddr = static_cast<int>(pData[3]) - 20;
    const auto stream = Expand<typename Framing::Stream>(pData, nSize, 4, 8192, framing.tokens);
    const auto* pStream = reinterpret_cast<const unsigned char*>(stream.data());

    for (Codec* pCodec : {&cut, &whole}) {
        pCodec->SetClock(&clock);
        pCodec->LoadProfile(framing.App(), kModbusProfile);
        Check(pCodec->m_nRequestCount == 5);
        pCodec->m_nCurRequest = iCurRequest;
    }
    FeedCutAndWhole(
        cut, cutSock, whole, wholeSock, pStream, stream.size(), dwCutState,
        // mostly short blocks, now and then one that spans many frames
        [](uint32_t s) -> size_t { return (s & 0x700) == 0 ? 1 + s % 600 : 1 + s % 12; },
        [](const zel::SocketHandle& sock) {
            return sock.m_nPendingSize >= 0 && sock.m_nPendingSize < zel::kModbusSlotSize && Framing::HeldOk(sock);
        });

    for (int iAddr : {0, 1, 2, 100, 101, iExtraAddr}) {
        for (int iFunc : Framing::kFuncs) {
            for (int iRegAddr : Framing::kRegAddrs) {
                for (int iRegCount : Framing::kRegCounts) {
                    Data cutOut[kGuard + Framing::kMaxCopy + kGuard + 64];
                    Data wholeOut[sizeof cutOut];
                    std::memset(cutOut, kFill, sizeof cutOut);
                    std::memset(wholeOut, kFill, sizeof wholeOut);
                    const int iCut = cut.GetResponse(iAddr, iRegAddr, iRegCount, iFunc, cutOut + kGuard);
                    const int iWhole = whole.GetResponse(iAddr, iRegAddr, iRegCount, iFunc, wholeOut + kGuard);
                    Check(iCut == 0 || iCut == -1);
                    Check(iCut == iWhole);
                    Check(std::memcmp(cutOut, wholeOut, sizeof cutOut) == 0);
                    const size_t nLimit = iCut == 0 ? Framing::Limit(iFunc, iRegAddr, iRegCount) : 0;
                    Check(Untouched<kFill>(cutOut, kGuard));
                    Check(Untouched<kFill>(cutOut + kGuard + nLimit, sizeof cutOut - kGuard - nLimit));
                    if (iCut == 0) {
                        Check(iAddr >= 1 && iAddr <= zel::kModbusMaxAddr);
                        Check(Framing::CopiedOk(cutOut + kGuard, nLimit));
                    }
                }
            }
        }
    }

    if (nSize > 8) {
        char szValue[8];
        std::memcpy(szValue, pData + nSize - 8, 7);
        szValue[7] = '\0';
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
