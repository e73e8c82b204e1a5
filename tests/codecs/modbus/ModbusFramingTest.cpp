// Modbus RTU and ASCII where they differ only in framing: the same requests,
// filing and read-out rules, each table holding what either framing shows.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ModbusFixture.h"

namespace zel {
namespace {

using mbtest::Both;
using mbtest::Frame;
using mbtest::Profile;

template <class Framing>
class ModbusFramingTest : public mbtest::FramingTest<Framing> {};

using Framings = ::testing::Types<mbtest::RtuFraming, mbtest::AscFraming>;
TYPED_TEST_SUITE(ModbusFramingTest, Framings);

std::vector<std::string> Logged(const char* szLine) {
    return szLine ? std::vector<std::string>{szLine} : std::vector<std::string>{};
}

// The reply of the poll example (request 3/0/2, address 1), and what
// Read(1, 0, 2) gives once it is filed.
const Both kReply1{"01 03 04 00 0A 01 02 5A 60", ":010304000A0102EB\r\n"};
const Both kReply1Read{"00 0A 01 02", "000A"};
const char kReply2[] = "02 03 04 00 0B 01 03";
const Both kReply2Read{"00 0B 01 03", "000B"};
const Both kException{"01 83 02 C0 F1", ":0183027A\r\n"};
const Both kEcho{"01 06 00 10 00 19 49 C5", ":010600100019D0\r\n"};

// Profile "funccode/startaddr/regnum" entry, device address, frame sent.
TYPED_TEST(ModbusFramingTest, PollFrames) {
    using F = TypeParam;
    struct Case {
        const char* szRequest;
        int iDeviceAddr;
        Both frame;
    };
    const Case cases[] = {
        {"3/0/2", 1, {"01 03 00 00 00 02 C4 0B", ":010300000002FA\r\n"}},  // the poll example
        {"3/0/2", 10, {"0A 03 00 00 00 02 C5 70", ":0A0300000002F1\r\n"}},
        {"3/0/2", 100, {"64 03 00 00 00 02 CD FE", ":64030000000297\r\n"}},
        {"4/0/10", 1, {"01 04 00 00 00 0A 70 0D", ":01040000000AF1\r\n"}},
        {"3/0/241", 1, {"01 03 00 00 00 F1 84 4E", ":0103000000F10B\r\n"}},  // an LRC below 0x10 keeps its 0
        {"259/4660/70000", 10, {"0A 03 12 34 11 70 0D B3", ":0A03123411702C\r\n"}},  // low 8 and 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.szRequest << " at " << c.iDeviceAddr);
        this->Load(Profile({c.szRequest}));
        EXPECT_EQ(this->m_codec->m_nRequestCount, 1);
        Frame frame(F::kRequestSize, F::kFill);
        ASSERT_EQ(this->m_codec->BuildRequest(0, frame.data(), c.iDeviceAddr), 1);
        EXPECT_EQ(F::Show(frame), F::Of(c.frame));
    }
    const Frame untouched(F::kRequestSize, F::kFill);
    Frame frame = untouched;
    EXPECT_EQ(this->m_codec->BuildRequest(1, frame.data(), 1), 0);  // beyond the loaded requests
    EXPECT_EQ(this->m_codec->BuildRequest(-1, frame.data(), 1), 0);
    EXPECT_EQ(F::Show(frame), F::Show(untouched));
}

// Write single: device, register, function code and value text. The whole
// text counts; the register count plays no part.
TYPED_TEST(ModbusFramingTest, SetFrames) {
    using F = TypeParam;
    struct Case {
        int iDeviceAddr;
        int iRegAddr;
        int iFuncCode;
        const char* szValue;
        Both frame;
    };
    const Case cases[] = {
        {1, 16, 6, "25", {"01 06 00 10 00 19 49 C5", ":010600100019D0\r\n"}},
        {1, 16, 6, "255", {"01 06 00 10 00 FF C8 4F", ":0106001000FFEA\r\n"}},
        {1, 16, 6, "65535", {"01 06 00 10 FF FF 89 BF", ":01060010FFFFEB\r\n"}},
        {1, 16, 6, " -0", {"01 06 00 10 00 00 88 0F", ":010600100000E9\r\n"}},
        {17, 0x1234, 5, "65280", {"11 05 12 34 FF 00 CA 1C", ":11051234FF00A5\r\n"}},
    };
    for (const Case& c : cases) {
        for (int iRegCount : {7, 99}) {
            SCOPED_TRACE(testing::Message() << c.szValue << ", count " << iRegCount);
            Frame frame(F::kRequestSize, F::kFill);
            ASSERT_EQ(this->m_codec->BuildSetCommand(frame.data(), c.iDeviceAddr, c.iRegAddr, iRegCount, c.iFuncCode,
                                                     c.szValue),
                      1);
            EXPECT_EQ(F::Show(frame), F::Of(c.frame));
        }
    }
    EXPECT_TRUE(this->m_log.Texts().empty());
}

TYPED_TEST(ModbusFramingTest, RefusedValueSendsNothing) {
    using F = TypeParam;
    for (const char* szValue :
         std::initializer_list<const char*>{"65536", "-1", "12abc", "", "abc", "0x10", nullptr}) {
        SCOPED_TRACE(szValue ? szValue : "(null)");
        this->m_log.Clear();
        const Frame untouched(F::kRequestSize, F::kFill);
        Frame frame = untouched;
        EXPECT_EQ(this->m_codec->BuildSetCommand(frame.data(), 1, 16, 1, 6, szValue), 0);
        EXPECT_EQ(F::Show(frame), F::Show(untouched));
        EXPECT_EQ(this->m_log.Texts(),
                  std::vector<std::string>{std::string("szValue=") + (szValue ? szValue : "(null)") + " Error"});
    }
}

// After kReply1 for request 0 (3/0/2) at address 1. RTU takes the register
// address as a byte offset into the data and copies up to 2 x count bytes
// (none past the data: -1); ASCII copies min(n, 2 x count) characters from the first data character,
// whatever the register address.
TYPED_TEST(ModbusFramingTest, ReadExamples) {
    using F = TypeParam;
    this->Feed(F::Literal(kReply1));
    struct Case {
        int iAddr, iRegAddr, iRegCount, iFuncCode;
        Both data;
        const char* szLog;
    };
    const Case cases[] = {
        {1, 0, 2, 3, {"00 0A 01 02", "000A"}, nullptr},
        {1, 0, 1, 3, {"00 0A", "00"}, nullptr},
        {1, 2, 1, 3, {"01 02", "00"}, nullptr},
        {1, 2, 2, 3, {"01 02", "000A"}, nullptr},
        {1, 0, INT_MAX, 3, {"00 0A 01 02", "000A"}, nullptr},
        {1, 1, INT_MAX, 3, {"0A 01 02", "000A"}, nullptr},
        {1, 4, 1, 3, {"-", "00"}, nullptr},  // RTU: past the data, nothing to hand out
        {1, 3000, 1, 3, {"-", "00"}, nullptr},
        {1, 0, 0, 3, {"", ""}, nullptr},
        {1, 0, 2, 4, {"-", "-"}, "-1 == iRequestIndex"},
        {1, -1, 2, 3, {"-", "-"}, nullptr},
        {1, 0, -1, 3, {"-", "-"}, nullptr},
        {1, 0, INT_MIN, 3, {"-", "-"}, nullptr},
        {1, INT_MIN, INT_MIN, 3, {"-", "-"}, nullptr},
        {2, 0, 2, 3, {"-", "-"}, nullptr},  // nothing filed there
        {0, 0, 2, 3, {"-", "-"}, "Device Addr = 0 Error"},
        {-7, 0, 2, 3, {"-", "-"}, "Device Addr = -7 Error"},
        {101, 0, 2, 3, {"-", "-"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iAddr << "/" << c.iRegAddr << "/" << c.iRegCount << "/" << c.iFuncCode);
        this->m_log.Clear();
        EXPECT_EQ(this->Read(c.iAddr, c.iRegAddr, c.iRegCount, c.iFuncCode), F::Of(c.data));
        EXPECT_EQ(this->m_log.Texts(), Logged(c.szLog));
    }
    EXPECT_EQ(this->m_codec->GetResponse(1, 0, 2, 3, nullptr), -1);
}

// Every stream of the framing's table whole, cut in two at every position
// and one byte at a time.
TYPED_TEST(ModbusFramingTest, StreamCutEveryWay) {
    using F = TypeParam;
    for (const mbtest::StreamCase& c : F::StreamCases()) {
        for (const auto& cuts : mbtest::Cuttings(c.stream.size())) {
            SCOPED_TRACE(testing::Message() << c.szName << ", " << cuts.size() << " cuts from "
                                            << (cuts.empty() ? 0 : cuts[0]));
            this->Reconnect();
            this->FeedCut(c.stream, cuts);
            for (size_t i = 0; i < c.reads.size(); ++i) {
                EXPECT_EQ(this->Read(static_cast<int>(i + 1), 0, 2), c.reads[i]) << "address " << i + 1;
            }
            EXPECT_EQ(this->HeldShown(), c.szHeld);
            for (const char* szLog : F::FilingLogs()) {
                const bool bExpected = c.szLog && std::string(c.szLog) == szLog;
                EXPECT_EQ(this->m_log.Count(szLog), bExpected ? 1u : 0u) << szLog;
            }
        }
    }
}

// An empty block (or one without data) changes nothing and logs nothing.
TYPED_TEST(ModbusFramingTest, EmptyBlockKeepsHeldBytes) {
    using F = TypeParam;
    const Frame reply = F::Literal(kReply1);
    for (long nStart : {3, 5}) {
        SCOPED_TRACE(nStart);
        this->Reconnect();
        const Frame start(reply.begin(), reply.begin() + nStart);
        this->Feed(start);
        EXPECT_EQ(this->m_log.Texts(), Logged(F::kHeldLog));
        this->m_log.Clear();
        this->m_codec->ParseReceived(*this->m_sock, nullptr, 0);
        this->m_codec->ParseReceived(*this->m_sock, nullptr, 5);
        this->m_codec->ParseReceived(*this->m_sock, reply.data(), 0);
        EXPECT_EQ(this->Held(), start);
        EXPECT_TRUE(this->m_log.Texts().empty());
        this->Feed(Frame(reply.begin() + nStart, reply.end()));
        EXPECT_EQ(this->Read(1, 0, 2), F::Of(kReply1Read));
        EXPECT_TRUE(this->m_log.Texts().empty());
    }
}

// The exception reply leaves the last filed frame readable; echoes of writes
// are not filed either and log nothing.
TYPED_TEST(ModbusFramingTest, ExceptionAndEchoKeepLastFrame) {
    using F = TypeParam;
    this->Feed(F::Literal(kReply1));
    this->Feed(F::Literal(kException));
    this->Feed(F::Literal(kEcho));
    this->Feed(F::Framed("01 06 01 10 00 19"));  // echo of a write to register 272
    EXPECT_EQ(this->Read(1, 0, 2), F::Of(kReply1Read));
    EXPECT_EQ(this->m_sock->m_nPendingSize, 0);
    EXPECT_TRUE(this->m_log.Texts().empty());
}

// Addresses 1 to 247 are filed and read; above them (ASCII frames can name
// them) nothing is served.
TYPED_TEST(ModbusFramingTest, AddressesUpTo247) {
    using F = TypeParam;
    for (int iAddr : {1, 10, 19, 20, 99, 100, 101, 246, 247, F::kTopWireAddr}) {
        SCOPED_TRACE(iAddr);
        this->Reconnect();
        char szPairs[64];
        std::snprintf(szPairs, sizeof szPairs, "%02X 03 04 00 0A 01 02", iAddr);
        this->Feed(F::Framed(szPairs));
        EXPECT_EQ(this->m_sock->m_nPendingSize, 0);
        EXPECT_EQ(this->Read(iAddr, 0, 2), iAddr <= 247 ? F::Of(kReply1Read) : "-");
        EXPECT_TRUE(this->m_log.Texts().empty());
    }
}

// Requests 3/0/2, 3/100/3, 4/0/1, 1/0/10 want 4, 6, 2 and 2 data bytes; a
// reply is filed under m_nCurRequest only when it answers that request (and
// counts as an answer only then).
TYPED_TEST(ModbusFramingTest, FiledOnlyUnderTheRequestItAnswers) {
    using F = TypeParam;
    this->Load(mbtest::kFourRequests);
    const char* const kReply1Pairs = "01 03 04 00 0A 01 02";
    struct Case {
        int iCurRequest;
        const char* szReply;
        int iRegAddr, iRegCount, iFuncCode;
        Both read;
        bool bFiled;
    };
    const Case cases[] = {
        {0, kReply1Pairs, 0, 2, 3, {"00 0A 01 02", "000A"}, true},
        {1, kReply1Pairs, 100, 3, 3, {"-", "-"}, false},  // asks for 6 bytes
        // RTU: offset 100 lies past the data, so the read-out is refused
        {1, "01 03 06 00 01 00 02 00 03", 100, 3, 3, {"-", "000100"}, true},
        {2, kReply1Pairs, 0, 1, 4, {"-", "-"}, false},
        {2, "01 04 02 00 07", 0, 1, 4, {"00 07", "00"}, true},
        {3, "01 01 02 FF 03", 0, 1, 1, {"FF 03", "FF"}, true},
        {3, "01 01 01 FF", 0, 1, 1, {"-", "-"}, false},
        {3, "01 02 02 FF 03", 0, 1, 1, {"-", "-"}, false},  // inputs, not coils
        {4, kReply1Pairs, 0, 2, 3, {"-", "-"}, false},  // no such request
        {-1, kReply1Pairs, 0, 2, 3, {"-", "-"}, false},
        {20, kReply1Pairs, 0, 2, 3, {"-", "-"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iCurRequest << ": " << c.szReply);
        this->Reconnect();
        this->m_codec->m_nCurRequest = c.iCurRequest;
        const uint32_t dwAnswers = this->m_codec->Answers();
        this->Feed(F::Framed(c.szReply));
        EXPECT_EQ(this->m_codec->Answers() - dwAnswers, c.bFiled ? 1u : 0u);
        EXPECT_EQ(this->m_sock->m_nPendingSize, 0);
        EXPECT_EQ(this->Read(1, c.iRegAddr, c.iRegCount, c.iFuncCode), F::Of(c.read));
        if (c.iCurRequest != 0) {
            EXPECT_EQ(this->Read(1, 0, 2, 3), "-") << "filed under request 0";
        }
    }
}

// A vendor's function code has the byte-count form: its reply is framed
// and filed under the request that asked for it, and nothing is held back.
// Under a request of another code it answers nothing and is filed nowhere.
TYPED_TEST(ModbusFramingTest, VendorFunctionCodeIsFiledUnderItsRequest) {
    using F = TypeParam;
    this->Load(Profile({"65/0/2", "3/0/2"}));
    Frame frame(F::kRequestSize, F::kFill);
    ASSERT_EQ(this->m_codec->BuildRequest(0, frame.data(), 1), 1);
    EXPECT_EQ(F::Show(frame), F::Show(F::Framed("01 41 00 00 00 02")));

    const Frame reply = F::Framed("01 41 04 00 0A 01 02");
    for (const auto& cuts : mbtest::Cuttings(reply.size())) {
        this->Reconnect();
        this->m_codec->m_nCurRequest = 0;
        const uint32_t dwAnswers = this->m_codec->Answers();
        this->FeedCut(reply, cuts);
        EXPECT_EQ(this->m_codec->Answers(), dwAnswers + 1);
        EXPECT_EQ(this->m_sock->m_nPendingSize, 0) << "bytes held back";
        EXPECT_EQ(this->Read(1, 0, 2, 65), F::Of({"00 0A 01 02", "000A"}));
    }

    this->m_codec->m_nCurRequest = 1;
    const uint32_t dwAnswers = this->m_codec->Answers();
    this->Feed(F::Framed("01 41 04 00 0B 01 03"));
    EXPECT_EQ(this->m_codec->Answers(), dwAnswers);
    EXPECT_EQ(this->Read(1, 0, 2, 3), "-");
    EXPECT_EQ(this->Read(1, 0, 2, 65), F::Of({"00 0A 01 02", "000A"}));
}

// Function 0 does not exist: a request without funccode (a YD/T profile
// opened as a Modbus device, say) builds no poll frame, and says so.
TYPED_TEST(ModbusFramingTest, RequestWithoutFunctionCodeIsNotPolled) {
    using F = TypeParam;
    this->Load("[request]\nrequest_count=3\n[request1]\nver=21\ncid1=60\n"
               "[request2]\nfunccode=3\nregnum=2\n[request3]\nfunccode=0x100\nregnum=2\n");
    Frame frame(F::kRequestSize, F::kFill);
    EXPECT_EQ(this->m_codec->BuildPoll(0, 1, frame.data(), true), -1);
    EXPECT_EQ(this->m_codec->BuildPoll(2, 1, frame.data(), false), -1);  // its low 8 bits are 0
    EXPECT_EQ(F::Show(frame), F::Show(Frame(F::kRequestSize, F::kFill)));
    EXPECT_EQ(this->m_log.Texts(), std::vector<std::string>{"Section request1 lacks funccode"});
    EXPECT_EQ(this->m_codec->BuildPoll(1, 1, frame.data(), true), static_cast<int>(F::kRequestSize));
    EXPECT_EQ(F::Show(frame), F::Show(F::Framed("01 03 00 00 00 02")));
}

// The poll gave up on request 0 and moved on; its reply comes late.
TYPED_TEST(ModbusFramingTest, LateReplyNotFiledUnderNextRequest) {
    using F = TypeParam;
    this->Load(mbtest::kFourRequests);
    this->m_codec->m_nCurRequest = 2;
    this->Feed(F::Literal(kReply1));
    this->Feed(F::Framed("01 04 02 00 07"));
    EXPECT_EQ(this->Read(1, 0, 1, 4), F::Of({"00 07", "00"}));
    EXPECT_EQ(this->Read(1, 0, 2, 3), "-");
}

// A frame at an address is readable for 120000 ms after the last filing at
// that address, by any request.
TYPED_TEST(ModbusFramingTest, AgeLimit) {
    using F = TypeParam;
    this->Load(mbtest::kFourRequests);
    this->Feed(F::Literal(kReply1));
    this->m_clock.Advance(120000);
    EXPECT_EQ(this->Read(1, 0, 2), F::Of(kReply1Read));
    this->m_clock.Advance(1);
    this->m_log.Clear();
    EXPECT_EQ(this->Read(1, 0, 2), "-");
    EXPECT_TRUE(this->m_log.Texts().empty());
    EXPECT_EQ(this->Read(2, 0, 2), "-");  // loaded 120001 ms ago and never filed

    this->m_codec->m_nCurRequest = 2;
    this->Feed(F::Framed("01 04 02 00 07"));
    EXPECT_EQ(this->Read(1, 0, 2), F::Of(kReply1Read));

    this->m_clock.Set(0xFFFFFFF0u);  // the tick count wraps
    this->m_codec->m_nCurRequest = 0;
    this->Feed(F::Framed(kReply2));
    this->m_clock.Set(0x10);
    EXPECT_EQ(this->Read(2, 0, 2), F::Of(kReply2Read));
}

// Requests 3/0/2 and 3/2/2: register addresses below 2 read request 0,
// from 2 on request 1, empty until a reply is filed under it. With two
// requests of the same start only the later one is read.
TYPED_TEST(ModbusFramingTest, RequestChosenByStartAddress) {
    using F = TypeParam;
    this->Load(Profile({"3/0/2", "3/2/2"}));
    this->Feed(F::Literal(kReply1));
    struct Case {
        int iRegAddr;
        Both before, after;  // before and after request 1 is filed
    };
    const Case cases[] = {
        {0, {"00 0A 01 02", "000A"}, {"00 0A 01 02", "000A"}},
        {1, {"0A 01 02", "000A"}, {"0A 01 02", "000A"}},
        {2, {"-", "-"}, {"01 05", "000D"}},
        {3, {"-", "-"}, {"05", "000D"}},
        {150, {"-", "-"}, {"-", "000D"}},  // RTU: offset past the data
    };
    for (const Case& c : cases) EXPECT_EQ(this->Read(1, c.iRegAddr, 2), F::Of(c.before)) << c.iRegAddr;
    this->m_codec->m_nCurRequest = 1;
    this->Feed(F::Framed("01 03 04 00 0D 01 05"));
    for (const Case& c : cases) EXPECT_EQ(this->Read(1, c.iRegAddr, 2), F::Of(c.after)) << c.iRegAddr;

    this->Load(Profile({"3/0/2", "3/0/2"}));
    this->Feed(F::Literal(kReply1));
    EXPECT_EQ(this->Read(1, 0, 2), "-");
    this->m_codec->m_nCurRequest = 1;
    this->m_codec->Filings().HoldCopies(true);
    this->Feed(F::Literal(kReply1));
    // The same reply for another request is held until the poll settles it.
    EXPECT_TRUE(this->m_codec->Filings().HasHeldCopy());
    EXPECT_EQ(this->Read(1, 0, 2), "-");
    this->m_codec->Filings().FileHeldCopy();
    EXPECT_FALSE(this->m_codec->Filings().HasHeldCopy());
    EXPECT_EQ(this->Read(1, 0, 2), F::Of(kReply1Read));

    // A different reply coming for that request settles it the other way.
    this->Load(Profile({"3/0/2", "3/0/2"}));
    this->Feed(F::Literal(kReply1));
    this->m_codec->m_nCurRequest = 1;
    this->Feed(F::Literal(kReply1));
    this->Feed(F::Framed("01 03 04 00 0D 01 05"));
    EXPECT_FALSE(this->m_codec->Filings().HasHeldCopy());
    EXPECT_EQ(this->Read(1, 0, 2), F::Of({"00 0D 01 05", "000D"}));
}

// A negative start address in the profile cannot make a read leave the slot.
TYPED_TEST(ModbusFramingTest, NegativeStartAddressReadRefused) {
    using F = TypeParam;
    this->Load(Profile({"3/-5/2"}));
    this->Feed(F::Literal(kReply1));
    EXPECT_EQ(this->Read(1, -3, 2), "-");
    EXPECT_EQ(this->Read(1, 0, 2), F::Of(kReply1Read));
}

// Read-out checks of a slot, for slots that filing never produces.
TYPED_TEST(ModbusFramingTest, SlotChecks) {
    using F = TypeParam;
    for (const mbtest::SlotCase& c : F::SlotCases()) {
        SCOPED_TRACE(F::Show(c.slot));
        this->m_log.Clear();
        F::PutSlot(*this->m_codec, 0, 1, c.slot);
        EXPECT_EQ(this->Read(1, 0, 2), c.szRead);
        EXPECT_EQ(this->m_log.Texts(), Logged(c.szLog));
    }
}

TYPED_TEST(ModbusFramingTest, RequestCountAbove20Uses20) {
    using F = TypeParam;
    std::vector<std::string> requests;
    for (int r = 0; r < 25; ++r) requests.push_back("3/" + std::to_string(r) + "/2");
    this->Load(Profile(requests));
    EXPECT_EQ(this->m_codec->m_nRequestCount, 20);
    Frame frame(F::kRequestSize, F::kFill);
    ASSERT_EQ(this->m_codec->BuildRequest(19, frame.data(), 1), 1);
    EXPECT_EQ(F::Show(frame), F::Of({"01 03 00 13 00 02 35 CE", ":010300130002E7\r\n"}));
    EXPECT_EQ(this->m_codec->BuildRequest(20, frame.data(), 1), 0);
    this->m_codec->m_nCurRequest = 19;
    const uint32_t dwAnswers = this->m_codec->Answers();
    this->Feed(F::Literal(kReply1));
    EXPECT_EQ(this->m_codec->Answers(), dwAnswers + 1);  // filed under request 19
    this->m_log.Clear();
    EXPECT_EQ(this->Read(1, 30, 2), F::Of({"-", "000A"}));  // request 19 found; RTU: offset 30 past the data
    EXPECT_TRUE(this->m_log.Texts().empty());
}

// Loading empties the slots of the loaded requests; a profile without
// requests, or none at all, leaves the codec with none.
TYPED_TEST(ModbusFramingTest, Loading) {
    using F = TypeParam;
    this->Feed(F::Literal(kReply1));
    this->Reconnect();
    EXPECT_EQ(this->Read(1, 0, 2), "-");

    this->Load("[request]\nrequest_count=0\n");
    EXPECT_EQ(this->m_codec->m_nRequestCount, 0);
    EXPECT_EQ(this->Read(1, 0, 2), "-");
    EXPECT_TRUE(this->m_log.Contains("-1 == iRequestIndex"));

    auto fresh = std::make_unique<typename F::Codec>();
    Frame frame(F::kRequestSize);
    EXPECT_EQ(fresh->BuildRequest(0, frame.data(), 1), 0);
    typename F::Data data[8];
    this->m_log.Clear();
    EXPECT_EQ(fresh->GetResponse(1, 0, 2, 3, data), -1);
    EXPECT_EQ(this->m_log.Texts(), std::vector<std::string>{"-1 == iRequestIndex"});

    this->m_codec->LoadProfile(this->m_dir.Path(), "missing.ini");
    EXPECT_EQ(this->m_codec->m_nRequestCount, 0);
}

}  // namespace
}  // namespace zel
