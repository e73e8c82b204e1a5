// A profile folder and a loaded Modbus codec for the Modbus suites.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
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
        m_dir.WriteProfile(kProfile, profileText);
        m_codec->SetClock(&m_clock);
        m_codec->LoadProfile(m_dir.Path(), kProfile);
        m_log.Clear();
    }

    // A new connection: a new socket handle and the profile loaded again.
    void Reconnect() {
        m_sock = std::make_unique<SocketHandle>();
        m_codec->LoadProfile(m_dir.Path(), kProfile);
        m_log.Clear();
    }

    // Feeds one block and checks what holds after every block.
    void Feed(const Frame& block) {
        const size_t nBefore = m_log.Total();
        m_codec->ParseReceived(*m_sock, block.data(), static_cast<uint32_t>(block.size()));
        EXPECT_LE(m_log.Total() - nBefore, 1u) << "more than one log line for one block";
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
    test::TempAppDir m_dir;
    std::unique_ptr<Codec> m_codec = std::make_unique<Codec>();
    std::unique_ptr<SocketHandle> m_sock = std::make_unique<SocketHandle>();
};

// Every way of cutting a stream that the suites try: whole, in two at every
// position, and one byte at a time.
std::vector<std::vector<size_t>> Cuttings(size_t nSize);

// One value in each framing: RTU as hex pairs, ASCII as text.
struct Both {
    const char* rtu;
    const char* asc;
};

struct StreamCase {
    const char* szName;
    Frame stream;
    std::vector<const char*> reads;  // Read(addr 1, 2, 3..., 0, 2, 3), "-" when refused
    const char* szHeld;              // held at the end, as the framing shows it
    const char* szLog;               // a filing log seen once over the stream, or null
};

struct SlotCase {
    Frame slot;
    const char* szRead;
    const char* szLog;
};

// What sets the framings apart, for the suites that run on both. The
// tables of StreamCases() and SlotCases() live in each framing's own suite.
struct RtuFraming {
    using Codec = ModbusRtuParse;
    using Data = unsigned char;  // what GetResponse fills
    static constexpr size_t kRequestSize = 8;
    static constexpr unsigned char kFill = 0xEE;  // no test frame carries it
    static constexpr int kTopWireAddr = 247;      // the highest address a reply may come from
    static constexpr const char* kHeldLog = nullptr;

    static const char* Of(const Both& both) { return both.rtu; }
    // A frame written out whole, CRC and all.
    static Frame Literal(const Both& both) { return test::Hex(both.rtu); }
    // A frame from its hex pairs, the CRC appended.
    static Frame Framed(const std::string& pairs) { return Rtu(pairs); }
    static std::string Show(const Frame& bytes) { return HexOf(bytes); }
    static void PutSlot(Codec& codec, int iRequest, int iAddr, const Frame& slot) {
        ModbusRtuParseTestAccess::PutSlot(codec, iRequest, iAddr, slot);
    }
    static std::vector<const char*> FilingLogs() { return {"Return Byte Num Error"}; }
    static std::vector<StreamCase> StreamCases();
    static std::vector<SlotCase> SlotCases();
};

struct AscFraming {
    using Codec = ModbusAscParse;
    using Data = char;
    static constexpr size_t kRequestSize = 17;
    static constexpr char kFill = '#';
    static constexpr int kTopWireAddr = 255;
    static constexpr const char* kHeldLog = "sockHandle.m_nPendingSize > 0";  // a block that ends inside a frame

    static const char* Of(const Both& both) { return both.asc; }
    static Frame Literal(const Both& both) { return test::Bytes(both.asc); }
    // ':' the hex pairs, LRC, CR LF.
    static Frame Framed(const std::string& pairs) { return test::Bytes(Asc(pairs)); }
    static std::string Show(const Frame& bytes) { return std::string(bytes.begin(), bytes.end()); }
    static void PutSlot(Codec& codec, int iRequest, int iAddr, const Frame& slot) {
        ModbusAscParseTestAccess::PutSlot(codec, iRequest, iAddr, std::string(slot.begin(), slot.end()));
    }
    static std::vector<const char*> FilingLogs() { return {"AddrCode = 0 Error", "Return Byte Num = 0 Error"}; }
    static std::vector<StreamCase> StreamCases();
    static std::vector<SlotCase> SlotCases();
};

template <class Framing>
class FramingTest : public ModbusTest<typename Framing::Codec> {
protected:
    // Data of a read-out as the framing shows it, or "-" when it returns -1.
    // Checks that nothing is written outside what was copied.
    std::string Read(int iAddr, int iRegAddr, int iRegCount, int iFuncCode = 3) {
        using Data = typename Framing::Data;
        constexpr size_t kGuard = 64;
        constexpr Data kFill = Framing::kFill;
        Data buf[kGuard + kModbusSlotSize + kGuard];
        std::fill(std::begin(buf), std::end(buf), kFill);
        const int iResult = this->m_codec->GetResponse(iAddr, iRegAddr, iRegCount, iFuncCode, buf + kGuard);
        size_t n = 0;
        while (kGuard + n < std::size(buf) && buf[kGuard + n] != kFill) ++n;
        for (size_t i = 0; i < std::size(buf); ++i) {
            if (i < kGuard || i >= kGuard + n) {
                EXPECT_EQ(buf[i], kFill) << "stray write at " << i;
            }
        }
        if (iResult != 0) {
            EXPECT_EQ(iResult, -1);
            EXPECT_EQ(n, 0u) << "copied although refused";
            return "-";
        }
        return Framing::Show(Frame(buf + kGuard, buf + kGuard + n));
    }

    std::string HeldShown() const { return Framing::Show(this->Held()); }
};

}  // namespace mbtest
}  // namespace zel
