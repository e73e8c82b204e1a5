// YD/T 1363.3 replies cut into random blocks, then read out: whatever the
// cuts, the codec must file what it files when the stream comes in one block,
// hold at most the start of one frame, file only under the request awaited,
// and write no value past its bounds.
//
// Input: byte 0 picks m_nCurAddr (-1 to 101), byte 1 m_nCurRequest (-1 to
// 21), bytes 2-3 seed the cut points; the rest is the stream, where bytes
// 0xF0 to 0xFF stand for whole frames and pieces of them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "FuzzHarness.h"
#include "codecs/DZParse.h"
#include "codecs/DZValue.h"
#include "codecs/Text.h"
#include "tools/zelsim/Wire.h"

namespace zel {

// Empties what one input filed: only the awaited request's entries.
class DZParseTestAccess {
public:
    static void Unfile(DZParse& dz, int iRequest) {
        LockGuard guard(dz.m_csStore);
        if (iRequest >= 0 && iRequest < kMaxRequests) std::memset(dz.m_btResponse[iRequest], 0, sizeof dz.m_btResponse[iRequest]);
        for (uint32_t& dwTick : dz.m_dwRecvTick) dwTick = dz.m_pClock->Now();
        dz.m_last.Forget();
    }
    static bool Filed(const DZParse& dz, int iRequest, int iAddr) {
        return iRequest >= 0 && iRequest < kMaxRequests && dz.m_btResponse[iRequest][iAddr - 1][0] != 0;
    }
    // Both hold the same entries for the request and the same stamps.
    static bool SameFiled(const DZParse& a, const DZParse& b, int iRequest) {
        return (iRequest < 0 || iRequest >= kMaxRequests ||
                std::memcmp(a.m_btResponse[iRequest], b.m_btResponse[iRequest], sizeof a.m_btResponse[iRequest]) == 0) &&
               std::memcmp(a.m_dwRecvTick, b.m_dwRecvTick, sizeof a.m_dwRecvTick) == 0;
    }
};

}  // namespace zel

namespace {

using zelfuzz::Check;

constexpr const char* kProfile = "dme3000.ini";

// Every type, with values at and past the edges of the 500-byte entry.
const char kProfileText[] =
    "[request]\nrequest_count=3\n"
    "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=12\n"
    "cmdlist=UA,FQ,SH,BY,CH,BI,UI,OB,E1,E2,BR,BN,\n"
    "[request2]\nver=21\ncid1=60\ncid2=44\nlength=E002\nIsDataFlag=1\nDataFlag=01\ncmdcount=2\ncmdlist=ST,UA,\n"
    "[request3]\nver=21\ncid1=60\ncid2=45\nlength=0000\nIsDataFlag=7\ncmdcount=1\ncmdlist=ALL,\n"
    "[cmd-UA]\nIndex=13\nType=FLOAT\n"
    "[cmd-FQ]\nIndex=21\nLen=4\nType=WORD\n"
    "[cmd-SH]\nIndex=496\nType=SHORT\n"
    "[cmd-BY]\nIndex=13\nLen=5\nType=BYTE\n"
    "[cmd-CH]\nIndex=13\nLen=487\nType=CHAR\n"
    "[cmd-BI]\nIndex=13\nLen=2\nstaBit=-3\nEndBit=12\nType=BIT\n"
    "[cmd-UI]\nIndex=1\nLen=499\nType=UINT\n"
    "[cmd-OB]\nIndex=499\nType=ONEBYTE\n"
    "[cmd-E1]\nIndex=493\nType=FLOAT\n"
    "[cmd-E2]\nIndex=13\nLen=-1\nType=UINT\n"
    "[cmd-BR]\nIndex=0\nLen=2\nstaBit=0\nEndBit=499\nType=BIT\n"
    "[cmd-BN]\nIndex=0\nLen=2\nstaBit=0\nEndBit=500\nType=BIT\n"
    "[cmd-ST]\nIndex=13\nLen=2\nstaBit=0\nEndBit=0\nType=BIT\n"
    "[cmd-ALL]\nIndex=0\nLen=500\nType=UINT\n";

// Each command with the request it reads from (the last that lists it).
struct Command {
    const char* szName;
    int iRequest;
};
const Command kCommands[] = {{"cmd-UA", 1}, {"cmd-FQ", 0}, {"cmd-SH", 0}, {"cmd-BY", 0},  {"cmd-CH", 0},
                             {"cmd-BI", 0}, {"cmd-UI", 0}, {"cmd-OB", 0}, {"cmd-E1", 0},  {"cmd-E2", 0},
                             {"cmd-BR", 0}, {"cmd-BN", 0}, {"cmd-ST", 1}, {"cmd-ALL", 2}, {"cmd-XX", -1}};

// A reply of VER 21, CID1 60, framed by zelsim.
std::string Frame(int adr, int rtn, const std::string& info) { return zelsim::wire::YdtFrame(0x21, adr, 0x60, rtn, info); }

// The profile stays on disk: a read-out reads its command's section, which
// the profile cache serves from memory.
struct Fixture {
    zelfuzz::AppFolder folder{"zel-fuzz-dz", kProfile, kProfileText};
    const char* app = folder.App();
    std::string tokens[16];
    zelfuzz::FixedClock clock{4242};
    std::unique_ptr<zel::SocketHandle> cutSock = std::make_unique<zel::SocketHandle>();
    std::unique_ptr<zel::SocketHandle> wholeSock = std::make_unique<zel::SocketHandle>();
    std::unique_ptr<zel::DZParse> cut = std::make_unique<zel::DZParse>();
    std::unique_ptr<zel::DZParse> whole = std::make_unique<zel::DZParse>();

    Fixture() {
        for (zel::DZParse* pDz : {cut.get(), whole.get()}) {
            pDz->SetClock(&clock);
            pDz->LoadProfile(app, kProfile);
            Check(pDz->m_nRequestCount == 3);
        }
        const std::string largest = Frame(0x01, 0x00, std::string(482, '7'));
        const std::string tooLong = Frame(0x02, 0x00, std::string(483, '7'));
        const std::string strings[16] = {
            "~21016000400C0000803F0102FB3B\r",
            "~21016000E00205FD3A\r",
            "~210160020000FDB4\r",
            Frame(0x0A, 0x00, "CDCC8C3FFFFF"),
            Frame(0x00, 0x00, "41424344"),
            Frame(0x64, 0x00, "00"),
            largest,
            tooLong,
            "~",
            "\r",
            "~21016000",
            "400C",
            "~210160003FFF",
            "0000803F",
            largest.substr(0, 250),
            "~21016000400c0000803f0102fb3b\r",
        };
        for (int i = 0; i < 16; ++i) tokens[i] = strings[i];
    }
};

// Bound of the value buffer the codec may write.
constexpr size_t kValueSize = zel::kDzMaxValueText;
constexpr int kLongestHeld = 18 + 4095 - 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static Fixture fixture;
    static zelfuzz::QuietSink sink;
    auto& cut = fixture.cut;
    auto& whole = fixture.whole;
    if (nSize < 4) return 0;
    zel::LogSetSink(&sink);

    const int iCurAddr = static_cast<int>(pData[0] % 103) - 1;
    const int iCurRequest = static_cast<int>(pData[1] % 23) - 1;
    const uint32_t dwCutState = zelfuzz::CutSeed(pData[2], pData[3]);
    const std::string stream = zelfuzz::Expand<std::string>(pData, nSize, 4, 16384, fixture.tokens);
    const auto* pStream = reinterpret_cast<const unsigned char*>(stream.data());

    for (zel::DZParse* pDz : {cut.get(), whole.get()}) {
        zel::DZParseTestAccess::Unfile(*pDz, pDz->m_nCurRequest);
        pDz->m_nCurAddr = iCurAddr;
        pDz->m_nCurRequest = iCurRequest;
    }
    zelfuzz::FeedCutAndWhole(
        *cut, *fixture.cutSock, *whole, *fixture.wholeSock, pStream, stream.size(), dwCutState,
        // Mostly short blocks, now and then a long one that spans frames.
        [](uint32_t s) -> size_t { return (s & 0x80000000u) ? 1 + s % 1200 : 1 + s % 13; },
        [](const zel::SocketHandle& sock) {
            return sock.m_nPendingSize >= 0 && sock.m_nPendingSize <= kLongestHeld &&
                   (sock.m_nPendingSize == 0 || sock.m_btPending[0] == '~');
        });

    // Both filed the same; the read-outs need then ask only one. A heap
    // buffer of the bound lets ASan see any write past it.
    zelfuzz::CheckSameBookkeeping(*cut, *whole);
    Check(zel::DZParseTestAccess::SameFiled(*cut, *whole, iCurRequest));
    auto value = std::make_unique<char[]>(kValueSize);
    // At the addresses that hold a reply: every command of the awaited
    // request, and one of each other request, under which nothing is filed.
    // At the edges and the polled address, when empty, one of each.
    auto readOut = [&](int iAddr, bool bFiled) {
        bool bAsked[3] = {};
        for (const Command& cmd : kCommands) {
            const bool bAwaited = bFiled && cmd.iRequest == iCurRequest;
            if (!bAwaited && cmd.iRequest >= 0 && std::exchange(bAsked[cmd.iRequest], true)) continue;
            const int iGot = cut->GetResponse(fixture.app, kProfile, iAddr, cmd.szName, value.get());
            Check(iGot == 0 || iGot == -1);
            if (!bAwaited) Check(iGot == -1);
        }
    };
    bool bFiled[zel::kDzMaxAddr + 1] = {};
    for (int iAddr = 1; iAddr <= zel::kDzMaxAddr; ++iAddr) {
        bFiled[iAddr] = zel::DZParseTestAccess::Filed(*cut, iCurRequest, iAddr);
        if (bFiled[iAddr]) readOut(iAddr, true);
    }
    for (int iAddr : {0, 1, 100, 101, iCurAddr}) {
        if (iAddr < 1 || iAddr > zel::kDzMaxAddr || !bFiled[iAddr]) readOut(iAddr, false);
    }

    // Polls never write past their frame, whatever the profile says.
    for (int iRequest = -1; iRequest <= 3; ++iRequest) {
        unsigned char frame[21];
        std::memset(frame, 0x5A, sizeof frame);
        const int nLen = cut->RequestFrameLength(iRequest);
        const int iBuilt = cut->BuildRequest(iRequest, frame, iCurAddr);
        Check(nLen == 0 || nLen == 18 || nLen == 20);
        Check(iBuilt == (nLen ? 1 : 0));
        Check(frame[nLen] == 0x5A);
    }

    zel::LogSetSink(nullptr);
    return 0;
}
