// The decoding of typed register values and the exception names, in process.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/zelpoll/Values.h"

namespace zelpoll::test {
namespace {

// Calls the decoding and naming functions directly, without a child process or simulator. The
// first test runs a table of register pairs through Decode and compares both the printed text and
// the typed number; the others check that type names parse back to their types and that exception
// codes are found in the library's messages. In big order the first register is the high half, so
// {1, 2} is 1 * 65536 + 2 = 65538; in little order it is 2 * 65536 + 1 = 131073.
TEST(Values, DecodeEachTypeInEitherWordOrder) {
    const struct {
        ValueType type;
        bool little;
        // Both elements are given even for 16-bit types, whose value is in the first.
        std::uint16_t regs[2];
        const char* text;
    } table[] = {
        {ValueType::kRaw, false, {0x8001, 0}, "32769"},
        {ValueType::kUint16, false, {0xFFFF, 0}, "65535"},
        {ValueType::kInt16, false, {0xFFFF, 0}, "-1"},
        {ValueType::kInt16, false, {0x7FFF, 0}, "32767"},
        {ValueType::kInt16, false, {0x8000, 0}, "-32768"},
        {ValueType::kUint32, false, {0x0001, 0x0002}, "65538"},
        {ValueType::kUint32, true, {0x0001, 0x0002}, "131073"},
        {ValueType::kInt32, false, {0x8000, 0x0000}, "-2147483648"},
        {ValueType::kInt32, true, {0x0000, 0x8000}, "-2147483648"},
        {ValueType::kUint32, false, {0xFFFF, 0xFFFF}, "4294967295"},
        {ValueType::kFloat32, false, {0x3F80, 0x0000}, "1"},
        {ValueType::kFloat32, true, {0x0000, 0x3F80}, "1"},
        {ValueType::kFloat32, false, {0x3DCC, 0xCCCD}, "0.1"},
        {ValueType::kFloat32, false, {0xC2F6, 0xE979}, "-123.456"},
        {ValueType::kFloat32, false, {0x7F80, 0x0000}, "inf"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(std::string(ValueTypeName(c.type)) + (c.little ? " little" : " big") + " " + c.text);
        const TypedValue v = Decode(c.type, c.little, c.regs);
        EXPECT_EQ(v.text, c.text);
        if (c.type == ValueType::kFloat32) {
            EXPECT_EQ(v.kind, TypedValue::kReal);
            // Compares six decimals, not bits: 0.1 has no exact binary form, and infinity becomes
            // "inf" on both sides.
            EXPECT_EQ(std::to_string(v.real), std::to_string(std::strtod(c.text, nullptr)));
        } else {
            EXPECT_EQ(v.kind, TypedValue::kInteger);
            EXPECT_EQ(std::to_string(v.integer), c.text);
        }
    }
}

TEST(Values, TypeNamesRoundTripAndTellTheirWidth) {
    for (ValueType type : {ValueType::kInt16, ValueType::kUint16, ValueType::kInt32, ValueType::kUint32,
                           ValueType::kFloat32}) {
        // Starts with a type that is not in the loop, so a parser that reports success without
        // storing a result is caught.
        ValueType parsed = ValueType::kRaw;
        ASSERT_TRUE(ParseValueType(ValueTypeName(type), parsed)) << ValueTypeName(type);
        EXPECT_EQ(parsed, type);
        EXPECT_EQ(RegistersPerValue(type), std::string(ValueTypeName(type)).find("32") != std::string::npos ? 2 : 1);
    }
    ValueType parsed = ValueType::kInt16;
    // Names are case-sensitive, and "raw" is refused although kRaw exists as a type.
    for (const char* bad : {"raw", "float", "INT16", "", "int64"}) EXPECT_FALSE(ParseValueType(bad, parsed)) << bad;
}

TEST(Values, ExceptionCodeComesFromTheLibrarysReason) {
    EXPECT_EQ(ExceptionCodeIn("device 7 answered request1 with exception 2"), 2);
    EXPECT_EQ(ExceptionCodeIn("device 7 answered request12 with exception 11"), 11);
    // -1 means that the text holds no exception code, which also covers "exception" followed by
    // something other than a number.
    EXPECT_EQ(ExceptionCodeIn("device 7: no valid answer to the latest poll of request1"), -1);
    EXPECT_EQ(ExceptionCodeIn("exception x"), -1);
    EXPECT_EQ(ExceptionText(3), "exception 3 (illegal data value)");
    EXPECT_EQ(ExceptionText(7), "exception 7");
    EXPECT_EQ(ExceptionName(8), std::string("memory parity error"));
}

}  // namespace
}  // namespace zelpoll::test
