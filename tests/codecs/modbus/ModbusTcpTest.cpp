// Modbus TCP: frames by the MBAP length, one answer per exchange number, and
// the legacy read-out of RTU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/ModbusRtuParse.h"
#include "codecs/ModbusTcpParse.h"
#include "ModbusFixture.h"
#include "support/TestSupport.h"

namespace zel {

// Feeds hand-built frames to a ModbusTcpParse and checks what it files, counts and sends. A table
// of byte streams runs under many ways of cutting it; further tests follow the exchange numbers
// over their wrap, match writes with their echoes, and compare the legacy read-out with that of
// ModbusRtuParse. An exchange has a fixed order: forget what was awaited, await a poll or a set,
// read m_iCurExchange for the number this took, and only then build or number the frames that must
// carry it. This class sets the codec's counter, so a test can choose that number beforehand.
class ModbusTcpParseTestAccess {
public:
    // Affects the await still to come, not an exchange already under way.
    static void NextExchange(ModbusTcpParse& tcp, uint32_t dwNumber) { tcp.m_dwNextExchange = dwNumber; }
};

namespace {

using mbtest::Frame;
using test::Hex;
using test::HexText;

// The header for number tid and "unit pdu..." given as hex pairs.
Frame Mbap(int tid, const std::string& body, int protocol = 0) {
    Frame frame = Hex(body);
    // The length counts the unit and PDU but not the six bytes put before them: "01 03 04 00 0A 01
    // 02" is 7 bytes, so number 0x1234 gives 12 34 00 00 00 07. An empty body gives length 0,
    // which one stream row relies on.
    const size_t nLength = frame.size();
    // High byte first. The casts keep the low 16 bits, so a caller may pass tid + 1 past 0xFFFF
    // and get 00 00.
    const unsigned char head[6] = {static_cast<unsigned char>(tid >> 8),     static_cast<unsigned char>(tid),
                                   static_cast<unsigned char>(protocol >> 8), static_cast<unsigned char>(protocol),
                                   static_cast<unsigned char>(nLength >> 8), static_cast<unsigned char>(nLength)};
    frame.insert(frame.begin(), std::begin(head), std::end(head));
    return frame;
}

class TcpTest : public mbtest::ModbusTest<ModbusTcpParse> {
protected:
    void SetUp() override {
        Load(mbtest::kPollProfile);
        m_codec->AwaitNothing();
    }
    // Awaits request 0 of device 1; the number the exchange took.
    int AwaitPoll(int iAddr = 1) {
        m_codec->Await(0, iAddr);
        // Read after Await, which is what takes the number; before it, this would still be the
        // number of the exchange before.
        return m_codec->m_iCurExchange.load();
    }
    // The two registers of request 0 of device 1 as hex, "-" for none.
    std::string Read(int iAddr = 1) {
        unsigned char data[4] = {};
        // Two registers fill the four bytes of data. A refusal becomes "-", which no hex text can
        // equal, so a row can expect it like any other result.
        if (m_codec->GetResponse(iAddr, 0, 2, 3, data) != 0) return "-";
        return HexText(Frame(data, data + 4));
    }
    // Tests compare this count and the next before and after a feed, so what earlier cuttings
    // added does not matter.
    uint32_t Copies() { return m_codec->Filings().m_dwCopies.load(); }
    uint32_t Unfiled() { return m_codec->Filings().m_dwUnfiled.load(); }
};

struct StreamRow {
    const char* szName;
    // The stream, from the number awaited (tid) and the one before it.
    Frame (*make)(int tid);
    const char* szRead;  // request 0 of device 1 afterwards
    // This and the two counts below are growth over one feeding of the stream, not totals.
    uint32_t nAnswers;
    uint32_t nCopies;
    uint32_t nUnfiled;
    // -1 when no exception answered, else its code: "01 83 02" gives 2.
    int iException;
    // Bytes kept for a frame not yet whole. "00 09 00 00 00" leaves 5, one short of the six needed
    // to know a length.
    size_t nHeld;
};

// gtest finds this by its name and argument type; without it a failing row would print as raw
// bytes.
void PrintTo(const StreamRow& row, std::ostream* os) { *os << row.szName; }

Frame Cat(std::vector<Frame> parts) { return mbtest::Cat(parts); }

// A well-formed frame that is not the answer (other number, unit or shape, or a second, different
// reply) counts as unfiled. Bytes that make no valid frame count nowhere, and the good reply after
// them must still be found. In the row cut short, the length is 6 but the byte count 4 needs 7, so
// that frame is passed over.
const StreamRow kStreams[] = {
    {"its reply", [](int t) { return Mbap(t, "01 03 04 00 0A 01 02"); }, "00 0A 01 02", 1, 0, 0, -1, 0},
    {"a late reply, then its own",
     [](int t) { return Cat({Mbap(t - 1, "01 03 04 11 11 22 22"), Mbap(t, "01 03 04 00 0A 01 02")}); },
     "00 0A 01 02", 1, 0, 1, -1, 0},
    {"its own, then a late one",
     [](int t) { return Cat({Mbap(t, "01 03 04 00 0A 01 02"), Mbap(t - 1, "01 03 04 11 11 22 22")}); },
     "00 0A 01 02", 1, 0, 1, -1, 0},
    {"only a late reply", [](int t) { return Mbap(t - 1, "01 03 04 11 11 22 22"); }, "-", 0, 0, 1, -1, 0},
    {"its reply twice: the copy is counted, not filed",
     [](int t) { return Cat({Mbap(t, "01 03 04 00 0A 01 02"), Mbap(t, "01 03 04 00 0A 01 02")}); },
     "00 0A 01 02", 1, 1, 0, -1, 0},
    {"a second, different reply of its number answers nothing",
     [](int t) { return Cat({Mbap(t, "01 03 04 00 0A 01 02"), Mbap(t, "01 03 04 33 33 44 44")}); },
     "00 0A 01 02", 1, 0, 1, -1, 0},
    {"garbage before its reply",
     [](int t) { return Cat({Hex("00 FF 5A 3F 55 AA 0D"), Mbap(t, "01 03 04 00 0A 01 02")}); }, "00 0A 01 02", 1,
     0, 0, -1, 0},
    {"a header of protocol 1 is no frame",
     [](int t) { return Cat({Mbap(t, "01 03 04 11 11 22 22", 1), Mbap(t, "01 03 04 00 0A 01 02")}); },
     "00 0A 01 02", 1, 0, 0, -1, 0},
    {"a length of 0 is no frame", [](int t) { return Cat({Mbap(t, ""), Mbap(t, "01 03 04 00 0A 01 02")}); },
     "00 0A 01 02", 1, 0, 0, -1, 0},
    {"a length beyond a slot is no frame",
     [](int t) {
         Frame big = Mbap(t, "01 03 04 11 11 22 22");
         // The length bytes 00 07 become 01 07, or 263. A codec that believed them would wait for
         // more and swallow the good reply behind.
         big[4] = 0x01;  // 260 bytes claimed
         return Cat({big, Mbap(t, "01 03 04 00 0A 01 02")});
     },
     "00 0A 01 02", 1, 0, 0, -1, 0},
    {"noise whose length disagrees with its PDU claims nothing",
     [](int t) { return Cat({Mbap(t + 7, "01 03 40 00"), Mbap(t, "01 03 04 00 0A 01 02")}); }, "00 0A 01 02", 1, 0,
     0, -1, 0},
    {"its reply cut short answers nothing",
     [](int t) { return Cat({Mbap(t, "01 03 04 00 0A 01"), Mbap(t, "01 03 04 00 0B 01 03")}); }, "00 0B 01 03", 1,
     0, 0, -1, 0},
    {"an exception", [](int t) { return Mbap(t, "01 83 02"); }, "-", 1, 0, 0, 2, 0},
    {"another exchange's exception", [](int t) { return Mbap(t - 1, "01 83 02"); }, "-", 0, 0, 1, -1, 0},
    {"another unit's reply", [](int t) { return Mbap(t, "02 03 04 00 0A 01 02"); }, "-", 0, 0, 1, -1, 0},
    {"a reply of another shape", [](int t) { return Mbap(t, "01 04 04 00 0A 01 02"); }, "-", 0, 0, 1, -1, 0},
    {"its reply and the start of another",
     [](int t) { return Cat({Mbap(t, "01 03 04 00 0A 01 02"), Hex("00 09 00 00 00")}); }, "00 0A 01 02", 1, 0, 0,
     -1, 5},
};

class TcpStreams : public TcpTest, public ::testing::WithParamInterface<StreamRow> {};

// Whatever the cuts: whole, in two at every byte, one byte at a time.
TEST_P(TcpStreams, FileOnlyTheReplyOfTheExchange) {
    const StreamRow& row = GetParam();
    const int tid = 0x1234;
    ModbusTcpParseTestAccess::NextExchange(*m_codec, tid);
    const Frame stream = row.make(tid);
    for (const auto& cuts : mbtest::Cuttings(stream.size())) {
        SCOPED_TRACE(testing::Message() << cuts.size() << " cuts, first at " << (cuts.empty() ? 0 : cuts[0]));
        // Forgets the registers filed under the cutting before; otherwise Read could pass on old
        // data.
        Reconnect();
        m_codec->AwaitNothing();
        // The stream is built once with this number, while each await takes a new one. Without the
        // reset the second cutting would await 0x1235 and see its own reply as a late one.
        ModbusTcpParseTestAccess::NextExchange(*m_codec, tid);
        const uint32_t nCopies = Copies(), nUnfiled = Unfiled(), nAnswers = m_codec->Answers();
        ASSERT_EQ(AwaitPoll(), tid);
        FeedCut(stream, cuts);
        EXPECT_EQ(Read(), row.szRead);
        EXPECT_EQ(m_codec->Answers() - nAnswers, row.nAnswers);
        EXPECT_EQ(Copies() - nCopies, row.nCopies);
        EXPECT_EQ(Unfiled() - nUnfiled, row.nUnfiled);
        EXPECT_EQ(m_codec->Exception(), row.iException);
        EXPECT_EQ(Held().size(), row.nHeld);
        m_codec->AwaitNothing();
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, TcpStreams, ::testing::ValuesIn(kStreams),
                         [](const testing::TestParamInfo<StreamRow>& info) {
                             // gtest takes only letters, digits and underscores here and needs
                             // unique names, so two rows must not differ in punctuation alone. "an
                             // exception" becomes "an_exception".
                             std::string name;
                             for (const char* p = info.param.szName; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Each exchange takes the next number, the frame goes out under it, and a
// reply of the one before never answers the next, though the two requests
// are the same.
TEST_F(TcpTest, EachExchangeHasANumberOfItsOwn) {
    // Starts two below the wrap, so three exchanges take 0xFFFE, 0xFFFF and 0.
    ModbusTcpParseTestAccess::NextExchange(*m_codec, 0xFFFE);
    int tids[3] = {};
    for (int& tid : tids) {
        unsigned char frame[kMaxSendFrame] = {};
        ASSERT_EQ(m_codec->BuildPoll(0, 1, frame, true), 12);
        // Taken before the await, so it must foretell the number. uExchange is that number plus
        // one and is not cut to 16 bits: 0xFFFF gives 0x10000, and number 0 gives 1.
        const AnswerKey key = m_codec->KeyOfPoll(0, 1);
        tid = AwaitPoll();
        // The frame was built before its number was known; this stamps it once the await has taken
        // one.
        m_codec->Number(frame, 12);
        EXPECT_EQ(HexText(Frame(frame, frame + 12)),
                  HexText(Mbap(tid, "01 03 00 00 00 02")));
        EXPECT_EQ(key.uExchange, static_cast<uint32_t>(tid) + 1) << "the key names the exchange to come";
        m_codec->AwaitNothing();
    }
    EXPECT_EQ(tids[0], 0xFFFE);
    EXPECT_EQ(tids[1], 0xFFFF);
    EXPECT_EQ(tids[2], 0x0000);

    // The keys of two polls of one request: never confused; of one poll and
    // the reply to it: the same.
    const AnswerKey first = m_codec->KeyOfPoll(0, 1);
    // Uses up number 1 between the two keys, so first holds 2 and second holds 3 for the same
    // request.
    AwaitPoll();
    m_codec->AwaitNothing();
    const AnswerKey second = m_codec->KeyOfPoll(0, 1);
    EXPECT_FALSE(MayBeConfused(first, second));
    EXPECT_TRUE(MayBeConfused(second, second));
    // A reply that names no number may be any exchange's.
    EXPECT_TRUE(MayBeConfused(first, AnswerKey::Named(1, second.uShape)));
}

TEST_F(TcpTest, WritesGoOutWithTheHeaderAndTheirEchoesAreChecked) {
    const uint16_t values[3] = {25, 26, 27};
    struct Row {
        ModbusWriteArgs write;
        const char* szBody;  // unit and PDU of the frame
        const char* szEcho;  // the device's answer
        // True for the exception as well: it answers the exchange though it echoes no field.
        bool bConfirmed;
        int iWrongField1, iWrongField2;
    };
    // The write reads as device, function code, first register, count and values. In the second
    // row the echo has 00 1A where 25 (00 19) was written, so the wrong fields are register 16 and
    // value 26. For function code 16 the second field is the count.
    const Row rows[] = {
        {{1, 6, 16, 1, values}, "01 06 00 10 00 19", "01 06 00 10 00 19", true, -1, -1},
        {{1, 6, 16, 1, values}, "01 06 00 10 00 19", "01 06 00 10 00 1A", false, 16, 26},
        {{7, 16, 16, 3, values}, "07 10 00 10 00 03 06 00 19 00 1A 00 1B", "07 10 00 10 00 03", true, -1, -1},
        {{7, 16, 16, 3, values}, "07 10 00 10 00 03 06 00 19 00 1A 00 1B", "07 10 00 10 00 02", false, 16, 2},
        {{1, 6, 16, 1, values}, "01 06 00 10 00 19", "01 86 02", true, -1, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.szEcho);
        unsigned char frame[kMaxSendFrame] = {};
        char szWhy[128] = "";
        const int iLen = m_codec->BuildWrite(r.write, frame, szWhy, sizeof szWhy);
        ASSERT_GT(iLen, 0) << szWhy;
        m_codec->AwaitNothing();
        // Must follow AwaitNothing, which drops an expected echo, and precede AwaitSet, so that
        // the set is never awaited without its echo known.
        m_codec->ExpectEcho(r.write);
        const SetArgs args{"", "", r.write.iDeviceAddr, "", 0, r.write.iFirst, r.write.iCount, r.write.iFuncCode, ""};
        m_codec->AwaitSet(args);
        const int tid = m_codec->m_iCurExchange.load();
        m_codec->Number(frame, iLen);
        EXPECT_EQ(HexText(Frame(frame, frame + iLen)), HexText(Mbap(tid, r.szBody)));
        const uint32_t nAnswers = m_codec->Answers();
        // Another exchange's echo first: it answers nothing.
        Feed(Mbap(tid + 1, r.szEcho));
        EXPECT_EQ(m_codec->Answers(), nAnswers);
        Feed(Mbap(tid, r.szEcho));
        EXPECT_EQ(m_codec->Answers() - nAnswers, r.bConfirmed ? 1u : 0u);
        // Still -1 afterwards when WrongEcho has nothing to report.
        int iField1 = -1, iField2 = -1;
        EXPECT_EQ(m_codec->WrongEcho(iField1, iField2), !r.bConfirmed);
        EXPECT_EQ(iField1, r.iWrongField1);
        EXPECT_EQ(iField2, r.iWrongField2);
    }
    char szWhy[128] = "";
    unsigned char frame[kMaxSendFrame] = {};
    const uint16_t many[kMaxWriteRegisters] = {};
    // With 123 registers this is 6 header bytes, 7 for unit, code, first register, count and byte
    // count, and 246 of data: 259.
    EXPECT_EQ(m_codec->BuildWrite({1, 16, 0, kMaxWriteRegisters, many}, frame, szWhy, sizeof szWhy),
              kModbusTcpWriteMax);
}

// The legacy read-out gives the bytes the RTU read-out gives, for the same
// reply, at every byte offset and count.
TEST(ModbusTcpReadOut, GivesTheBytesOfRtu) {
    test::TempAppDir dir;
    dir.WriteProfile("modbus.ini", mbtest::Profile({"3/0/4"}));
    ModbusRtuParse rtu;
    ModbusTcpParse tcp;
    SocketHandle rtuSock, tcpSock;
    rtu.LoadProfile(dir.Path(), "modbus.ini");
    tcp.LoadProfile(dir.Path(), "modbus.ini");
    tcp.AwaitNothing();
    rtu.Await(0, 9);
    tcp.Await(0, 9);
    const Frame rtuReply = mbtest::Rtu("09 03 08 00 01 02 03 04 05 06 07");
    const Frame tcpReply = Mbap(tcp.m_iCurExchange.load(), "09 03 08 00 01 02 03 04 05 06 07");
    rtu.ParseReceived(rtuSock, rtuReply.data(), static_cast<uint32_t>(rtuReply.size()));
    tcp.ParseReceived(tcpSock, tcpReply.data(), static_cast<uint32_t>(tcpReply.size()));
    // Records the poll's outcome for ReadRegisters at the end; the stream tests show that
    // GetResponse gives data without it.
    tcp.Settle(0, 9, true);
    // The reply holds data bytes 0 to 7, so this runs from one before the first to two past the
    // last, odd offsets included.
    for (int iRegAddr = -1; iRegAddr <= 9; ++iRegAddr) {
        for (int iCount : {0, 1, 2, 3, 4, 5, 1000}) {
            SCOPED_TRACE(testing::Message() << "byte " << iRegAddr << ", count " << iCount);
            unsigned char fromRtu[32], fromTcp[32];
            // Both buffers start alike and are compared whole, so a byte written past the data, or
            // on a refusal, by just one codec shows up.
            std::fill(std::begin(fromRtu), std::end(fromRtu), 0xEE);
            std::fill(std::begin(fromTcp), std::end(fromTcp), 0xEE);
            EXPECT_EQ(tcp.GetResponse(9, iRegAddr, iCount, 3, fromTcp), rtu.GetResponse(9, iRegAddr, iCount, 3, fromRtu));
            EXPECT_EQ(HexText(Frame(fromTcp, fromTcp + 32)), HexText(Frame(fromRtu, fromRtu + 32)));
        }
    }
    // The checked read-out reads the same words.
    uint16_t wValues[4] = {};
    char szWhy[128] = "";
    ASSERT_EQ(tcp.ReadRegisters(9, 3, 0, 4, wValues, nullptr, 60000, szWhy, sizeof szWhy), 4) << szWhy;
    // Words are joined high byte first: 00 01 gives 0x0001 and the last pair, 06 07, gives 0x0607.
    EXPECT_EQ(wValues[0], 0x0001);
    EXPECT_EQ(wValues[3], 0x0607);
}

}  // namespace
}  // namespace zel
