// Register values as users of Modbus pollers read them: one or two
// registers taken as a typed number, and the standard exception names.
// Pure functions, so that the read, write and set paths share them.
#pragma once
#include <cstdint>
#include <string>

namespace zelpoll {

enum class ValueType { kRaw, kInt16, kUint16, kInt32, kUint32, kFloat32 };

// "int16", "uint16", "int32", "uint32", "float32"; false for any other.
bool ParseValueType(const std::string& name, ValueType& out);
const char* ValueTypeName(ValueType type);  // "raw" for kRaw
int RegistersPerValue(ValueType type);      // 2 for the 32-bit types

// One value taken from RegistersPerValue(type) registers. With two
// registers the first holds the high word unless littleWordOrder.
struct TypedValue {
    enum Kind { kInteger, kReal } kind = kInteger;
    long long integer = 0;
    double real = 0;
    std::string text;  // as printed: decimal, float32 with 7 significant digits
};
TypedValue Decode(ValueType type, bool littleWordOrder, const std::uint16_t* regs);

// The name of a Modbus exception code ("illegal data address"), or null
// for a code outside the standard list.
const char* ExceptionName(int code);
// "exception 2 (illegal data address)", or "exception 99".
std::string ExceptionText(int code);
// The exception code that a library reason names ("... with exception 2"),
// or -1 when it names none.
int ExceptionCodeIn(const std::string& reason);
// The code after the last "word " in a library reason ("... with RTN 4"),
// or -1.
int CodeAfter(const std::string& reason, const char* word);

// "RTN 04 (CID2 invalid)": a YD/T 1363.3 return code.
std::string RtnText(int code);
// "?05 (invalid command)": a DCON module's refusal as the library codes it
// (1 "?AA", 2 "!AA").
std::string DconErrorText(int code, int addr);

}  // namespace zelpoll
