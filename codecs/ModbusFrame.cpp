#include "codecs/ModbusFrame.h"

#include <cstdio>
#include <cstring>

#include "transport/SocketHandle.h"

namespace zel {

uint16_t CalcCrc16(const unsigned char* pData, int iLen) {
    uint16_t wCrc = 0xFFFF;
    for (int i = 0; i < iLen; ++i) {
        wCrc ^= pData[i];
        for (int bit = 0; bit < 8; ++bit) {
            if (wCrc & 1) {
                wCrc = static_cast<uint16_t>((wCrc >> 1) ^ 0xA001);
            } else {
                wCrc = static_cast<uint16_t>(wCrc >> 1);
            }
        }
    }
    return wCrc;
}

unsigned char CalcLrc(const char* szText, int iLen) {
    unsigned int nSum = 0;
    for (int i = 1; i + 1 < iLen; i += 2) {
        const int iByte = HexByte(static_cast<unsigned char>(szText[i]), static_cast<unsigned char>(szText[i + 1]));
        nSum += static_cast<unsigned int>(iByte < 0 ? 0 : iByte);
    }
    return static_cast<unsigned char>(0x100 - (nSum & 0xFF));
}

bool ParseRegisterValue(const char* szValue, uint16_t& wValue) {
    long lValue = 0;
    if (!ParseDecimal(szValue, 0xFFFF, lValue)) return false;
    wValue = static_cast<uint16_t>(lValue);
    return true;
}

bool HasByteCount(int iFuncCode) {
    switch (iFuncCode) {
    case 0x01: case 0x02: case 0x03: case 0x04:  // reads of coils, inputs, registers
    case 0x0C:                                   // comm event log
    case 0x11:                                   // report server id
    case 0x14: case 0x15:                        // file records
    case 0x17:                                   // read/write registers
        return true;
    default:
        return false;
    }
}

int ModbusBodyLength(int iFuncCode) {
    if (iFuncCode & 0x80) return 3;  // exception: address, function, code
    if (HasByteCount(iFuncCode)) return kBodyNeedsCount;
    switch (iFuncCode) {
    case 0x05: case 0x06: case 0x0F: case 0x10:  // echoes of writes
    case 0x08:                                   // diagnostics echo
    case 0x0B:                                   // comm event counter
        return 6;
    case 0x07:  // exception status
        return 3;
    case 0x16:  // mask write echo
        return 8;
    default:
        return kBodyUnknown;
    }
}

int ModbusStore::Load(const char* szAppPath, const char* szProfileName, uint32_t dwNow) {
    int nCount = ReadRequestCount(szAppPath, szProfileName);
    if (nCount > kMaxRequests) nCount = kMaxRequests;
    if (nCount <= 0) {
        LockGuard guard(m_csStore);
        m_nRequestCount = 0;
        m_last.Forget();
        return 0;
    }
    ModbusSection request[kMaxRequests] = {};
    for (int r = 0; r < nCount; ++r) {
        char szSection[32];
        std::snprintf(szSection, sizeof(szSection), "request%d", r + 1);
        ReadModbusSection(szAppPath, szProfileName, szSection, request[r]);
    }
    LockGuard guard(m_csStore);
    m_nRequestCount = nCount;
    for (int r = 0; r < nCount; ++r) {
        m_request[r] = request[r];
        std::memset(m_btResponse[r], 0, sizeof(m_btResponse[r]));
    }
    for (uint32_t& dwTick : m_dwRecvTick) dwTick = dwNow;
    m_last.Forget();
    return nCount;
}

bool ModbusStore::GetRequest(int iRequest, ModbusSection& request) const {
    LockGuard guard(m_csStore);
    if (iRequest < 0 || iRequest >= m_nRequestCount) return false;
    request = m_request[iRequest];
    return true;
}

int ModbusStore::FindRequestIndex(int iFuncCode, int iRegAddr) const {
    LockGuard guard(m_csStore);
    for (int r = m_nRequestCount - 1; r >= 0; --r) {
        if (m_request[r].funccode == iFuncCode && m_request[r].startaddr <= iRegAddr) return r;
    }
    return -1;
}

bool ModbusStore::File(int iRequest, int iAddr, int iFuncCode, int nByteCount, const unsigned char* pFrame, int iLen,
                       uint32_t dwNow) {
    if (iAddr < 1 || iAddr > kModbusMaxAddr || iLen <= 0 || iLen > kModbusSlotSize || nByteCount <= 0) return false;
    LockGuard guard(m_csStore);
    if (iRequest < 0 || iRequest >= m_nRequestCount) return false;
    const ModbusSection& request = m_request[iRequest];
    // What the poll frame carried: the low 8 bits of the code, 16 of the count.
    if (iFuncCode != (request.funccode & 0xFF)) return false;
    const int nRegNum = request.regnum & 0xFFFF;
    int nExpected = -1;
    if (iFuncCode == 0x03 || iFuncCode == 0x04) nExpected = 2 * nRegNum;
    if (iFuncCode == 0x01 || iFuncCode == 0x02) nExpected = (nRegNum + 7) / 8;
    if (nExpected >= 0 && nByteCount != nExpected) return false;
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
        const int iRequest = FindRequestIndex(iFuncCode, iRegAddr);
        if (iRequest < 0) return ModbusRead::kNoRequest;
        if (iDeviceAddr < 1) return ModbusRead::kAddrBelow;
        if (iDeviceAddr > kModbusMaxAddr) return ModbusRead::kAddrAbove;
        std::memcpy(pSlot, m_btResponse[iRequest][iDeviceAddr - 1], kModbusSlotSize);
        dwStamp = m_dwRecvTick[iDeviceAddr - 1];
    }
    // Checked from the copy, so the receive thread is not held up.
    if (!IsFresh(clock, dwStamp)) return ModbusRead::kStale;
    return ModbusRead::kOk;
}

int ModbusScanner::Run(SocketHandle& sockHandle, const unsigned char* pData, uint32_t dwLen) {
    LockGuard guard(sockHandle.m_csPending);
    size_t nHeld = 0;
    if (sockHandle.m_nPendingSize > 0) {
        nHeld = static_cast<size_t>(sockHandle.m_nPendingSize);
        if (nHeld > static_cast<size_t>(kPendingCapacity)) nHeld = kPendingCapacity;
    }
    const ModbusStream stream(sockHandle.m_btPending, nHeld, pData, pData ? dwLen : 0);

    unsigned char btFrame[kModbusSlotSize];
    size_t iPos = 0;
    while (iPos < stream.Size()) {
        const ModbusScan scan = Classify(stream, iPos);
        if (scan.kind == ModbusScan::kIncomplete) break;
        if (scan.kind == ModbusScan::kFrame && scan.nLen <= sizeof(btFrame)) {
            stream.Copy(iPos, scan.nLen, btFrame);
            OnFrame(btFrame, static_cast<int>(scan.nLen));
        }
        iPos += scan.nLen > 0 ? scan.nLen : 1;
    }
    if (iPos > stream.Size()) iPos = stream.Size();

    size_t nTail = stream.Size() - iPos;
    if (nTail >= sizeof(btFrame)) nTail = 0;  // no frame is that long
    // The tail may start inside the held bytes: copy out before moving it.
    stream.Copy(iPos, nTail, btFrame);
    std::memcpy(sockHandle.m_btPending, btFrame, nTail);
    sockHandle.m_nPendingSize = static_cast<int>(nTail);
    return sockHandle.m_nPendingSize;
}

}  // namespace zel
