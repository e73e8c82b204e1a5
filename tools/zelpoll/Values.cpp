/*
 * Turns raw 16-bit registers into typed numbers with printable text, and error codes into phrases.
 * One type table serves name parsing, name lookup and register counts, and Decode uses that count
 * to decide whether to join two registers before interpreting them. On the error side, CodeAfter
 * pulls a number out of a reason string, and the text functions put a name beside a code where
 * they have one. Nothing is remembered between calls.
 */
#include "tools/zelpoll/Values.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelpoll {

namespace {

struct TypeRow {
    ValueType type;
    const char* name;
    int registers;
};

// Raw must stay first, because RowOf falls back to row 0 for a type it can't find. A new 32-bit
// type needs a row with 2 here and a case in Decode.
constexpr TypeRow kTypes[] = {
    {ValueType::kRaw, "raw", 1},         {ValueType::kInt16, "int16", 1},   {ValueType::kUint16, "uint16", 1},
    {ValueType::kInt32, "int32", 2},     {ValueType::kUint32, "uint32", 2}, {ValueType::kFloat32, "float32", 2},
};

const TypeRow& RowOf(ValueType type) {
    for (const TypeRow& row : kTypes)
        if (row.type == type) return row;
    return kTypes[0];
}

}  // namespace

// Writes out only on a match, so the caller's earlier value survives a false return. The
// comparison is case-sensitive, and "raw" is refused although it has a row.
bool ParseValueType(const std::string& name, ValueType& out) {
    for (const TypeRow& row : kTypes) {
        if (row.type == ValueType::kRaw || name != row.name) continue;
        out = row.type;
        return true;
    }
    return false;
}

const char* ValueTypeName(ValueType type) { return RowOf(type).name; }

int RegistersPerValue(ValueType type) { return RowOf(type).registers; }

TypedValue Decode(ValueType type, bool littleWordOrder, const std::uint16_t* regs) {
    TypedValue v;
    std::uint32_t word32 = 0;
    if (RegistersPerValue(type) == 2) {
        // Registers 0x0001, 0x86A0 give 0x000186A0, or 100000; with littleWordOrder the same pair
        // gives 0x86A00001. Bytes within a register are never swapped.
        const std::uint32_t high = littleWordOrder ? regs[1] : regs[0];
        const std::uint32_t low = littleWordOrder ? regs[0] : regs[1];
        word32 = high << 16 | low;
    }
    switch (type) {
    case ValueType::kRaw:
    case ValueType::kUint16: v.integer = regs[0]; break;
    // The cast restores the sign: 0xFFFE becomes -2, where uint16 gives 65534.
    case ValueType::kInt16: v.integer = static_cast<std::int16_t>(regs[0]); break;
    case ValueType::kUint32: v.integer = word32; break;
    case ValueType::kInt32: v.integer = static_cast<std::int32_t>(word32); break;
    case ValueType::kFloat32: {
        float f = 0;
        static_assert(sizeof(f) == sizeof(word32), "float32 is 32 bits");
        // Copies the bit pattern, so 0x41200000 becomes 10.0; a numeric conversion would give
        // 1092616192.
        std::memcpy(&f, &word32, sizeof(f));
        char text[48];
        std::snprintf(text, sizeof(text), "%.7g", static_cast<double>(f));
        v.kind = TypedValue::kReal;
        v.text = text;
        // The printed digits, so that 0.1 stays 0.1 in JSON too.
        v.real = std::strtod(text, nullptr);
        return v;
    }
    }
    v.text = std::to_string(v.integer);
    return v;
}

const char* ExceptionName(int code) {
    switch (code) {
    case 0x01: return "illegal function";
    case 0x02: return "illegal data address";
    case 0x03: return "illegal data value";
    case 0x04: return "server device failure";
    case 0x05: return "acknowledge";
    case 0x06: return "server device busy";
    case 0x08: return "memory parity error";
    case 0x0A: return "gateway path unavailable";
    case 0x0B: return "gateway target device failed to respond";
    default: return nullptr;
    }
}

std::string ExceptionText(int code) {
    const char* name = ExceptionName(code);
    std::string text = "exception " + std::to_string(code);
    return name ? text + " (" + name + ")" : text;
}

// Looks only at the last occurrence of the word: if no digit follows it directly, the result is -1
// even when an earlier occurrence has one. Reading stops at the first non-digit.
int CodeAfter(const std::string& reason, const char* word) {
    const std::string key = std::string(word) + " ";
    const std::size_t at = reason.rfind(key);
    if (at == std::string::npos) return -1;
    const char* digits = reason.c_str() + at + key.size();
    if (*digits < '0' || *digits > '9') return -1;
    return static_cast<int>(std::strtol(digits, nullptr, 10));
}

int ExceptionCodeIn(const std::string& reason) { return CodeAfter(reason, "exception"); }

std::string RtnText(int code) {
    static const char* const kNames[] = {"normal", "VER error", "CHKSUM error", "LCHKSUM error",
                                         "CID2 invalid", "command format error", "invalid data"};
    char text[64];
    // The range check guards the array index, so negative codes and those above 6 print without a
    // name.
    if (code >= 0 && code < static_cast<int>(sizeof(kNames) / sizeof(kNames[0])))
        std::snprintf(text, sizeof(text), "RTN %02X (%s)", static_cast<unsigned>(code), kNames[code]);
    else
        std::snprintf(text, sizeof(text), "RTN %02X", static_cast<unsigned>(code));
    return text;
}

std::string DconErrorText(int code, int addr) {
    char text[64];
    if (code == 1)
        std::snprintf(text, sizeof(text), "?%02d (invalid command)", addr);
    else if (code == 2)
        std::snprintf(text, sizeof(text), "!%02d (command ignored)", addr);
    else
        std::snprintf(text, sizeof(text), "error %d", code);
    return text;
}

}  // namespace zelpoll
