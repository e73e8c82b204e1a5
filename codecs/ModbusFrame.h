// What the Modbus RTU and ASCII codecs share: checksums, hexadecimal text,
// frame lengths, the request table and the response store, and the joining
// of held bytes with a new block.
#pragma once
#include <cstddef>
#include <cstdint>

#include "codecs/Clock.h"
#include "codecs/LastFiling.h"
#include "codecs/ProfileSections.h"
#include "codecs/Text.h"
#include "codecs/ZeroedArray.h"
#include "platform/lock.h"

namespace zel {

class SocketHandle;

constexpr int kModbusMaxAddr = 100;
constexpr int kModbusSlotSize = 200;  // also the longest frame of either framing

// CRC-16/MODBUS, bit by bit; the frame carries it low byte first.
uint16_t CalcCrc16(const unsigned char* pData, int iLen);
// Modbus ASCII LRC over characters 1 to iLen - 1 of a text that starts with ':'.
unsigned char CalcLrc(const char* szText, int iLen);

// A register value for a write: the whole text as a decimal number, leading
// blanks and one sign allowed, 0 to 65535. False for anything else.
bool ParseRegisterValue(const char* szValue, uint16_t& wValue);

// Frame lengths. A reply's body is address, function code and what follows
// up to the checksum. kBodyNeedsCount: the third byte, a byte count, decides.
constexpr int kBodyUnknown = -1;
constexpr int kBodyNeedsCount = -2;
int ModbusBodyLength(int iFuncCode);
bool HasByteCount(int iFuncCode);
// Body of a reply whose third byte is nByteCount.
inline int ModbusCountedBodyLength(int nByteCount) { return 3 + nByteCount; }
inline int RtuFrameLength(int iBody) { return iBody + 2; }
inline int AscFrameLength(int iBody) { return 2 * iBody + 5; }  // ':' hex body, LRC, CR LF

// How a read-out of the store went, for the codec to log.
enum class ModbusRead {
    kOk,
    kRefused,    // no buffer, negative register address or count
    kNoRequest,  // no request for the function code and register address
    kAddrBelow,  // device address below 1
    kAddrAbove,  // device address beyond the store
    kStale,      // nothing filed for the address within kMaxReplyAgeMs
};

// Request table, store and stamps of one codec. The store and the stamps are
// written by the receive thread and read by host threads, always under
// m_csStore.
class ModbusStore {
public:
    ModbusStore() = default;
    ModbusStore(const ModbusStore&) = delete;
    ModbusStore& operator=(const ModbusStore&) = delete;

    // Reads the requests (at most kMaxRequests), empties their slots and sets
    // every stamp to dwNow. Returns the request count, 0 when there is none.
    int Load(const char* szAppPath, const char* szProfileName, uint32_t dwNow);

    // The request's profile values; false for an index outside the table.
    bool GetRequest(int iRequest, ModbusSection& request) const;

    // Highest request with this function code and startaddr <= iRegAddr, or -1.
    int FindRequestIndex(int iFuncCode, int iRegAddr) const;

    // Files pFrame in slot (iRequest, iAddr) when it answers that request:
    // same function code and the byte count that the request asked for.
    // nByteCount is the frame's own count. True when filed.
    bool File(int iRequest, int iAddr, int iFuncCode, int nByteCount, const unsigned char* pFrame, int iLen,
              uint32_t dwNow);

    // The checks that come before a slot's own: request, address, age. On
    // kOk pSlot holds a copy of the slot, taken under the lock.
    ModbusRead Read(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, const Clock& clock,
                    unsigned char* pSlot) const;

    mutable RecursiveLock m_csStore;
    uint32_t m_dwRecvTick[kModbusMaxAddr] = {};
    ZeroedArray<unsigned char[kMaxRequests][kModbusMaxAddr][kModbusSlotSize]> m_btResponse;
    LastFiling m_last{m_csStore};

private:
    int m_nRequestCount = 0;
    ModbusSection m_request[kMaxRequests] = {};
};

// The bytes held in a SocketHandle followed by a new block, read as one
// stream.
class ModbusStream {
public:
    ModbusStream(const unsigned char* pHeld, size_t nHeld, const unsigned char* pData, size_t nData)
        : m_pHeld(pHeld), m_nHeld(nHeld), m_pData(pData), m_nSize(nHeld + nData) {}

    size_t Size() const { return m_nSize; }
    unsigned char At(size_t i) const { return i < m_nHeld ? m_pHeld[i] : m_pData[i - m_nHeld]; }
    void Copy(size_t iFrom, size_t nLen, unsigned char* pOut) const {
        for (size_t i = 0; i < nLen; ++i) pOut[i] = At(iFrom + i);
    }

private:
    const unsigned char* m_pHeld;
    size_t m_nHeld;
    const unsigned char* m_pData;
    size_t m_nSize;
};

// What a codec finds at a position of the stream.
struct ModbusScan {
    enum Kind { kSkip, kIncomplete, kFrame } kind;
    size_t nLen;  // bytes skipped or frame length
};

// Runs pClassify over the held bytes and the block under sockHandle's lock,
// hands every complete frame to pOnFrame in order and holds the start of an
// incomplete one (never more than kModbusSlotSize - 1 bytes). Returns the
// number of bytes now held.
class ModbusScanner {
public:
    virtual ModbusScan Classify(const ModbusStream& stream, size_t iPos) = 0;
    virtual void OnFrame(const unsigned char* pFrame, int iLen) = 0;

    int Run(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen);

protected:
    ~ModbusScanner() = default;
};

}  // namespace zel
