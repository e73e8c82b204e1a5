/*
 * Holds what the Modbus codecs share: checksums, reply lengths, the store of requests and reply
 * slots, the cutting of frames from a stream, and the state of the exchange under way. Await or
 * AwaitSet names the device and function code expected, and ExpectEcho adds the fields of a write.
 * Run then passes whole frames to a codec's OnFrame, which compares them with that state and files
 * them through StoreFrame or counts them through NoteAnswerWithoutData. Settle records how the
 * poll ended, and ReadRegisters judges that record before it decodes the slot. Tables, slots and
 * stamps are guarded by m_csStore, while the awaited state is kept in atomics that the receive
 * side reads without that lock.
 */
#include "codecs/ModbusFrame.h"

#include <cstdio>
#include <cstring>

#include "codecs/Result.h"
#include "diag/Log.h"
#include "transport/SocketHandle.h"

namespace zel {

namespace {

// The CRC of each byte value, from the polynomial 0xA001 (reflected 0x8005).
struct Crc16Table {
    uint16_t wEntry[256];
    constexpr Crc16Table() : wEntry() {
        for (int n = 0; n < 256; ++n) {
            uint16_t wCrc = static_cast<uint16_t>(n);
            for (int bit = 0; bit < 8; ++bit) {
                // For n = 1 the first step gives 0xA001 and the seven after it end at 0xC0C1,
                // which is entry 1.
                wCrc = static_cast<uint16_t>((wCrc & 1) ? (wCrc >> 1) ^ 0xA001 : wCrc >> 1);
            }
            wEntry[n] = wCrc;
        }
    }
};
constexpr Crc16Table kCrc16Table;

}  // namespace

// Takes the running CRC, so a frame can be summed in pieces; the first piece starts from 0xFFFF,
// as in CalcCrc16.
uint16_t Crc16Update(uint16_t wCrc, const unsigned char* pData, size_t nLen) {
    for (size_t i = 0; i < nLen; ++i) {
        wCrc = static_cast<uint16_t>((wCrc >> 8) ^ kCrc16Table.wEntry[(wCrc ^ pData[i]) & 0xFF]);
    }
    return wCrc;
}

uint16_t CalcCrc16(const unsigned char* pData, int iLen) {
    return iLen > 0 ? Crc16Update(0xFFFF, pData, static_cast<size_t>(iLen)) : 0xFFFF;
}

unsigned char CalcLrc(const char* szText, int iLen) {
    unsigned int nSum = 0;
    // Starts at 1 to leave out the ':'. A last character without a partner is ignored, and a pair
    // that is not hex counts as 0.
    for (int i = 1; i + 1 < iLen; i += 2) {
        const int iByte = HexByte(static_cast<unsigned char>(szText[i]), static_cast<unsigned char>(szText[i + 1]));
        nSum += static_cast<unsigned int>(iByte < 0 ? 0 : iByte);
    }
    // For ":010300000002" the sum is 1 + 3 + 2 = 6 and the LRC 0xFA. A sum whose low byte is 0
    // gives 0x100, which the cast turns into 0.
    return static_cast<unsigned char>(0x100 - (nSum & 0xFF));
}

bool ParseRegisterValue(const char* szValue, uint16_t& wValue) {
    long lValue = 0;
    // wValue keeps its former content when the text is refused.
    if (!ParseDecimal(szValue, 0xFFFF, lValue)) return false;
    wValue = static_cast<uint16_t>(lValue);
    return true;
}

int ModbusBodyLength(int iFuncCode) {
    // Tested before the switch, otherwise a code such as 0x83 would fall to the default and its
    // exception code would be read as a byte count.
    if (iFuncCode & 0x80) return 3;  // exception: address, function, code
    switch (iFuncCode) {
    case 0x00:  // no such function
        return kBodyUnknown;
    case 0x05: case 0x06: case 0x0F: case 0x10:  // echoes of writes
    case 0x08:                                   // diagnostics echo
    case 0x0B:                                   // comm event counter
        return 6;
    case 0x07:  // exception status
        return 3;
    case 0x16:  // mask write echo
        return 8;
    default:  // reads, file records, vendor codes: a byte count says how much follows
        return kBodyNeedsCount;
    }
}

bool HasByteCount(int iFuncCode) { return ModbusBodyLength(iFuncCode) == kBodyNeedsCount; }

bool IsStandardFunctionCode(int iFuncCode) {
    if (iFuncCode & 0x80) return true;
    switch (iFuncCode) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08:
    case 0x0B: case 0x0C: case 0x0F: case 0x10: case 0x11: case 0x14: case 0x15: case 0x16: case 0x17:
        return true;
    default:
        return false;
    }
}

int ExpectedByteCount(const ModbusSection& request) {
    // What the poll frame carried: the low 8 bits of the code, 16 of the count.
    const int iFuncCode = request.funccode & 0xFF;
    const int nRegNum = request.regnum & 0xFFFF;
    // 10 registers give 20 bytes, 10 coils (10 + 7) / 8 = 2 bytes. For other codes -1 tells
    // ModbusStore::File to accept any count above 0.
    if (iFuncCode == 0x03 || iFuncCode == 0x04) return 2 * nRegNum;
    if (iFuncCode == 0x01 || iFuncCode == 0x02) return (nRegNum + 7) / 8;
    return -1;
}

namespace {

// The requests of a profile; a missing file or section gives none.
void LoadTable(const char* szAppPath, const char* szProfileName, ModbusTable& table) {
    int nCount = ReadRequestCount(szAppPath, szProfileName);
    if (nCount > kMaxRequests) nCount = kMaxRequests;
    // Cleared before reading, so entries beyond the new count keep nothing of an earlier profile.
    table = ModbusTable{};
    for (int r = 0; r < nCount; ++r) {
        char szSection[32];
        std::snprintf(szSection, sizeof(szSection), "request%d", r + 1);
        ReadModbusSection(szAppPath, szProfileName, szSection, table.request[r]);
    }
    table.nCount = nCount > 0 ? nCount : 0;
}

}  // namespace

int ModbusStore::Load(const char* szAppPath, const char* szProfileName, uint32_t dwNow) {
    // The profile's own table is read before the lock is taken, so this file access does not hold
    // up the receive thread.
    ModbusTable own;
    LoadTable(szAppPath, szProfileName, own);
    LockGuard guard(m_csStore);
    // Replies filed under the old requests must go, or they would be read as answers to whatever
    // request now has the same index.
    Forget();
    m_tables.Own() = own;
    m_tables.SetOwnName(szProfileName);
    m_tables.ForEachUsed([](ModbusTable& table, const char* szApp, const char* szName) {
        LoadTable(szApp, szName, table);
    });
    // With fresh stamps, Read does not call a device stale right after loading; its slot is still
    // empty, and that is what the reader finds.
    if (own.nCount > 0)
        for (uint32_t& dwTick : m_dwRecvTick) dwTick = dwNow;
    // The slot m_last points to has just been emptied, so a held copy or a withdrawal must no
    // longer refer to it.
    m_last.Forget();
    return own.nCount;
}

// ForgetAddr is handed over along with the loader, so only the replies of iAddr are dropped and
// the other devices keep theirs.
int ModbusStore::UseProfile(const char* szAppPath, const char* szProfileName, int iAddr, char* szWhy, size_t nWhy) {
    return m_tables.Use(
        m_csStore, iAddr, szAppPath, szProfileName,
        [](ModbusTable& table, const char* szApp, const char* szName) { LoadTable(szApp, szName, table); },
        [&](const ModbusTable&) { ForgetAddr(iAddr); }, szWhy, nWhy);
}

int ModbusStore::Count(int iAddr) const {
    LockGuard guard(m_csStore);
    return m_tables.Of(iAddr).nCount;
}

// Call with m_csStore held. The stamp stays as it is, because m_dwRecvTick has one entry per
// address, shared by all its requests.
void ModbusStore::ForgetSlot(int iRequest, std::size_t a) {
    std::memset(m_btResponse[iRequest][a], 0, sizeof(m_btResponse[iRequest][a]));
    m_outcome[iRequest][a] = PollOutcome{};
    m_used[iRequest].reset(a);
}

void ModbusStore::ForgetAddr(int iAddr) {
    // The address is turned into an index without a check, so it must lie between 1 and
    // kModbusMaxAddr.
    const std::size_t a = static_cast<std::size_t>(iAddr - 1);
    for (int r = 0; r < kMaxRequests; ++r) {
        if (m_used[r].test(a)) ForgetSlot(r, a);
    }
}

void ModbusStore::Forget() {
    for (int r = 0; r < kMaxRequests; ++r) {
        // ForgetSlot clears the bit it handles, so any() turns false after the last used address
        // and the rest are not visited.
        for (std::size_t a = 0; m_used[r].any() && a < static_cast<std::size_t>(kModbusMaxAddr); ++a) {
            if (m_used[r].test(a)) ForgetSlot(r, a);
        }
    }
}

void ModbusStore::Settle(int iRequest, int iAddr, bool bAnswered, int iException) {
    if (iAddr < 1 || iAddr > kModbusMaxAddr) return;
    LockGuard guard(m_csStore);
    if (iRequest < 0 || iRequest >= m_tables.Of(iAddr).nCount) return;
    Use(iRequest, iAddr);
    // The stamp is taken as it stands now: it belongs to the address, and the next reply to
    // another request of the same device moves it.
    m_outcome[iRequest][iAddr - 1] = PollOutcome::Settled(bAnswered, iException, m_dwRecvTick[iAddr - 1]);
}

int ModbusStore::FindCovering(int iFuncCode, int iFirst, int iCount, int iAddr, ModbusSection& request) const {
    LockGuard guard(m_csStore);
    const ModbusTable& table = m_tables.Of(iAddr);
    // Runs from the last request to the first, so of two that cover the range the later one in the
    // profile wins.
    for (int r = table.nCount - 1; r >= 0; --r) {
        // What the poll frame carried.
        const ModbusSection& candidate = table.request[r];
        const long long nStart = candidate.startaddr & 0xFFFF, nNum = candidate.regnum & 0xFFFF;
        // One request must cover the whole range. Start 100 with 10 registers covers 5 from 105,
        // since 110 <= 110, but not 6. The sum is made in long long so that it cannot overflow.
        if ((candidate.funccode & 0xFF) == iFuncCode && nStart <= iFirst &&
            static_cast<long long>(iFirst) + iCount <= nStart + nNum) {
            request = candidate;
            return r;
        }
    }
    return -1;
}

PollOutcome ModbusStore::ReadOutcome(int iRequest, int iAddr, unsigned char* pSlot) const {
    LockGuard guard(m_csStore);
    if (iAddr < 1 || iAddr > kModbusMaxAddr || iRequest < 0 || iRequest >= m_tables.Of(iAddr).nCount)
        return PollOutcome{};
    // Slot and outcome are copied under one lock, so they belong together. When the request or
    // address is out of range, pSlot is left untouched.
    std::memcpy(pSlot, m_btResponse[iRequest][iAddr - 1], kModbusSlotSize);
    return m_outcome[iRequest][iAddr - 1];
}

bool ModbusStore::GetRequest(int iRequest, int iAddr, ModbusSection& request) const {
    LockGuard guard(m_csStore);
    const ModbusTable& table = m_tables.Of(iAddr);
    if (iRequest < 0 || iRequest >= table.nCount) return false;
    request = table.request[iRequest];
    return true;
}

int ModbusStore::FindRequestIndex(int iFuncCode, int iRegAddr, int iAddr) const {
    LockGuard guard(m_csStore);
    const ModbusTable& table = m_tables.Of(iAddr);
    for (int r = table.nCount - 1; r >= 0; --r) {
        // Unlike FindCovering this looks at the start only. With requests at 0 and 100 in that
        // order, address 150 finds the second and 50 the first; the end of a request plays no
        // part.
        if (table.request[r].funccode == iFuncCode && table.request[r].startaddr <= iRegAddr) return r;
    }
    return -1;
}

bool ModbusStore::File(int iRequest, int iAddr, int iFuncCode, int nByteCount, const unsigned char* pFrame, int iLen,
                       uint32_t dwNow) {
    if (iAddr < 1 || iAddr > kModbusMaxAddr || iLen <= 0 || iLen > kModbusSlotSize || nByteCount <= 0) return false;
    LockGuard guard(m_csStore);
    const ModbusTable& table = m_tables.Of(iAddr);
    if (iRequest < 0 || iRequest >= table.nCount) return false;
    const ModbusSection& request = table.request[iRequest];
    if (iFuncCode != (request.funccode & 0xFF)) return false;
    const int nExpected = ExpectedByteCount(request);
    // A poll for 10 registers takes only a reply of 20 bytes. A late reply to a request of another
    // size is turned away here, although device and function code match.
    if (nExpected >= 0 && nByteCount != nExpected) return false;
    Use(iRequest, iAddr);
    // m_last may hold the frame instead of filing it, when it repeats the last one for another
    // slot. That still returns true and counts as an answer.
    m_last.File(pFrame, static_cast<size_t>(iLen), m_btResponse[iRequest][iAddr - 1], kModbusSlotSize,
                &m_dwRecvTick[iAddr - 1], dwNow);
    return true;
}

ModbusRead ModbusStore::Read(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, const Clock& clock,
                             unsigned char* pSlot) const {
    if (!pSlot || iRegAddr < 0 || iRegCount < 0) return ModbusRead::kRefused;
    uint32_t dwStamp;
    {
        LockGuard guard(m_csStore);
        // Takes m_csStore a second time, so the lock has to be recursive. As it comes before the
        // address checks, a missing request is reported first.
        const int iRequest = FindRequestIndex(iFuncCode, iRegAddr, iDeviceAddr);
        if (iRequest < 0) return ModbusRead::kNoRequest;
        if (iDeviceAddr < 1) return ModbusRead::kAddrBelow;
        if (iDeviceAddr > kModbusMaxAddr) return ModbusRead::kAddrAbove;
        // Filled before the age is known, so pSlot also has content when kStale is returned;
        // callers must go by the result.
        std::memcpy(pSlot, m_btResponse[iRequest][iDeviceAddr - 1], kModbusSlotSize);
        dwStamp = m_dwRecvTick[iDeviceAddr - 1];
    }
    // Checked from the copy, so the receive thread is not held up.
    if (!IsFresh(clock, dwStamp)) return ModbusRead::kStale;
    return ModbusRead::kOk;
}

int ModbusScanner::Run(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) {
    // Held during the whole scan, OnFrame included. Filing then takes m_csStore inside it, so no
    // code may take the two locks in the opposite order.
    LockGuard guard(sockHandle.m_csPending);
    PendingStream stream(sockHandle, pData, dwLen);
    unsigned char btFrame[kModbusSlotSize];
    size_t iPos = 0;
    while (iPos < stream.Size()) {
        const ModbusScan scan = Classify(stream, iPos);
        if (scan.kind == ModbusScan::kIncomplete) break;
        // A frame that does not fit btFrame is passed over without a call to OnFrame.
        if (scan.kind == ModbusScan::kFrame && scan.nLen <= sizeof(btFrame)) {
            stream.Copy(iPos, scan.nLen, btFrame);
            OnFrame(btFrame, static_cast<int>(scan.nLen));
        }
        // Moves on by at least one byte, otherwise a result of length 0 would repeat for ever.
        iPos += scan.nLen > 0 ? scan.nLen : 1;
    }
    // An unfinished frame lacks at least one byte of the longest one, so a slot's size less one is
    // all that needs keeping.
    return static_cast<int>(stream.KeepFrom(iPos, sizeof(btFrame) - 1));
}

void ModbusCodec::LoadProfile(const char* szAppPath, const char* szProfileName) {
    m_nRequestCount = m_store.Load(szAppPath, szProfileName, m_pClock->Now());
    m_nCurRequest = 0;
    // Address 0 means that no device is named; AnswersAwaited then accepts a reply from any.
    m_nCurAddr = 0;
    m_nCurFuncCode = 0;
}

int ModbusCodec::BuildPoll(int iPoll, int iDeviceAddr, unsigned char* pFrame, bool bLog) {
    ModbusSection request;
    // Returns 0 when there is no such request, -1 when its function code is 0, and the frame
    // length otherwise.
    if (!m_store.GetRequest(iPoll, iDeviceAddr, request)) return 0;
    // Function 0 does not exist: a profile without the key would put
    // frames on the bus that no device answers.
    if ((request.funccode & 0xFF) == 0) {
        if (bLog) LogWrite(m_szLogModule, __LINE__, "Section request%d lacks funccode", iPoll + 1);
        return -1;
    }
    return BuildRequest(iPoll, pFrame, iDeviceAddr) == 1 ? m_iRequestFrameLength : 0;
}

namespace {

// Fields go out high byte first: device 1, function code 3, start 0x006B, count 3 become 01 03 00
// 6B 00 03. Higher bits are cut off, which is why the lookups mask the profile's values the same
// way.
void PutRequestBody(unsigned char* btBody, int iDeviceAddr, int iFuncCode, int iField1, int iField2) {
    btBody[0] = static_cast<unsigned char>(iDeviceAddr);
    btBody[1] = static_cast<unsigned char>(iFuncCode);
    btBody[2] = static_cast<unsigned char>(iField1 >> 8);
    btBody[3] = static_cast<unsigned char>(iField1);
    btBody[4] = static_cast<unsigned char>(iField2 >> 8);
    btBody[5] = static_cast<unsigned char>(iField2);
}

}  // namespace

int ModbusCodec::BuildRequest(int iRequestIndex, unsigned char* pFrame, int iDeviceAddr) {
    ModbusSection request;
    if (!pFrame || !m_store.GetRequest(iRequestIndex, iDeviceAddr, request)) return 0;
    unsigned char btBody[kRequestBodyLen];
    PutRequestBody(btBody, iDeviceAddr, request.funccode, request.startaddr, request.regnum);
    EncodeFrame(btBody, kRequestBodyLen, pFrame);
    return 1;
}

int ModbusCodec::BuildSetCommand(unsigned char* pFrame, int iDeviceAddr, int iRegAddr, int /*iRegCount*/,
                                 int iFuncCode, const char* szValue) {
    uint16_t wValue = 0;
    // The number goes into the frame unchanged. Switching a coil on with function code 5 therefore
    // takes the text 65280, which is 0xFF00; BuildWrite makes that conversion itself.
    if (!ParseRegisterValue(szValue, wValue)) {
        LogWrite(m_szLogModule, __LINE__, "szValue=%s Error", szValue ? szValue : "(null)");
        return 0;
    }
    if (!pFrame) return 0;
    unsigned char btBody[kRequestBodyLen];
    PutRequestBody(btBody, iDeviceAddr, iFuncCode, iRegAddr, wValue);
    EncodeFrame(btBody, kRequestBodyLen, pFrame);
    return 1;
}

int ModbusCodec::BuildWrite(const ModbusWriteArgs& write, unsigned char* pFrame, char* szWhy, size_t nWhy) const {
    const int iFuncCode = write.iFuncCode;
    const bool bCoils = iFuncCode == 5 || iFuncCode == 15;
    const bool bSingle = iFuncCode == 5 || iFuncCode == 6;
    if (!bCoils && !bSingle && iFuncCode != 16)
        return Explain(szWhy, nWhy, kErrArgument, "function code %d writes nothing", iFuncCode);
    if (write.iDeviceAddr < 1 || write.iDeviceAddr > kModbusMaxAddr)
        return Explain(szWhy, nWhy, kErrArgument, "device address %d outside 1 to %d", write.iDeviceAddr,
                       kModbusMaxAddr);
    const int nMaxCount = bSingle ? 1 : bCoils ? kMaxWriteCoils : kMaxWriteRegisters;
    // The last register may be 65535: first 65535 with count 1 passes, with count 2 it is refused.
    if (!write.pValues || write.iCount < 1 || write.iCount > nMaxCount || write.iFirst < 0 ||
        write.iFirst + write.iCount > 0x10000)
        return Explain(szWhy, nWhy, kErrArgument, "register %d, count %d: out of range for fc %d", write.iFirst,
                       write.iCount, iFuncCode);
    for (int i = 0; bCoils && i < write.iCount; ++i) {
        // The packing below shifts the whole value into place, so a 3 for the first coil would
        // switch on the second one too.
        if (write.pValues[i] > 1)
            return Explain(szWhy, nWhy, kErrRefused, "coil %d: value %u is not 0 or 1", write.iFirst + i,
                           static_cast<unsigned>(write.pValues[i]));
    }
    // Zeroed because coil bits are only ORed in; the unused bits of the last byte have to stay 0.
    unsigned char btBody[kModbusWriteBodyMax] = {};
    if (bSingle) {
        const int iValue = iFuncCode == 5 ? (write.pValues[0] ? 0xFF00 : 0x0000) : write.pValues[0];
        PutRequestBody(btBody, write.iDeviceAddr, iFuncCode, write.iFirst, iValue);
        return EncodeFrame(btBody, kRequestBodyLen, pFrame);
    }
    PutRequestBody(btBody, write.iDeviceAddr, iFuncCode, write.iFirst, write.iCount);
    const int nBytes = bCoils ? (write.iCount + 7) / 8 : 2 * write.iCount;
    btBody[kRequestBodyLen] = static_cast<unsigned char>(nBytes);
    unsigned char* pData = btBody + kRequestBodyLen + 1;
    for (int i = 0; i < write.iCount; ++i) {
        const uint16_t wValue = write.pValues[i];
        if (bCoils) {
            // The first coil is the lowest bit of the first byte. Coil index 9 goes to byte 1, bit
            // 1.
            pData[i / 8] = static_cast<unsigned char>(pData[i / 8] | (wValue << (i % 8)));
        } else {
            pData[2 * i] = static_cast<unsigned char>(wValue >> 8);
            pData[2 * i + 1] = static_cast<unsigned char>(wValue);
        }
    }
    return EncodeFrame(btBody, kRequestBodyLen + 1 + nBytes, pFrame);
}

void ModbusCodec::ExpectEcho(const ModbusWriteArgs& write) {
    const bool bSingle = write.iFuncCode == 5 || write.iFuncCode == 6;
    // Function codes 15 and 16 are echoed with the count in the second field, 5 and 6 with the
    // value. pValues is read without a check, so pass only what BuildWrite has accepted.
    int iField2 = write.iCount;
    if (bSingle) iField2 = write.iFuncCode == 6 ? write.pValues[0] : write.pValues[0] ? 0xFF00 : 0x0000;
    m_iWrongField1 = -1;
    m_iWrongField2 = -1;
    m_iEchoField2 = iField2;
    // Stored last because EchoConfirms reads it first: once it is 0 or more, the other field is
    // already in place.
    m_iEchoField1 = write.iFirst;
}

bool ModbusCodec::WrongEcho(int& iField1, int& iField2) const {
    iField1 = m_iWrongField1.load();
    iField2 = m_iWrongField2.load();
    return iField1 >= 0 || iField2 >= 0;
}

bool ModbusCodec::EchoConfirms(int iFuncCode, int iField1, int iField2) {
    const int iWant1 = m_iEchoField1.load();
    // Without an expected echo any acknowledgement confirms. An exception does too, since it
    // refuses the write and repeats no fields.
    if (iWant1 < 0 || (iFuncCode & 0x80)) return true;
    if (iField1 == iWant1 && iField2 == m_iEchoField2.load()) return true;
    m_iWrongField1 = iField1;
    m_iWrongField2 = iField2;
    return false;
}

int ModbusCodec::BuildSet(const SetArgs& args, unsigned char* pFrame) {
    return BuildSetCommand(pFrame, args.iDeviceAddr, args.iRegAddr, args.iRegCount, args.iFuncCode, args.szValue) ==
                   1
               ? m_iRequestFrameLength
               : 0;
}

void ModbusCodec::Await(int iPoll, int iDeviceAddr) {
    ModbusSection request;
    m_nCurFuncCode = m_store.GetRequest(iPoll, iDeviceAddr, request) ? (request.funccode & 0xFF) : 0;
    m_nCurAddr = iDeviceAddr;
    // What the exchange before left is cleared, or Settle would charge its exception to this poll
    // and its echo would still be demanded.
    m_iException = -1;
    m_iEchoField1 = -1;
    // Set last, so a reply is matched with the new request only when the device and function code
    // are already the new ones.
    m_nCurRequest = iPoll;
}

void ModbusCodec::Settle(int iPoll, int iDeviceAddr, bool bAnswered) {
    m_store.Settle(iPoll, iDeviceAddr, bAnswered, m_iException.load());
}

int ModbusCodec::CopyDataBytes(const unsigned char* pBytes, int nByteNum, int iRegAddr, int iRegCount,
                               unsigned char* pData) {
    // Past the end of the data there is nothing to hand out.
    if (iRegAddr >= nByteNum) return -1;
    const long long nWanted = 2LL * iRegCount;
    const int nLeft = nByteNum - iRegAddr;
    const int nCopy = nWanted < nLeft ? static_cast<int>(nWanted) : nLeft;
    std::memcpy(pData, pBytes + iRegAddr, static_cast<size_t>(nCopy));
    return 0;
}

void ModbusCodec::NoteAnswerWithoutData(int iFuncCode, int iExceptionCode) {
    if (iFuncCode & 0x80) {
        m_iException = iExceptionCode;
        TallyErrorReply(m_nCurAddr.load(), iExceptionCode);
    }
    // Raised after the exception is stored, because the reply wait ends when this count moves and
    // Settle then reads m_iException.
    m_dwAnswers.fetch_add(1);
}

int ModbusCodec::ReadRegisters(int iDeviceAddr, int iFuncCode, int iFirst, int iCount, uint16_t* pValues,
                               uint32_t* pdwAgeMs, uint32_t dwMaxAgeMs, char* szWhy, size_t nWhy) const {
    if (!pValues || iCount < 1 || iCount > 2000 || iFirst < 0 || iFirst > 0xFFFF)
        return Explain(szWhy, nWhy, kErrArgument, "register %d, count %d: out of range", iFirst, iCount);
    if (iFuncCode < 1 || iFuncCode > 4)
        return Explain(szWhy, nWhy, kErrArgument, "function code %d reads no registers", iFuncCode);
    if (iDeviceAddr < 1 || iDeviceAddr > kModbusMaxAddr)
        return Explain(szWhy, nWhy, kErrArgument, "device address %d outside 1 to %d", iDeviceAddr, kModbusMaxAddr);
    ModbusSection request;
    // The values must come from one reply; ranges that span two requests are not pieced together.
    const int iRequest = m_store.FindCovering(iFuncCode, iFirst, iCount, iDeviceAddr, request);
    if (iRequest < 0) {
        if (iCount == 1)
            return Explain(szWhy, nWhy, kErrNotPolled, "register %d not in any request of fc %d", iFirst, iFuncCode);
        return Explain(szWhy, nWhy, kErrNotPolled, "registers %d to %d not in any one request of fc %d", iFirst,
                       iFirst + iCount - 1, iFuncCode);
    }
    unsigned char btSlot[kModbusSlotSize];
    const PollOutcome outcome = m_store.ReadOutcome(iRequest, iDeviceAddr, btSlot);
    char szRequest[24];
    std::snprintf(szRequest, sizeof(szRequest), "request%d", iRequest + 1);
    uint32_t dwAge = 0;
    const int iJudged =
        JudgeOutcome(outcome, m_pClock->Now(), dwMaxAgeMs, iDeviceAddr, szRequest, "exception", dwAge, szWhy, nWhy);
    // The slot is decoded only after the outcome has passed, so an old or failed poll is reported
    // as such and not as a checksum error.
    if (iJudged != kOk) return iJudged;
    unsigned char btData[kModbusSlotSize];
    const int nData = DataOf(btSlot, btData);
    if (nData < 0)
        return Explain(szWhy, nWhy, kErrChecksum, "device %d: the reply to request%d fails its check", iDeviceAddr,
                       iRequest + 1);
    const int iOffset = iFirst - (request.startaddr & 0xFFFF);
    const bool bBits = iFuncCode <= 2;
    // The byte count was checked against the request when it was filed.
    const long long nNeeded =
        bBits ? (static_cast<long long>(iOffset) + iCount + 7) / 8 : 2LL * (static_cast<long long>(iOffset) + iCount);
    // With a request from 100, two registers from 105 have offset 5 and need 2 * (5 + 2) = 14
    // bytes; four coils at the same offset need (5 + 4 + 7) / 8 = 2. This keeps the loop inside
    // the decoded data.
    if (nNeeded > nData)
        return Explain(szWhy, nWhy, kErrChecksum, "device %d: the reply to request%d is short", iDeviceAddr,
                       iRequest + 1);
    for (int i = 0; i < iCount; ++i) {
        const int k = iOffset + i;
        // Coil 9 is byte 1, bit 1; register 5 is bytes 10 and 11, high byte first.
        pValues[i] = bBits ? static_cast<uint16_t>((btData[k / 8] >> (k % 8)) & 1)
                           : static_cast<uint16_t>(btData[2 * k] << 8 | btData[2 * k + 1]);
    }
    // The age is written on success only; after an error the caller's variable is unchanged.
    if (pdwAgeMs) *pdwAgeMs = dwAge;
    return iCount;
}

void ModbusCodec::AwaitSet(const SetArgs& args) {
    // A set has no slot, and ModbusStore::File refuses index -1, so its reply cannot land in the
    // slot of the last poll. An expected echo is left standing here, unlike in Await and
    // AwaitNothing.
    m_nCurRequest = -1;
    m_iException = -1;
    m_nCurFuncCode = args.iFuncCode & 0xFF;
    m_nCurAddr = args.iDeviceAddr;
}

void ModbusCodec::AwaitNothing() {
    m_iEchoField1 = -1;
    // Goes to -1 before the address goes to 0. Address 0 lets any device through in StoreFrame,
    // which could otherwise still file for the old request.
    m_nCurRequest = -1;
    m_nCurFuncCode = 0;
    m_nCurAddr = 0;
}

AnswerKey ModbusCodec::KeyOf(int iAddr, int iFuncCode, int nByteCount) {
    const uint32_t uCode = static_cast<uint32_t>(iFuncCode & 0x7F);
    const bool bCounted = nByteCount >= 0 && uCode >= 1 && uCode <= 4 && !(iFuncCode & 0x80);
    // The count is stored plus one, so a count of 0 differs from none. Function code 3 with 20
    // bytes gives 0x30015, its exception 0x83 gives 0x30000.
    return AnswerKey::Named(iAddr, (uCode << 16) | (bCounted ? static_cast<uint32_t>(nByteCount + 1) & 0xFFFFu : 0u));
}

AnswerKey ModbusCodec::KeyOfPoll(int iPoll, int iDeviceAddr) const {
    ModbusSection request;
    if (!m_store.GetRequest(iPoll, iDeviceAddr, request)) return AnswerKey::Unnamed();
    // Built from the expected count, so it equals the key NoteUnfiled makes for a proper reply to
    // this poll.
    return KeyOf(iDeviceAddr, request.funccode & 0xFF, ExpectedByteCount(request));
}

AnswerKey ModbusCodec::KeyOfSet(const SetArgs& args) const {
    return KeyOf(args.iDeviceAddr, args.iFuncCode & 0xFF, -1);
}

bool ModbusCodec::AnswersAwaited(int iAddr, int iFuncCode) const {
    // No device named (a caller that sets only m_nCurRequest): any answers.
    const int iAwaited = m_nCurAddr.load();
    if (iAwaited == 0) return true;
    // A frame has one byte for the address, hence the mask. Dropping the high bit lets exception
    // 0x83 answer an awaited 3.
    return iAddr == (iAwaited & 0xFF) && (iFuncCode & 0x7F) == m_nCurFuncCode.load();
}

void ModbusCodec::NoteBadChecksum(int iAddr, int iFuncCode) {
    // Only the device awaited is told: the address of another frame may be
    // the damaged byte.
    if (m_nCurAddr.load() != 0 && AnswersAwaited(iAddr, iFuncCode)) TallyChecksumFailure(iAddr);
}

void ModbusCodec::NoteUnfiled(const unsigned char* pFrame, int iLen, int iAddr, int iFuncCode, int nByteCount) {
    // The key goes along with the frame, so that strays naming the same device, function and count
    // can be tallied together.
    if (iLen > 0) m_store.m_last.NoteUnfiled(pFrame, static_cast<size_t>(iLen), KeyOf(iAddr, iFuncCode, nByteCount));
}

bool ModbusCodec::StoreFrame(int iAddr, int iFuncCode, int nByteCount, const unsigned char* pFrame, int iLen) {
    // Another device's reply (late, or another host's on a shared line)
    // answers nothing here, whatever its shape.
    const int iAwaited = m_nCurAddr.load();
    // Only the device is compared here; ModbusStore::File checks the function code and byte count
    // against the request.
    if (iAwaited != 0 && iAddr != (iAwaited & 0xFF)) return false;
    return m_store.File(m_nCurRequest.load(), iAddr, iFuncCode, nByteCount, pFrame, iLen, m_pClock->Now());
}

bool ModbusCodec::ReadSlot(int iDeviceAddr, int iRegAddr, int iRegCount, int iFuncCode, bool bOut,
                           unsigned char (&btSlot)[kModbusSlotSize]) const {
    // Without an output buffer a null slot is passed, which Read refuses.
    switch (m_store.Read(iDeviceAddr, iRegAddr, iRegCount, iFuncCode, *m_pClock, bOut ? btSlot : nullptr)) {
    case ModbusRead::kOk:
        return true;
    case ModbusRead::kNoRequest:
        LogWrite(m_szLogModule, __LINE__, "-1 == iRequestIndex");
        return false;
    case ModbusRead::kAddrBelow:
        LogWrite(m_szLogModule, __LINE__, "Device Addr = %d Error", iDeviceAddr);
        return false;
    // These three fail without a log line.
    case ModbusRead::kRefused:
    case ModbusRead::kAddrAbove:
    case ModbusRead::kStale:
        break;
    }
    return false;
}

}  // namespace zel
