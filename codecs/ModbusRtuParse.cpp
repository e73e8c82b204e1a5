#include "codecs/ModbusRtuParse.h"

#include <cstring>

#include "diag/Log.h"

#define ZEL_LOG_MODULE ".\\ModbusRtuParse.cpp"

namespace zel {

namespace {

constexpr int kRtuRequestLen = InfoOf(Family::ModbusRtu).iPollFrameMax;  // six bytes and the CRC
constexpr int kMaxWireAddr = 247;  // 0 is broadcast and never answers; above 247 is reserved

enum class Candidate { kNoStart, kShort, kBadCrc, kFrame };

// What one position of the stream holds. nLen is 0 while the length is not
// yet known (kShort before the function code or byte count has arrived).
struct Look {
    Candidate kind = Candidate::kNoStart;
    size_t nLen = 0;
    bool bData = false;  // a byte count above 0
    int iFuncCode = -1;
    int iCount = -1;  // the byte count, -1 for a frame without one
};

// What the reply to the request awaited starts with; iFuncCode -1: none,
// iCount -1: any count (the request does not fix it).
struct Awaited {
    int iFuncCode = -1;
    int iCount = -1;
};

void PutCrc(unsigned char* pFrame, int iLen) {
    const uint16_t wCrc = CalcCrc16(pFrame, iLen);
    pFrame[iLen] = static_cast<unsigned char>(wCrc & 0xFF);
    pFrame[iLen + 1] = static_cast<unsigned char>(wCrc >> 8);
}

bool CrcHolds(const unsigned char* pFrame, int iLen) {
    const uint16_t wCrc = CalcCrc16(pFrame, iLen - 2);
    return pFrame[iLen - 2] == (wCrc & 0xFF) && pFrame[iLen - 1] == (wCrc >> 8);
}

// A candidate is a position whose address, function code and length agree;
// it is a frame when its CRC holds. Without a start character any byte pair
// of noise could name a vendor's code and claim the span its count gives, so
// such a code starts a frame only as the reply awaited.
Look Examine(const PendingStream& stream, size_t iPos, int iAwaitedFuncCode) {
    Look look;
    const size_t nLeft = stream.Size() - iPos;
    const int iAddr = stream[iPos];
    if (iAddr == 0 || iAddr > kMaxWireAddr) return look;
    look.kind = Candidate::kShort;
    if (nLeft < 2) return look;
    const int iFuncCode = stream[iPos + 1];
    if (!IsStandardFunctionCode(iFuncCode) && iFuncCode != iAwaitedFuncCode) return Look{};
    int iBody = ModbusBodyLength(iFuncCode);
    if (iBody == kBodyUnknown) return Look{};
    look.iFuncCode = stream[iPos + 1];
    if (iBody == kBodyNeedsCount) {
        if (nLeft < 3) return look;
        const int nCount = stream[iPos + 2];
        look.bData = nCount > 0;
        look.iCount = nCount;
        iBody = ModbusCountedBodyLength(nCount);
    }
    const size_t nLen = static_cast<size_t>(RtuFrameLength(iBody));
    if (nLen > static_cast<size_t>(kModbusSlotSize)) return Look{};
    look.nLen = nLen;
    if (nLeft < nLen) return look;
    uint16_t wCrc = 0xFFFF;
    stream.ForEachRun(iPos, nLen - 2, [&wCrc](const unsigned char* pRun, size_t nRun) {
        wCrc = Crc16Update(wCrc, pRun, nRun);
    });
    const bool bHolds = stream[iPos + nLen - 2] == (wCrc & 0xFF) && stream[iPos + nLen - 1] == (wCrc >> 8);
    look.kind = bHolds ? Candidate::kFrame : Candidate::kBadCrc;
    return look;
}

// RTU has no start character, and a reply's data may by chance hold a frame
// whose CRC holds too. A frame lying wholly inside the span that an earlier
// start claims wins over that start when the start's CRC fails. It wins at
// once, before the start is complete and whatever the start proves to be,
// only when it carries data and ends a shortest frame or more before the
// span does: a cut or noisy start then gives way to the next reply instead
// of holding it back. Any other frame inside waits for the start, which is
// taken when its CRC holds: the frames met by chance in a reply's data are
// mostly exceptions, and near the end of a span the wait lasts less than one
// more frame. A start that begins as the awaited reply does (its function
// code and byte count) is the reply whose data may hold such frames: it is
// waited for and taken whole when its CRC holds. Each choice rests on bytes
// that no later byte can change, so it never depends on where the blocks
// were cut.
class RtuFramer {
public:
    // One framer per block: what it remembers holds for one stream only.
    explicit RtuFramer(Awaited awaited) : m_awaited(awaited) {}

    ModbusScan Classify(const PendingStream& stream, size_t iPos) {
        const Look first = At(stream, iPos);
        if (first.kind == Candidate::kNoStart) return {ModbusScan::kSkip, 1};
        if (first.nLen == 0) return {ModbusScan::kIncomplete, 0};
        if (m_awaited.iFuncCode >= 0 && first.iFuncCode == m_awaited.iFuncCode &&
            (m_awaited.iCount < 0 || first.iCount == m_awaited.iCount)) {
            if (first.kind == Candidate::kFrame) return {ModbusScan::kFrame, first.nLen};
            if (first.kind == Candidate::kShort) return {ModbusScan::kIncomplete, 0};
        }
        const size_t iEnd = iPos + first.nLen;
        for (size_t k = iPos + 1; k + kShortestFrame <= iEnd; ++k) {
            if (k >= stream.Size()) return {ModbusScan::kIncomplete, 0};
            const Look inner = At(stream, k);
            if (inner.kind == Candidate::kNoStart) continue;
            if (inner.nLen == 0) return {ModbusScan::kIncomplete, 0};
            if (k + inner.nLen > iEnd) continue;  // not inside
            if (inner.kind == Candidate::kShort) return {ModbusScan::kIncomplete, 0};
            if (inner.kind == Candidate::kBadCrc) continue;
            const bool bAtOnce = inner.bData && iEnd - (k + inner.nLen) >= kShortestFrame;
            if (bAtOnce || first.kind == Candidate::kBadCrc) return {ModbusScan::kSkip, k - iPos};
            break;  // the start decides
        }
        if (first.kind == Candidate::kFrame) return {ModbusScan::kFrame, first.nLen};
        if (first.kind == Candidate::kBadCrc) return {ModbusScan::kSkip, 1};
        return {ModbusScan::kIncomplete, 0};
    }

    // The start at iPos is whole and fails its CRC; its code and byte count.
    bool FailsCrc(const PendingStream& stream, size_t iPos, int& iFuncCode, int& iCount) {
        const Look look = At(stream, iPos);
        iFuncCode = look.iFuncCode;
        iCount = look.iCount;
        return look.kind == Candidate::kBadCrc;
    }

private:
    Awaited m_awaited;
    static constexpr size_t kShortestFrame = 5;
    // Positions looked at lie within one longest frame of each other.
    static constexpr size_t kMemo = 256;
    static_assert(kMemo >= static_cast<size_t>(kModbusSlotSize), "memo must span a frame");

    // Each position is examined once per block.
    Look At(const PendingStream& stream, size_t iPos) {
        const size_t iSlot = iPos % kMemo;
        uint64_t& qwFilled = m_qwFilled[iSlot / 64];
        const uint64_t qwBit = uint64_t{1} << (iSlot % 64);
        Entry& entry = m_memo[iSlot].entry;
        if (!(qwFilled & qwBit) || entry.iPos != iPos) {
            qwFilled |= qwBit;
            entry = Entry{iPos, Examine(stream, iPos, m_awaited.iFuncCode)};
        }
        return entry.look;
    }

    struct Entry {
        size_t iPos;
        Look look;
    };
    // A framer is made for every block, often of a few bytes: the slots are
    // left unset, and one bit a slot says which hold an entry.
    union Slot {
        Slot() {}
        Entry entry;
    };
    uint64_t m_qwFilled[kMemo / 64] = {};
    Slot m_memo[kMemo];
};

}  // namespace

ModbusRtuParse::ModbusRtuParse() : ModbusCodec(ZEL_LOG_MODULE, kRtuRequestLen) {}

int ModbusRtuParse::EncodeFrame(const unsigned char* pBody, int nBody, unsigned char* pFrame) const {
    std::memcpy(pFrame, pBody, static_cast<size_t>(nBody));
    PutCrc(pFrame, nBody);
    return RtuFrameLength(nBody);
}

void ModbusRtuParse::ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) {
    class Scanner final : public ModbusScanner {
    public:
        Scanner(ModbusRtuParse& rtu, Awaited awaited) : m_rtu(rtu), m_framer(awaited), m_iAwaitedCount(awaited.iCount) {}

        ModbusScan Classify(const PendingStream& stream, size_t iPos) override {
            const ModbusScan scan = m_framer.Classify(stream, iPos);
            int iFuncCode = 0, iCount = 0;
            // A start passed over as a whole frame whose CRC fails, in the
            // shape of the reply awaited.
            if (scan.kind == ModbusScan::kSkip && m_framer.FailsCrc(stream, iPos, iFuncCode, iCount) &&
                (iCount < 0 || m_iAwaitedCount < 0 || iCount == m_iAwaitedCount))
                m_rtu.NoteBadChecksum(stream[iPos], iFuncCode);
            return scan;
        }

        void OnFrame(const unsigned char* pFrame, int iLen) override {
            // Exception replies and echoes of writes carry no data to file.
            if (!HasByteCount(pFrame[1])) {
                const bool bFields = iLen == RtuFrameLength(kRequestBodyLen);
                const int iField1 = bFields ? pFrame[2] << 8 | pFrame[3] : -1;
                const int iField2 = bFields ? pFrame[4] << 8 | pFrame[5] : -1;
                if (m_rtu.AnswersAwaited(pFrame[0], pFrame[1]) && m_rtu.EchoConfirms(pFrame[1], iField1, iField2)) {
                    m_rtu.NoteAnswerWithoutData(pFrame[1], pFrame[2]);
                } else {
                    m_rtu.NoteUnfiled(pFrame, iLen, pFrame[0], pFrame[1], -1);
                }
                return;
            }
            if (pFrame[2] == 0) {
                if (!m_bLogged) ZEL_LOG("Return Byte Num Error");
                m_bLogged = true;
                m_rtu.NoteUnfiled(pFrame, iLen, pFrame[0], pFrame[1], 0);
                return;
            }
            if (m_rtu.StoreFrame(pFrame[0], pFrame[1], pFrame[2], pFrame, iLen)) {
                m_rtu.m_dwAnswers.fetch_add(1);
            } else {
                m_rtu.NoteUnfiled(pFrame, iLen, pFrame[0], pFrame[1], pFrame[2]);
            }
        }

    private:
        ModbusRtuParse& m_rtu;
        RtuFramer m_framer;
        const int m_iAwaitedCount;
        bool m_bLogged = false;  // one line per block
    };

    Awaited awaited;
    ModbusSection request;
    if (m_store.GetRequest(m_nCurRequest.load(), m_nCurAddr.load(), request)) {
        awaited.iFuncCode = request.funccode & 0xFF;
        awaited.iCount = ExpectedByteCount(request);
        if (awaited.iCount > 0xFF) awaited.iFuncCode = -1;  // no reply can carry that count
    }
    Scanner scanner(*this, awaited);
    scanner.Run(sockHandle, pData, dwLen);
}

namespace {

enum class SlotCheck { kEmpty, kNoFuncCode, kNoByteCount, kBadCrc, kValid };

// Whether the slot holds a whole reply whose CRC holds; its byte count in
// nByteNum.
SlotCheck CheckSlot(const unsigned char (&btSlot)[kModbusSlotSize], int& nByteNum) {
    nByteNum = btSlot[2];
    if (btSlot[0] == 0) return SlotCheck::kEmpty;
    if (btSlot[1] == 0) return SlotCheck::kNoFuncCode;
    if (nByteNum == 0) return SlotCheck::kNoByteCount;
    const int iFrameLen = nByteNum + 5;
    if (iFrameLen > kModbusSlotSize || !CrcHolds(btSlot, iFrameLen)) return SlotCheck::kBadCrc;
    return SlotCheck::kValid;
}

}  // namespace

int ModbusRtuParse::DataOf(const unsigned char (&btSlot)[kModbusSlotSize], unsigned char* btData) const {
    int nByteNum = 0;
    if (CheckSlot(btSlot, nByteNum) != SlotCheck::kValid) return -1;
    std::memcpy(btData, btSlot + 3, static_cast<size_t>(nByteNum));
    return nByteNum;
}

int ModbusRtuParse::GetResponse(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, unsigned char* pData) {
    unsigned char btSlot[kModbusSlotSize];
    if (!ReadSlot(iDeviceAddr, iRegAddr, iRegCount, iFuncCode, pData != nullptr, btSlot)) return -1;
    int nByteNum = 0;
    switch (CheckSlot(btSlot, nByteNum)) {
    case SlotCheck::kEmpty:
        return -1;
    case SlotCheck::kNoFuncCode:
        ZEL_LOG("0 == pResponse->btFuncCode");
        return -1;
    case SlotCheck::kNoByteCount:
        ZEL_LOG("0 == pResponse->btRtnByteNum");
        return -1;
    case SlotCheck::kBadCrc:
        ZEL_LOG("rtu Lrc code error");
        return -1;
    case SlotCheck::kValid:
        break;
    }
    return CopyDataBytes(btSlot + 3, nByteNum, iRegAddr, iRegCount, pData);
}

}  // namespace zel
