// What the Modbus RTU, ASCII and TCP codecs share: checksums, frame lengths, the
// request table and the response store, the scan of held bytes and a new
// block, and the codec operations that do not depend on the framing.
#pragma once
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>

#include "codecs/AddressTables.h"
#include "codecs/Clock.h"
#include "codecs/Codec.h"
#include "codecs/Dialects.h"
#include "codecs/LastFiling.h"
#include "codecs/PendingStream.h"
#include "codecs/PollOutcome.h"
#include "codecs/ProfileSections.h"
#include "codecs/Text.h"
#include "codecs/ZeroedArray.h"
#include "platform/lock.h"

namespace zel {

class SocketHandle;

// 0 is broadcast and never answers; above 247 is reserved.
constexpr int kModbusMaxAddr = InfoOf(Family::ModbusRtu).iLastAddr;
static_assert(kModbusMaxAddr == InfoOf(Family::ModbusAscii).iLastAddr, "one store serves both framings");
constexpr int kModbusSlotSize = 200;  // also the longest reply of either framing

// CRC-16/MODBUS; the frame carries it low byte first. Crc16Update goes on
// from wCrc (0xFFFF to start), so that a frame in pieces needs no copy.
uint16_t CalcCrc16(const unsigned char* pData, int iLen);
uint16_t Crc16Update(uint16_t wCrc, const unsigned char* pData, size_t nLen);
// Modbus ASCII LRC over characters 1 to iLen - 1 of a text that starts with ':'.
unsigned char CalcLrc(const char* szText, int iLen);

// A register value for a write: the whole text as a decimal number, leading
// blanks and one sign allowed, 0 to 65535. False for anything else.
bool ParseRegisterValue(const char* szValue, uint16_t& wValue);

// Frame lengths. A reply's body is address, function code and what follows
// up to the checksum. kBodyNeedsCount: the third byte, a byte count, decides;
// that is the form of every function code without a fixed length of its own,
// vendor codes among them.
constexpr int kBodyUnknown = -1;
constexpr int kBodyNeedsCount = -2;
int ModbusBodyLength(int iFuncCode);
bool HasByteCount(int iFuncCode);
// The codes of the Modbus application protocol and their exceptions; any
// other is a vendor's.
bool IsStandardFunctionCode(int iFuncCode);
// Body of a reply whose third byte is nByteCount.
inline int ModbusCountedBodyLength(int nByteCount) { return 3 + nByteCount; }
inline int RtuFrameLength(int iBody) { return iBody + 2; }
inline int AscFrameLength(int iBody) { return 2 * iBody + 5; }  // ':' hex body, LRC, CR LF

// The byte count of the reply a request asks for, where the request fixes
// it (function codes 1 to 4); -1 for any other.
int ExpectedByteCount(const ModbusSection& request);

// A checked write as the host gives it: function code 5 (one coil), 6 (one
// register), 15 (coils) or 16 (registers), iCount values from iFirst on.
struct ModbusWriteArgs {
    int iDeviceAddr;
    int iFuncCode;
    int iFirst;
    int iCount;
    const uint16_t* pValues;
};

// How a read-out of the store went, for the codec to log.
enum class ModbusRead {
    kOk,
    kRefused,    // no buffer, negative register address or count
    kNoRequest,  // no request for the function code and register address
    kAddrBelow,  // device address below 1
    kAddrAbove,  // device address beyond the store
    kStale,      // nothing filed for the address within kMaxReplyAgeMs
};

// The requests of one profile, as a channel polls them.
struct ModbusTable {
    int nCount = 0;
    ModbusSection request[kMaxRequests] = {};
};

// Request tables, store and stamps of one codec. The store and the stamps
// are written by the receive thread and read by host threads, always under
// m_csStore; so are the tables, which a host thread may change (UseProfile).
// Every accessor that takes a request index takes the device address too:
// an address may poll by a profile of its own.
class ModbusStore {
public:
    ModbusStore() = default;
    ModbusStore(const ModbusStore&) = delete;
    ModbusStore& operator=(const ModbusStore&) = delete;

    // Reads the requests (at most kMaxRequests), and those of the profiles
    // that addresses use, empties every slot and sets every stamp to dwNow.
    // Returns the request count of the channel's own profile, 0 when there
    // is none.
    int Load(const char* szAppPath, const char* szProfileName, uint32_t dwNow);
    // The requests of iAddr from now on, from szProfileName (the channel's
    // own: back to them); the address forgets its slots and outcomes. kOk,
    // or a Result with szWhy set and the address left as it was.
    int UseProfile(const char* szAppPath, const char* szProfileName, int iAddr, char* szWhy, size_t nWhy);
    // The requests iAddr polls.
    int Count(int iAddr) const;

    // The request's profile values; false for an index outside the table.
    bool GetRequest(int iRequest, int iAddr, ModbusSection& request) const;

    // Highest request with this function code and startaddr <= iRegAddr, or -1.
    int FindRequestIndex(int iFuncCode, int iRegAddr, int iAddr) const;

    // Files pFrame in slot (iRequest, iAddr) when it answers that request:
    // same function code and, where the request fixes it, the byte count it
    // asked for. nByteCount is the frame's own count. True when filed.
    bool File(int iRequest, int iAddr, int iFuncCode, int nByteCount, const unsigned char* pFrame, int iLen,
              uint32_t dwNow);

    // The checks that come before a slot's own: request, address, age. On
    // kOk pSlot holds a copy of the slot, taken under the lock.
    ModbusRead Read(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, const Clock& clock,
                    unsigned char* pSlot) const;

    // Poll thread, once an exchange of request iRequest has ended; iException
    // -1 for none.
    void Settle(int iRequest, int iAddr, bool bAnswered, int iException);
    // The highest request with this function code whose block holds
    // [iFirst, iFirst + iCount), with its section; -1 for none.
    int FindCovering(int iFuncCode, int iFirst, int iCount, int iAddr, ModbusSection& request) const;
    // Under the lock: the outcome of (iRequest, iAddr) and a copy of its slot.
    PollOutcome ReadOutcome(int iRequest, int iAddr, unsigned char* pSlot) const;

    mutable RecursiveLock m_csStore;
    uint32_t m_dwRecvTick[kModbusMaxAddr] = {};
    // Touched only for requests a profile has, and of those only the
    // addresses that were filed or settled (m_used), so that a load empties
    // no page that was never written.
    ZeroedArray<PollOutcome[kMaxRequests][kModbusMaxAddr]> m_outcome;
    ZeroedArray<unsigned char[kMaxRequests][kModbusMaxAddr][kModbusSlotSize]> m_btResponse;
    LastFiling m_last{m_csStore};

private:
    // Empties every slot and outcome that was written.
    void Forget();
    void ForgetSlot(int iRequest, std::size_t a);
    // Empties the slots and outcomes of one address.
    void ForgetAddr(int iAddr);
    void Use(int iRequest, int iAddr) { m_used[iRequest].set(static_cast<std::size_t>(iAddr - 1)); }

    std::bitset<kModbusMaxAddr> m_used[kMaxRequests];
    AddressTables<ModbusTable, kModbusMaxAddr> m_tables;
};

// What a codec finds at a position of the stream.
struct ModbusScan {
    enum Kind { kSkip, kIncomplete, kFrame } kind;
    size_t nLen;  // bytes skipped or frame length
};

// Runs Classify over the held bytes and the block under sockHandle's lock,
// hands every complete frame to OnFrame in order and holds the start of an
// incomplete one (never more than kModbusSlotSize - 1 bytes). Returns the
// number of bytes now held.
class ModbusScanner {
public:
    virtual ModbusScan Classify(const PendingStream& stream, size_t iPos) = 0;
    virtual void OnFrame(const unsigned char* pFrame, int iLen) = 0;

    int Run(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen);

protected:
    ~ModbusScanner() = default;
};

// The codec operations that RTU, ASCII and TCP share; each framing adds its
// frames, its scan and its read-out.
class ModbusCodec : public Codec {
public:
    void LoadProfile(const char* szAppPath, const char* szProfileName) override;
    int PollCount(int iDeviceAddr) const override { return m_store.Count(iDeviceAddr); }
    int BuildPoll(int iPoll, int iDeviceAddr, unsigned char* pFrame, bool bLog) override;
    void Await(int iPoll, int iDeviceAddr) override;
    void AwaitSet(const SetArgs& args) override;
    void AwaitNothing() override;
    AnswerKey KeyOfPoll(int iPoll, int iDeviceAddr) const override;
    AnswerKey KeyOfSet(const SetArgs& args) const override;
    int BuildSet(const SetArgs& args, unsigned char* pFrame) override;
    uint32_t Answers() const override { return m_dwAnswers.load(); }
    void Settle(int iPoll, int iDeviceAddr, bool bAnswered) override;
    int UseProfile(const char* szAppPath, const char* szProfileName, int iDeviceAddr, char* szWhy,
                   size_t nWhy) override {
        return m_store.UseProfile(szAppPath, szProfileName, iDeviceAddr, szWhy, nWhy);
    }

    // The checked read-out: iCount values of registers (or coils, inputs)
    // from iFirst on, from the latest answer to the request that covers
    // them, if that answer is valid and no older than dwMaxAgeMs. iCount or
    // a Result; szWhy (nWhy bytes) says why not.
    int ReadRegisters(int iDeviceAddr, int iFuncCode, int iFirst, int iCount, uint16_t* pValues,
                      uint32_t* pdwAgeMs, uint32_t dwMaxAgeMs, char* szWhy, size_t nWhy) const;
    LastFiling& Filings() override { return m_store.m_last; }

    // The frame of a checked write into pFrame (kMaxSendFrame bytes): its
    // length, or a Result with szWhy (nWhy bytes) set.
    int BuildWrite(const ModbusWriteArgs& write, unsigned char* pFrame, char* szWhy, size_t nWhy) const;
    // After AwaitNothing, before the write goes out: only a reply whose
    // fields confirm it answers it (the echo of 5 and 6, the first register
    // and count of 15 and 16). Await and AwaitNothing end it.
    void ExpectEcho(const ModbusWriteArgs& write);
    // Since ExpectEcho: whether a reply of the device and function code
    // written came whose fields did not confirm the write, and its fields.
    bool WrongEcho(int& iField1, int& iField2) const;
    // The exception code the device answered the exchange with, -1 for none.
    int Exception() const { return m_iException.load(); }

    // The frame of a request, or of a set (a write of one register or coil):
    // 1 with the framing's request length in pFrame; 0 when there is nothing
    // to send (a set value that is refused is logged).
    int BuildRequest(int iRequestIndex, unsigned char* pFrame, int iDeviceAddr);
    int BuildSetCommand(unsigned char* pFrame, int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode,
                        const char* szValue);

    std::atomic<int> m_nCurRequest{0};
    std::atomic<uint32_t> m_dwAnswers{0};
    // The device and function code awaited; address 0: none named, a reply
    // of any device answers.
    std::atomic<int> m_nCurAddr{0};
    std::atomic<int> m_nCurFuncCode{0};
    // The exception code with which the device answered the request
    // awaited, -1 for none.
    std::atomic<int> m_iException{-1};
    // The fields that confirm the write awaited, -1 when any echo does.
    std::atomic<int> m_iEchoField1{-1};
    std::atomic<int> m_iEchoField2{-1};
    // The fields of an echo that did not confirm it, -1 while none came.
    std::atomic<int> m_iWrongField1{-1};
    std::atomic<int> m_iWrongField2{-1};
    int m_nRequestCount = 0;  // of the channel's own profile

protected:
    // szLogModule names the framing's module in its log lines.
    ModbusCodec(const char* szLogModule, int iRequestFrameLength)
        : m_szLogModule(szLogModule), m_iRequestFrameLength(iRequestFrameLength) {}
    ~ModbusCodec() = default;

    // Address, function code and two 16-bit fields, high byte first: the
    // body of every poll and set; a write of several adds a byte count and
    // the values. EncodeFrame frames a body as the wire wants it and
    // returns the frame's length.
    static constexpr int kRequestBodyLen = 6;
    virtual int EncodeFrame(const unsigned char* pBody, int nBody, unsigned char* pFrame) const = 0;
    // The data bytes of a filed reply (the framing's checksum holds) into
    // btData; their count, or -1 when the slot holds no valid reply.
    virtual int DataOf(const unsigned char (&btSlot)[kModbusSlotSize], unsigned char* btData) const = 0;
    // The legacy read-out of the binary framings: the register address is a
    // byte offset into the nByteNum data bytes, and at most two bytes per
    // register are copied up to their end. 0, or -1 past the end.
    static int CopyDataBytes(const unsigned char* pBytes, int nByteNum, int iRegAddr, int iRegCount,
                             unsigned char* pData);
    // Receive thread: a reply without data answered the request awaited.
    void NoteAnswerWithoutData(int iFuncCode, int iExceptionCode);
    // Receive thread: whether a reply without data of the device and code
    // awaited answers it: iField1 and iField2 are its two 16-bit fields, -1
    // where the frame has none. False (and noted) for an echo that does not
    // confirm the write awaited.
    bool EchoConfirms(int iFuncCode, int iField1, int iField2);

    // What a reply of this device, code and byte count (-1 none) names.
    static AnswerKey KeyOf(int iAddr, int iFuncCode, int nByteCount);
    // An echo or exception from the device and for the code awaited.
    bool AnswersAwaited(int iAddr, int iFuncCode) const;
    void NoteUnfiled(const unsigned char* pFrame, int iLen, int iAddr, int iFuncCode, int nByteCount);
    // Receive thread: a whole reply of this device and code fails its checksum.
    void NoteBadChecksum(int iAddr, int iFuncCode);
    // Files a frame under the request awaited; false when it answers none.
    bool StoreFrame(int iAddr, int iFuncCode, int nByteCount, const unsigned char* pFrame, int iLen);
    // The checks of a read-out before the slot's own, logged as both framings
    // log them; true with a copy of the slot in btSlot.
    bool ReadSlot(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, bool bOut,
                  unsigned char (&btSlot)[kModbusSlotSize]) const;

    const char* const m_szLogModule;
    const int m_iRequestFrameLength;
    ModbusStore m_store;  // requests, slots and stamps, under m_store.m_csStore
};

}  // namespace zel
