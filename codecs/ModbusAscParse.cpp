/*
 * Turns request bodies into Modbus ASCII frames and received text into filed replies.
 * ParseReceived hands each block to a local Scanner, which finds whole frames by their function
 * code and then files a reply, counts it as an answer without data, or notes it as unfiled.
 * Reading happens later and separately: GetResponse and DataOf work on slots that still hold the
 * frame as text, two characters per byte. Both go through CheckSlot first, because a frame whose
 * LRC fails is filed as well.
 */
#include "codecs/ModbusAscParse.h"

#include <cstring>

#include "diag/Log.h"

#define ZEL_LOG_MODULE ".\\ModbusAscParse.cpp"

namespace zel {

namespace {

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr int kAscRequestLen = InfoOf(Family::ModbusAscii).iPollFrameMax;  // ':' six bytes as hex, LRC, CR LF
static_assert(kAscRequestLen == 1 + 2 * 6 + 2 + 2, "an ASCII request is ':', six bytes, LRC, CR LF");
// ':' is at 0, the address at 1 and 2, the function code at 3 and 4, the byte count at 5 and 6.
constexpr int kDataPos = 7;         // first data character of a reply

// The 16-bit field of four hex characters; every character of a frame is
// one (the scan has checked it).
int HexWord(const unsigned char* pHex) { return HexByte(pHex[0], pHex[1]) << 8 | HexByte(pHex[2], pHex[3]); }

size_t NextColon(const PendingStream& stream, size_t iFrom) { return stream.Find(':', iFrom, stream.Size()); }

// Character k of a frame that is nLen long (0 while the length is unknown):
// hex digits between ':' and the line end.
bool FitsFrame(unsigned char c, size_t k, size_t nLen) {
    // While the length is unknown neither line-end test applies, so a CR that comes too early
    // breaks the frame. With nLen 17, CR must be character 15 and LF character 16.
    if (nLen != 0 && k == nLen - 2) return c == kCR;
    if (nLen != 0 && k == nLen - 1) return c == kLF;
    return HexValue(c) >= 0;
}

// Whether the two LRC characters at iLrcPos sum what comes before them.
bool LrcHolds(const unsigned char* pText, int iLrcPos) {
    char szLrc[2];
    PutHexByte(szLrc, CalcLrc(reinterpret_cast<const char*>(pText), iLrcPos));
    return pText[iLrcPos] == static_cast<unsigned char>(szLrc[0]) &&
           pText[iLrcPos + 1] == static_cast<unsigned char>(szLrc[1]);
}

}  // namespace

ModbusAscParse::ModbusAscParse() : ModbusCodec(ZEL_LOG_MODULE, kAscRequestLen) {}

// The LRC is summed over the characters already written, so the body has to be in place first.
// pFrame needs 2 * nBody + 5 characters: a six-byte body takes 1 + 12 + 2 + 2 = 17.
int ModbusAscParse::EncodeFrame(const unsigned char* pBody, int nBody, unsigned char* pFrame) const {
    char* szFrame = reinterpret_cast<char*>(pFrame);
    szFrame[0] = ':';
    for (int i = 0; i < nBody; ++i) PutHexByte(szFrame + 1 + 2 * i, pBody[i]);
    const int iLrcPos = 1 + 2 * nBody;
    PutHexByte(szFrame + iLrcPos, CalcLrc(szFrame, iLrcPos));
    szFrame[iLrcPos + 2] = static_cast<char>(kCR);
    szFrame[iLrcPos + 3] = static_cast<char>(kLF);
    return AscFrameLength(nBody);
}

void ModbusAscParse::ParseReceived(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) {
    class Scanner final : public ModbusScanner {
    public:
        explicit Scanner(ModbusAscParse& asc) : m_asc(asc) {}

        ModbusScan Classify(const PendingStream& stream, size_t iPos) override {
            if (stream[iPos] != ':') return {ModbusScan::kSkip, NextColon(stream, iPos) - iPos};
            const size_t nLeft = stream.Size() - iPos;
            size_t nLen = 0;
            for (size_t k = 1; k < nLeft; ++k) {
                if (!FitsFrame(stream[iPos + k], k, nLen)) return Broken(stream, iPos);
                // At k == 4 the function code is complete, at k == 6 the byte count. FitsFrame has
                // passed each character up to k by then, so HexByte reads hex digits only.
                if (nLen == 0 && (k == 4 || k == 6)) {
                    int iBody = ModbusBodyLength(HexByte(stream[iPos + 3], stream[iPos + 4]));
                    if (iBody == kBodyUnknown) return Broken(stream, iPos);
                    if (iBody == kBodyNeedsCount) {
                        if (k == 4) continue;  // the count comes next
                        iBody = ModbusCountedBodyLength(HexByte(stream[iPos + 5], stream[iPos + 6]));
                    }
                    nLen = static_cast<size_t>(AscFrameLength(iBody));
                    // Run could not hand over a frame longer than a slot, so it is given up here
                    // instead of being waited for.
                    if (nLen > static_cast<size_t>(kModbusSlotSize)) return Broken(stream, iPos);
                }
                if (nLen != 0 && k == nLen - 1) return {ModbusScan::kFrame, nLen};
            }
            return {ModbusScan::kIncomplete, 0};
        }

        void OnFrame(const unsigned char* pFrame, int iLen) override {
            const int iAddr = HexByte(pFrame[1], pFrame[2]);
            const int iFuncCode = HexByte(pFrame[3], pFrame[4]);
            // Filed all the same: the read-out tells the host of it.
            if (!LrcHolds(pFrame, iLen - 4)) m_asc.NoteBadChecksum(iAddr, iFuncCode);
            if (iAddr == 0) {
                Log(kAddrZero, iAddr);
                m_asc.NoteUnfiled(pFrame, iLen, iAddr, iFuncCode, -1);
                return;
            }
            // Exception replies and echoes of writes carry no data to file.
            if (!HasByteCount(iFuncCode)) {
                // Only a six-byte body has two 16-bit fields. An exception reply is 1 + 2 * 3 + 4
                // = 11 characters long and gets -1 for both, which EchoConfirms lets through
                // because of the code's high bit.
                const bool bFields = iLen == AscFrameLength(kRequestBodyLen);
                const int iField1 = bFields ? HexWord(pFrame + 5) : -1;
                const int iField2 = bFields ? HexWord(pFrame + 9) : -1;
                // AnswersAwaited is asked first because EchoConfirms records the fields of an echo
                // that differs; another device's echo must not get that far.
                if (m_asc.AnswersAwaited(iAddr, iFuncCode) && m_asc.EchoConfirms(iFuncCode, iField1, iField2)) {
                    m_asc.NoteAnswerWithoutData(iFuncCode, HexByte(pFrame[5], pFrame[6]));
                } else {
                    m_asc.NoteUnfiled(pFrame, iLen, iAddr, iFuncCode, -1);
                }
                return;
            }
            const int nByteNum = HexByte(pFrame[5], pFrame[6]);
            if (nByteNum == 0) {
                Log(kCountZero, nByteNum);
                m_asc.NoteUnfiled(pFrame, iLen, iAddr, iFuncCode, 0);
                return;
            }
            if (StoreFrame(pFrame, iLen)) {
                m_asc.m_dwAnswers.fetch_add(1);
            } else {
                m_asc.NoteUnfiled(pFrame, iLen, iAddr, iFuncCode, nByteNum);
            }
        }

        void LogHeld() { Log(kHeld, 0); }

        bool StoreFrame(const unsigned char* pFrame, int iLen) {
            // 11 characters are ':', address, function code, byte count, LRC, CR and LF with no
            // data at all.
            if (iLen < 11 || iLen > kModbusSlotSize) return false;
            return m_asc.StoreFrame(HexByte(pFrame[1], pFrame[2]), HexByte(pFrame[3], pFrame[4]),
                                    HexByte(pFrame[5], pFrame[6]), pFrame, iLen);
        }

    private:
        enum Line { kAddrZero, kCountZero, kHeld };

        // One line per block: the first situation found.
        void Log(Line line, int iValue) {
            if (m_bLogged) return;
            m_bLogged = true;
            switch (line) {
            case kAddrZero:
                ZEL_LOG("AddrCode = %d Error", iValue);
                break;
            case kCountZero:
                ZEL_LOG("Return Byte Num = %d Error", iValue);
                break;
            case kHeld:
                ZEL_LOG("sockHandle.m_nPendingSize > 0");
                break;
            }
        }

        static ModbusScan Broken(const PendingStream& stream, size_t iPos) {
            // The search starts behind the rejected colon, otherwise the same one would be found
            // again. In ":01:0103..." the colon at 3 breaks the first frame, so 3 characters are
            // skipped and the scan resumes on it.
            return {ModbusScan::kSkip, NextColon(stream, iPos + 1) - iPos};
        }

        ModbusAscParse& m_asc;
        bool m_bLogged = false;
    };

    Scanner scanner(*this);
    if (scanner.Run(sockHandle, pData, dwLen) > 0 && pData && dwLen > 0) scanner.LogHeld();
}

namespace {

enum class SlotCheck { kEmpty, kBadLrc, kValid };

// Whether the slot holds a whole reply whose LRC holds; its byte count in
// nByteNum.
SlotCheck CheckSlot(const unsigned char (&btSlot)[kModbusSlotSize], int& nByteNum) {
    const int iAddr = HexByte(btSlot[1], btSlot[2]);
    const int iFuncCodeFiled = HexByte(btSlot[3], btSlot[4]);
    nByteNum = HexByte(btSlot[5], btSlot[6]);
    // An emptied slot holds zero bytes, which are not hex digits, so it ends here as empty and not
    // as a bad LRC.
    if (iAddr <= 0 || iFuncCodeFiled <= 0 || nByteNum <= 0) return SlotCheck::kEmpty;
    // With 4 data bytes the data fills 7 to 14, the LRC is at 15 and 16, and CR LF at 17 and 18.
    // The test below keeps LrcHolds inside the slot whatever count the text claims.
    const int iLrcPos = 2 * nByteNum + 7;
    if (iLrcPos + 4 > kModbusSlotSize) return SlotCheck::kEmpty;
    if (!LrcHolds(btSlot, iLrcPos)) return SlotCheck::kBadLrc;
    return SlotCheck::kValid;
}

}  // namespace

int ModbusAscParse::DataOf(const unsigned char (&btSlot)[kModbusSlotSize], unsigned char* btData) const {
    int nByteNum = 0;
    // An empty slot and a bad LRC both become -1. The caller provides btData with room for every
    // counted byte; ReadRegisters passes a whole slot's size.
    if (CheckSlot(btSlot, nByteNum) != SlotCheck::kValid) return -1;
    for (int i = 0; i < nByteNum; ++i) {
        const int iByte = HexByte(btSlot[kDataPos + 2 * i], btSlot[kDataPos + 2 * i + 1]);
        if (iByte < 0) return -1;
        btData[i] = static_cast<unsigned char>(iByte);
    }
    return nByteNum;
}

int ModbusAscParse::GetResponse(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, char* pData) {
    unsigned char btSlot[kModbusSlotSize];
    // A null pData goes in as bOut false, which makes the read fail before anything is copied.
    if (!ReadSlot(iDeviceAddr, iRegAddr, iRegCount, iFuncCode, pData != nullptr, btSlot)) return -1;
    int nByteNum = 0;
    switch (CheckSlot(btSlot, nByteNum)) {
    case SlotCheck::kEmpty:
        return -1;
    case SlotCheck::kBadLrc:
        ZEL_LOG("asc Lrc error");
        return -1;
    case SlotCheck::kValid:
        break;
    }
    // At most n characters, not 2n: hosts read it that way.
    const long long nWanted = 2LL * iRegCount;
    // ReadSlot has refused a negative iRegCount, so nCopy cannot be negative. The text gets no
    // terminating zero here.
    const int nCopy = nWanted < nByteNum ? static_cast<int>(nWanted) : nByteNum;
    std::memcpy(pData, btSlot + kDataPos, static_cast<size_t>(nCopy));
    return 0;
}

}  // namespace zel
