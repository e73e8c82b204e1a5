/*
 * Puts the codec under test behind strings: private helpers take and return them, replies are
 * built from their parts, and a profile text becomes a loaded codec. Load has to come first, since
 * it writes the file that Reset and Read name again. From there a block goes through Feed into the
 * codec's tables or stays held on the socket, and Read and Held show which.
 */
#include "DzFixture.h"

#include <cstdio>

namespace zel {

namespace {
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
}  // namespace

std::string DZParseTestAccess::MakeChecksum(const std::string& frame) {
    unsigned char sum[4];
    DZParse::MakeChecksum(U(frame), static_cast<int>(frame.size()), sum);
    return std::string(reinterpret_cast<const char*>(sum), 4);
}

bool DZParseTestAccess::CheckChecksum(const std::string& frame) {
    return DZParse::CheckChecksum(U(frame), static_cast<int>(frame.size()));
}

bool DZParseTestAccess::CheckLength(const std::string& length) { return DZParse::CheckLength(U(length)); }

int DZParseTestAccess::GetLenId(const std::string& length) { return DZParse::GetLenId(U(length)); }

int DZParseTestAccess::GetReturnCode(const std::string& rtn) { return DZParse::GetReturnCode(U(rtn)); }

std::string DZParseTestAccess::CmdName(const DZParse& dz, int iRequest, int iEntry) {
    const char* entry = dz.m_tables.Own().m_szCmdName[iRequest][iEntry];
    // A name may fill its whole slot with no terminator, so the scan is bounded by the slot size.
    size_t n = 0;
    while (n < static_cast<size_t>(kDzCmdNameSize) && entry[n]) ++n;
    return std::string(entry, n);
}

namespace dztest {


std::string Checksum(const std::string& between) {
    unsigned sum = 0;
    for (unsigned char c : between) sum += c;
    char text[8];
    // "A" sums to 0x41 and gives FFBF; the outer mask turns the 0x10000 of a zero sum into 0000.
    std::snprintf(text, sizeof text, "%04X", (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu);
    return text;
}

std::string Frame(const std::string& adr, const std::string& rtn, const std::string& info, const std::string& ver,
                  const std::string& cid1) {
    const unsigned lenid = static_cast<unsigned>(info.size());
    const unsigned digitSum = (lenid >> 8 & 0xF) + (lenid >> 4 & 0xF) + (lenid & 0xF);
    char length[8];
    // Twelve INFO characters are 00C, digit sum 12, check digit 4: "400C". Empty INFO gives
    // "0000". INFO must stay within 4095 characters to fit three digits.
    std::snprintf(length, sizeof length, "%X%03X", (16 - digitSum % 16) % 16, lenid);
    const std::string between = ver + adr + cid1 + rtn + length + info;
    return "~" + between + Checksum(between) + "\r";
}

void DzTest::Load(const std::string& profileText) {
    m_dir.WriteProfile(kProfile, profileText);
    m_dz->SetClock(&m_clock);
    m_dz->LoadProfile(m_dir.Path(), kProfile);
    m_log.Clear();
}

void DzTest::Reset() {
    m_sock = std::make_unique<SocketHandle>();
    m_dz->LoadProfile(m_dir.Path(), kProfile);
    m_log.Clear();
}

void DzTest::Feed(const std::string& block) {
    const size_t before = m_log.Total();
    m_dz->ParseReceived(*m_sock, U(block), static_cast<uint32_t>(block.size()));
    EXPECT_LE(m_log.Total() - before, 1u) << "more than one log line for one block";
}

std::string DzTest::Read(const char* szCmd, int iAddr) {
    // Some value types are written without a terminator; the zeroed buffer supplies it.
    char value[kDzFrameCapacity + 16] = {};
    if (m_dz->GetResponse(m_dir.Path(), kProfile, iAddr, szCmd, value) != 0) return "-";
    return value;
}

std::string DzTest::Held() const {
    return std::string(reinterpret_cast<const char*>(m_sock->m_btPending),
                       static_cast<size_t>(m_sock->m_nPendingSize));
}

}  // namespace dztest
}  // namespace zel
