// A profile folder and a loaded Modbus codec for the Modbus suites.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/ModbusAscParse.h"
#include "codecs/ModbusRtuParse.h"
#include "support/TestSupport.h"

namespace zel {

// Writes slots directly, to reach the read-out checks that filing never lets
// through.
class ModbusRtuParseTestAccess {
public:
    static void PutSlot(ModbusRtuParse& rtu, int iRequest, int iAddr, const std::vector<unsigned char>& frame);
};
class ModbusAscParseTestAccess {
public:
    static void PutSlot(ModbusAscParse& asc, int iRequest, int iAddr, const std::string& frame);
};

namespace mbtest {

using Frame = std::vector<unsigned char>;

// request1: funccode 3, startaddr 0, regnum 2 (the poll example).
extern const char kPollProfile[];
// request1: 3/0/2, request2: 3/100/3, request3: 4/0/1, request4: 1/0/10.
extern const char kFourRequests[];

// An application folder holding config/<profile>; removed with the object.
class ProfileDir {
public:
    ProfileDir();
    ~ProfileDir();
    ProfileDir(const ProfileDir&) = delete;
    ProfileDir& operator=(const ProfileDir&) = delete;

    void Write(const std::string& profileName, const std::string& text) const;
    const char* App() const { return m_app.c_str(); }

private:
    std::filesystem::path m_root;
    std::string m_app;
};

// "[request]" with the count, then one section per "fc/start/regnum" entry.
std::string Profile(const std::vector<std::string>& requests, int iCount = -1);

// RTU bytes from hex pairs with the CRC appended.
Frame Rtu(const std::string& pairs);
// ASCII text from hex pairs: ':' body LRC CR LF.
std::string Asc(const std::string& pairs);
Frame Cat(const std::vector<Frame>& parts);
std::string HexOf(const Frame& bytes);

constexpr size_t kLongestHeld = kModbusSlotSize - 1;

template <class Codec>
class ModbusTest : public ::testing::Test {
protected:
    static constexpr const char* kProfile = "modbus.ini";

    void SetUp() override { Load(kPollProfile); }

    void Load(const std::string& profileText) {
        m_dir.Write(kProfile, profileText);
        m_codec->SetClock(&m_clock);
        m_codec->LoadProfile(m_dir.App(), kProfile);
        m_log.Clear();
    }

    // A new connection: a new socket handle and the profile loaded again.
    void Reconnect() {
        m_sock = std::make_unique<SocketHandle>();
        m_codec->LoadProfile(m_dir.App(), kProfile);
        m_log.Clear();
    }

    // Feeds one block and checks what holds after every block.
    void Feed(const Frame& block) {
        const size_t nBefore = m_log.Texts().size();
        m_codec->ParseReceived(*m_sock, block.data(), static_cast<uint32_t>(block.size()));
        EXPECT_LE(m_log.Texts().size() - nBefore, 1u) << "more than one log line for one block";
        EXPECT_GE(m_sock->m_nPendingSize, 0);
        EXPECT_LE(m_sock->m_nPendingSize, static_cast<int>(kLongestHeld));
    }
    void Feed(const std::string& block) { Feed(Frame(block.begin(), block.end())); }

    void FeedCut(const Frame& stream, const std::vector<size_t>& cuts) {
        size_t iFrom = 0;
        for (size_t iCut : cuts) {
            Feed(Frame(stream.begin() + static_cast<long>(iFrom), stream.begin() + static_cast<long>(iCut)));
            iFrom = iCut;
        }
        Feed(Frame(stream.begin() + static_cast<long>(iFrom), stream.end()));
    }

    void FeedBytewise(const Frame& stream) {
        for (unsigned char c : stream) Feed(Frame{c});
    }

    Frame Held() const {
        return Frame(m_sock->m_btPending, m_sock->m_btPending + m_sock->m_nPendingSize);
    }

    test::ManualClock m_clock{50000};
    test::LogCapture m_log;
    ProfileDir m_dir;
    std::unique_ptr<Codec> m_codec = std::make_unique<Codec>();
    std::unique_ptr<SocketHandle> m_sock = std::make_unique<SocketHandle>();
};

// Every way of cutting a stream that the suites try: whole, in two at every
// position, and one byte at a time.
std::vector<std::vector<size_t>> Cuttings(size_t nSize);

}  // namespace mbtest
}  // namespace zel
