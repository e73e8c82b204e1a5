/*
 * Builds the inputs of the Modbus suites: profile text, complete frames in either framing, and the
 * positions at which a stream is cut. Frames start from hex pairs and get their checksum here, so
 * a test can spell out a body without working out the CRC or LRC. The two PutSlot helpers go round
 * parsing and write into a codec's store under its lock, stamping the receive time from the
 * codec's clock, which must therefore be set beforehand.
 */
#include "ModbusFixture.h"

#include <cstdio>
#include <cstring>

namespace zel {

// iRequest counts from 0 and iAddr from 1. The frame must fit in kModbusSlotSize bytes.
void ModbusRtuParseTestAccess::PutSlot(ModbusRtuParse& rtu, int iRequest, int iAddr,
                                       const std::vector<unsigned char>& frame) {
    LockGuard guard(rtu.m_store.m_csStore);
    unsigned char* pSlot = rtu.m_store.m_btResponse[iRequest][iAddr - 1];
    // Cleared first, so that a shorter frame is not followed by the tail of a longer one.
    std::memset(pSlot, 0, kModbusSlotSize);
    std::memcpy(pSlot, frame.data(), frame.size());
    // The tick is kept per address, not per request, so this also renews the age of the address's
    // other slots.
    rtu.m_store.m_dwRecvTick[iAddr - 1] = rtu.m_pClock->Now();
}

void ModbusAscParseTestAccess::PutSlot(ModbusAscParse& asc, int iRequest, int iAddr, const std::string& frame) {
    LockGuard guard(asc.m_store.m_csStore);
    unsigned char* pSlot = asc.m_store.m_btResponse[iRequest][iAddr - 1];
    std::memset(pSlot, 0, kModbusSlotSize);
    std::memcpy(pSlot, frame.data(), frame.size());
    asc.m_store.m_dwRecvTick[iAddr - 1] = asc.m_pClock->Now();
}

namespace mbtest {

const char kPollProfile[] =
    "[request]\n"
    "request_count=1\n"
    "[request1]\n"
    "funccode=3\n"
    "startaddr=0\n"
    "regnum=2\n";

const char kFourRequests[] =
    "[request]\n"
    "request_count=4\n"
    "[request1]\n"
    "funccode=3\n"
    "startaddr=0\n"
    "regnum=2\n"
    "[request2]\n"
    "funccode=3\n"
    "startaddr=100\n"
    "regnum=3\n"
    "[request3]\n"
    "funccode=4\n"
    "startaddr=0\n"
    "regnum=1\n"
    "[request4]\n"
    "funccode=1\n"
    "startaddr=0\n"
    "regnum=10\n";

// A negative iCount writes the real number of entries; any other value is written as given, so the
// count can be made to disagree with the sections.
std::string Profile(const std::vector<std::string>& requests, int iCount) {
    std::string text = "[request]\nrequest_count=" +
                       std::to_string(iCount < 0 ? static_cast<int>(requests.size()) : iCount) + "\n";
    for (size_t r = 0; r < requests.size(); ++r) {
        // Fields that sscanf does not reach stay 0: "3/100" gives regnum=0.
        int iFuncCode = 0, iStart = 0, iRegNum = 0;
        std::sscanf(requests[r].c_str(), "%d/%d/%d", &iFuncCode, &iStart, &iRegNum);
        text += "[request" + std::to_string(r + 1) + "]\nfunccode=" + std::to_string(iFuncCode) +
                "\nstartaddr=" + std::to_string(iStart) + "\nregnum=" + std::to_string(iRegNum) + "\n";
    }
    return text;
}

Frame Rtu(const std::string& pairs) {
    Frame frame = test::Hex(pairs);
    const uint16_t wCrc = CalcCrc16(frame.data(), static_cast<int>(frame.size()));
    // The CRC goes low byte first: 01 03 00 00 00 02 has CRC 0x0BC4 and ends in C4 0B.
    frame.push_back(static_cast<unsigned char>(wCrc & 0xFF));
    frame.push_back(static_cast<unsigned char>(wCrc >> 8));
    return frame;
}

std::string Asc(const std::string& pairs) {
    const Frame body = test::Hex(pairs);
    unsigned sum = 0;
    std::string text = ":";
    char hex[3];
    for (unsigned char b : body) {
        sum += b;
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
    }
    // The LRC is the two's complement of the byte sum: 01 03 04 00 0A 01 02 adds up to 0x15,
    // giving EB. The outer mask turns 0x100 into 00 when the sum's low byte is zero, keeping it to
    // two digits.
    std::snprintf(hex, sizeof hex, "%02X", (0x100u - (sum & 0xFFu)) & 0xFFu);
    return text + hex + "\r\n";
}

Frame Cat(const std::vector<Frame>& parts) {
    Frame all;
    for (const Frame& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string HexOf(const Frame& bytes) {
    std::string text;
    char hex[4];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", b);
        text += hex;
    }
    return text;
}

std::vector<std::vector<size_t>> Cuttings(size_t nSize) {
    // The first entry has no cuts and stands for the whole stream. Size 3 gives {}, {1}, {2} and
    // {1, 2}.
    std::vector<std::vector<size_t>> cuttings{{}};
    for (size_t i = 1; i < nSize; ++i) cuttings.push_back({i});
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < nSize; ++i) bytewise.push_back(i);
    // Up to size 2 the bytewise list would repeat an entry already there.
    if (nSize > 2) cuttings.push_back(bytewise);
    return cuttings;
}

}  // namespace mbtest
}  // namespace zel
