// YD/T 1363.3 replies cut into random blocks, then read out: whatever the
// cuts, the codec must file what it files when the stream comes in one block,
// hold at most the start of one frame, and write no value past its bounds.
//
// Input: byte 0 picks m_nCurAddr (-1 to 101), byte 1 m_nCurRequest (-1 to
// 21), bytes 2-3 seed the cut points; the rest is the stream, where bytes
// 0xF0 to 0xFF stand for whole frames and pieces of them.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzHarness.h"
#include "codecs/DZParse.h"
#include "codecs/DZValue.h"
#include "codecs/Text.h"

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

const char* const kCommands[] = {"cmd-UA", "cmd-FQ", "cmd-SH", "cmd-BY", "cmd-CH", "cmd-BI", "cmd-UI",
                                 "cmd-OB", "cmd-E1", "cmd-E2", "cmd-BR", "cmd-BN", "cmd-ST", "cmd-ALL",
                                 "cmd-XX"};

std::string Frame(const std::string& adr, const std::string& rtn, const std::string& info) {
    const unsigned lenid = static_cast<unsigned>(info.size());
    const unsigned digitSum = (lenid >> 8 & 0xF) + (lenid >> 4 & 0xF) + (lenid & 0xF);
    char length[8];
    std::snprintf(length, sizeof length, "%X%03X", (16 - digitSum % 16) % 16, lenid);
    const std::string between = "21" + adr + "60" + rtn + length + info;
    unsigned sum = 0;
    for (unsigned char c : between) sum += c;
    char check[8];
    std::snprintf(check, sizeof check, "%04X", (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu);
    return "~" + between + check + "\r";
}

struct Fixture {
    zelfuzz::AppFolder folder{"zel-fuzz-dz", kProfile, kProfileText};
    const char* app = folder.App();
    std::string tokens[16];

    Fixture() {
        const std::string largest = Frame("01", "00", std::string(482, '7'));
        const std::string tooLong = Frame("02", "00", std::string(483, '7'));
        const std::string strings[16] = {
            "~21016000400C0000803F0102FB3B\r",
            "~21016000E00205FD3A\r",
            "~210160020000FDB4\r",
            Frame("0A", "00", "CDCC8C3FFFFF"),
            Frame("00", "00", "41424344"),
            Frame("64", "00", "00"),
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
    static zelfuzz::FixedClock clock(4242);
    static auto cutSock = std::make_unique<zel::SocketHandle>();
    static auto wholeSock = std::make_unique<zel::SocketHandle>();
    static auto cut = std::make_unique<zel::DZParse>();
    static auto whole = std::make_unique<zel::DZParse>();
    if (nSize < 4) return 0;
    zel::LogSetSink(&sink);

    const int iCurAddr = static_cast<int>(pData[0] % 103) - 1;
    const int iCurRequest = static_cast<int>(pData[1] % 23) - 1;
    const uint32_t dwCutState = zelfuzz::CutSeed(pData[2], pData[3]);
    const std::string stream = zelfuzz::Expand<std::string>(pData, nSize, 4, 16384, fixture.tokens);
    const auto* pStream = reinterpret_cast<const unsigned char*>(stream.data());

    for (zel::DZParse* pDz : {cut.get(), whole.get()}) {
        pDz->SetClock(&clock);
        pDz->LoadProfile(fixture.app, kProfile);
        pDz->m_nCurAddr = iCurAddr;
        pDz->m_nCurRequest = iCurRequest;
    }
    zelfuzz::FeedCutAndWhole(
        *cut, *cutSock, *whole, *wholeSock, pStream, stream.size(), dwCutState,
        // Mostly short blocks, now and then a long one that spans frames.
        [](uint32_t s) -> size_t { return (s & 0x80000000u) ? 1 + s % 1200 : 1 + s % 13; },
        [](const zel::SocketHandle& sock) {
            return sock.m_nPendingSize >= 0 && sock.m_nPendingSize <= kLongestHeld &&
                   (sock.m_nPendingSize == 0 || sock.m_btPending[0] == '~');
        });

    // The same read-outs; a heap buffer of the bound lets ASan see any write past it.
    auto cutValue = std::make_unique<char[]>(kValueSize);
    auto wholeValue = std::make_unique<char[]>(kValueSize);
    // Addresses a frame can have been filed under, and the edges.
    bool bAsk[102] = {};
    bAsk[0] = bAsk[1] = bAsk[100] = bAsk[101] = true;
    if (iCurAddr >= 0 && iCurAddr <= 101) bAsk[iCurAddr] = true;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] != '~') continue;
        const int iAdr = zel::HexPairToByte(stream[i + 3], stream[i + 4]);
        if (iAdr <= 101) bAsk[iAdr] = true;
    }
    for (const char* szCmd : kCommands) {
        for (int iAddr = 0; iAddr <= 101; ++iAddr) {
            if (!bAsk[iAddr]) continue;
            std::memset(cutValue.get(), 0x5A, kValueSize);
            std::memset(wholeValue.get(), 0x5A, kValueSize);
            const int iCut = cut->GetResponse(fixture.app, kProfile, iAddr, szCmd, cutValue.get());
            const int iWhole = whole->GetResponse(fixture.app, kProfile, iAddr, szCmd, wholeValue.get());
            Check(iCut == 0 || iCut == -1);
            Check(iCut == iWhole && std::memcmp(cutValue.get(), wholeValue.get(), kValueSize) == 0);
            if (iAddr < 1 || iAddr > zel::kDzMaxAddr) Check(iCut == -1);
        }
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
