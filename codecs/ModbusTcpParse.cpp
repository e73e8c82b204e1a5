#include "codecs/ModbusTcpParse.h"

#include <cstring>

#include "diag/Log.h"

#define ZEL_LOG_MODULE ".\\ModbusTcpParse.cpp"

namespace zel {

namespace {

constexpr int kTcpRequestLen = InfoOf(Family::ModbusTcp).iPollFrameMax;  // header and six bytes
static_assert(kTcpRequestLen == kMbapHeadLen + 6, "a request is the header, unit, code and two fields");
static_assert(kModbusMaxAddr == InfoOf(Family::ModbusTcp).iLastAddr, "one store serves every framing");
constexpr int kUnitPos = kMbapHeadLen;  // the body (unit, code, ...) follows the header
// The length field counts the unit identifier and the PDU: an exception
// (unit, code, exception code) is the shortest, and a frame fits a slot.
constexpr int kMinLength = 3;
constexpr int kMaxLength = kModbusSlotSize - kMbapHeadLen;

int Word(unsigned char hi, unsigned char lo) { return hi << 8 | lo; }

// Whether the PDU fills exactly the length its header gives.
bool ShapeHolds(int iFuncCode, int nByteCount, int nLength) {
    int iBody = ModbusBodyLength(iFuncCode);
    if (iBody == kBodyUnknown) return false;
    if (iBody == kBodyNeedsCount) iBody = ModbusCountedBodyLength(nByteCount);
    return iBody == nLength;
}

}  // namespace

ModbusTcpParse::ModbusTcpParse() : ModbusCodec(ZEL_LOG_MODULE, kTcpRequestLen) {}

int ModbusTcpParse::EncodeFrame(const unsigned char* pBody, int nBody, unsigned char* pFrame) const {
    // The number the next exchange takes; Number writes the one the frame
    // actually goes out under.
    const uint32_t dwNumber = m_dwNextExchange.load() & 0xFFFF;
    pFrame[0] = static_cast<unsigned char>(dwNumber >> 8);
    pFrame[1] = static_cast<unsigned char>(dwNumber);
    pFrame[2] = 0;
    pFrame[3] = 0;
    pFrame[4] = static_cast<unsigned char>(nBody >> 8);
    pFrame[5] = static_cast<unsigned char>(nBody);
    std::memcpy(pFrame + kMbapHeadLen, pBody, static_cast<size_t>(nBody));
    return kMbapHeadLen + nBody;
}

void ModbusTcpParse::Number(unsigned char* pFrame, int iLen) const {
    const int iNumber = m_iCurExchange.load();
    if (iLen < kMbapHeadLen || iNumber < 0) return;
    pFrame[0] = static_cast<unsigned char>(iNumber >> 8);
    pFrame[1] = static_cast<unsigned char>(iNumber);
}

void ModbusTcpParse::Begin() { m_iCurExchange = static_cast<int>(m_dwNextExchange.fetch_add(1) & 0xFFFF); }

void ModbusTcpParse::Await(int iPoll, int iDeviceAddr) {
    Begin();
    ModbusCodec::Await(iPoll, iDeviceAddr);
}

void ModbusTcpParse::AwaitSet(const SetArgs& args) {
    Begin();
    ModbusCodec::AwaitSet(args);
}

void ModbusTcpParse::AwaitNothing() {
    m_iCurExchange = kNoExchange;
    ModbusCodec::AwaitNothing();
}

AnswerKey ModbusTcpParse::KeyOfPoll(int iPoll, int iDeviceAddr) const {
    const AnswerKey key = ModbusCodec::KeyOfPoll(iPoll, iDeviceAddr);
    return key.bNamed ? key.InExchange(m_dwNextExchange.load() & 0xFFFF) : key;
}

AnswerKey ModbusTcpParse::KeyOfSet(const SetArgs& args) const {
    return ModbusCodec::KeyOfSet(args).InExchange(m_dwNextExchange.load() & 0xFFFF);
}

void ModbusTcpParse::ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) {
    class Scanner final : public ModbusScanner {
    public:
        Scanner(ModbusTcpParse& tcp, int iAwaited) : m_tcp(tcp), m_iAwaited(iAwaited) {}

        // The header frames by its length. A header that holds but whose PDU
        // does not fill that length is taken (as a damaged reply) only when it
        // carries the number awaited; elsewhere it is noise and the scan goes
        // on at the next byte, so that noise never claims the span of a reply.
        ModbusScan Classify(const PendingStream& stream, size_t iPos) override {
            const size_t nLeft = stream.Size() - iPos;
            if (nLeft >= 4 && (stream[iPos + 2] != 0 || stream[iPos + 3] != 0)) return {ModbusScan::kSkip, 1};
            if (nLeft < kMbapHeadLen) return {ModbusScan::kIncomplete, 0};
            const int nLength = Word(stream[iPos + 4], stream[iPos + 5]);
            if (nLength < kMinLength || nLength > kMaxLength) return {ModbusScan::kSkip, 1};
            if (nLeft < static_cast<size_t>(kUnitPos + 3)) return {ModbusScan::kIncomplete, 0};
            if (!ShapeHolds(stream[iPos + 7], stream[iPos + 8], nLength) &&
                !Own(Word(stream[iPos], stream[iPos + 1])))
                return {ModbusScan::kSkip, 1};
            const size_t nLen = static_cast<size_t>(kMbapHeadLen + nLength);
            if (nLeft < nLen) return {ModbusScan::kIncomplete, 0};
            return {ModbusScan::kFrame, nLen};
        }

        void OnFrame(const unsigned char* pFrame, int iLen) override {
            const int iNumber = Word(pFrame[0], pFrame[1]);
            const int iAddr = pFrame[kUnitPos];
            const int iFuncCode = pFrame[kUnitPos + 1];
            const int nByteCount = HasByteCount(iFuncCode) ? pFrame[kUnitPos + 2] : -1;
            if (!ShapeHolds(iFuncCode, pFrame[kUnitPos + 2], iLen - kMbapHeadLen)) {
                m_tcp.NoteBadChecksum(iAddr, iFuncCode);
                return;
            }
            // Another exchange's reply, late or repeated: it answers nothing here.
            if (!Own(iNumber)) return Stray(pFrame, iLen, iAddr, iFuncCode, nByteCount, iNumber);
            // Exception replies and echoes of writes carry no data to file.
            if (nByteCount < 0) {
                const bool bFields = iLen == kMbapHeadLen + kRequestBodyLen;
                const int iField1 = bFields ? Word(pFrame[kUnitPos + 2], pFrame[kUnitPos + 3]) : -1;
                const int iField2 = bFields ? Word(pFrame[kUnitPos + 4], pFrame[kUnitPos + 5]) : -1;
                if (m_tcp.AnswersAwaited(iAddr, iFuncCode) && m_tcp.EchoConfirms(iFuncCode, iField1, iField2)) {
                    Answered();
                    m_tcp.NoteAnswerWithoutData(iFuncCode, pFrame[kUnitPos + 2]);
                } else {
                    Stray(pFrame, iLen, iAddr, iFuncCode, -1, iNumber);
                }
                return;
            }
            if (nByteCount == 0) {
                if (!m_bLogged) ZEL_LOG("Return Byte Num Error");
                m_bLogged = true;
                return Stray(pFrame, iLen, iAddr, iFuncCode, 0, iNumber);
            }
            if (m_tcp.StoreFrame(iAddr, iFuncCode, nByteCount, pFrame, iLen)) {
                Answered();
                m_tcp.m_dwAnswers.fetch_add(1);
            } else {
                Stray(pFrame, iLen, iAddr, iFuncCode, nByteCount, iNumber);
            }
        }

    private:
        bool Own(int iNumber) const { return m_iAwaited == kAnyExchange || iNumber == m_iAwaited; }

        // One answer per exchange: a repeat of it is a copy, not an answer.
        void Answered() {
            if (m_iAwaited == kAnyExchange) return;
            m_iAwaited = kNoExchange;
            m_tcp.m_iCurExchange = kNoExchange;
        }

        void Stray(const unsigned char* pFrame, int iLen, int iAddr, int iFuncCode, int nByteCount, int iNumber) {
            m_tcp.m_store.m_last.NoteUnfiled(pFrame, static_cast<size_t>(iLen),
                                             KeyOf(iAddr, iFuncCode, nByteCount).InExchange(static_cast<uint32_t>(iNumber)));
        }

        ModbusTcpParse& m_tcp;
        int m_iAwaited;
        bool m_bLogged = false;  // one line per block
    };

    Scanner scanner(*this, m_iCurExchange.load());
    scanner.Run(sockHandle, pData, dwLen);
}

int ModbusTcpParse::ByteCountOf(const unsigned char (&btSlot)[kModbusSlotSize]) const {
    const int nLength = Word(btSlot[4], btSlot[5]);
    const int nByteNum = btSlot[kUnitPos + 2];
    if (btSlot[2] != 0 || btSlot[3] != 0 || btSlot[kUnitPos] == 0 || !HasByteCount(btSlot[kUnitPos + 1]) ||
        nByteNum == 0 || nLength != ModbusCountedBodyLength(nByteNum) || nLength > kMaxLength)
        return -1;
    return nByteNum;
}

int ModbusTcpParse::DataOf(const unsigned char (&btSlot)[kModbusSlotSize], unsigned char* btData) const {
    const int nByteNum = ByteCountOf(btSlot);
    if (nByteNum > 0) std::memcpy(btData, btSlot + kUnitPos + 3, static_cast<size_t>(nByteNum));
    return nByteNum;
}

int ModbusTcpParse::GetResponse(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, unsigned char* pData) {
    unsigned char btSlot[kModbusSlotSize];
    if (!ReadSlot(iDeviceAddr, iRegAddr, iRegCount, iFuncCode, pData != nullptr, btSlot)) return -1;
    const int nByteNum = ByteCountOf(btSlot);
    if (nByteNum < 0) return -1;
    return CopyDataBytes(btSlot + kUnitPos + 3, nByteNum, iRegAddr, iRegCount, pData);
}

}  // namespace zel
