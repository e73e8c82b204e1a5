// What one poll read, kept apart from how it is printed: as lines of text
// (the default), as CSV rows, or as one JSON object per poll.
#pragma once
#include <string>
#include <vector>

#include "tools/zelpoll/Values.h"

namespace zelpoll {

enum class OutputFormat { kText, kCsv, kJson };

bool ParseOutputFormat(const std::string& name, OutputFormat& out);

// A CSV field, quoted when it holds a comma, a quote, a line end or an outer blank.
std::string CsvField(const std::string& text);

// One value of a read-out.
struct Item {
    std::string label;     // "reg 3000", "coil 5", "cmd-UA", "status"
    int reg = -1;          // Modbus: the register number as the user counts it
    TypedValue value;      // Modbus; otherwise value.text only
    bool isText = false;   // a text value (YD/T, digital I/O), not a number
    std::string comment;   // text output only, after the value
};

// The outcome of one read-out call.
struct ReadOut {
    bool modbus = false;
    int funcCode = 0;      // Modbus
    int first = 0;         // Modbus: first register as the user counts it
    int count = 0;         // Modbus: registers (or bits)
    ValueType type = ValueType::kRaw;
    std::string label;     // YD/T, digital I/O: the one item's label
    bool ok = false;
    bool checked = false;  // through the checked interface: code and status hold its result
    int code = 0;          // the library's result when not ok
    int exception = -1;    // the device's exception or return code, when it named one
    std::string detail;    // that code as text and CSV show it: "exception 2 (illegal data address)", "RTN 04 (...)"
    std::string status;    // "ok", "no answer", "exception 2 (illegal data address)", "no data", ...
    bool hasAge = false;
    unsigned ageMs = 0;
    std::vector<Item> items;
};

struct PollReport {
    int number = 1;
    std::string time;       // HH:MM:SS.mmm
    int device = 0;
    std::vector<ReadOut> readOuts;
};

// The short status word of a result of the checked interface: "ok", "no
// answer", "stale", "exception", ...
std::string StatusOf(int code);

// "holding registers", "coil", ...: the table of a function code, for count values.
std::string TableName(int funcCode, int count);

// "reg 3000", "coil 5" or "input 2".
std::string RegisterLabel(int funcCode, int reg);

// Writes a poll to stdout in the format; CSV starts with its header row.
class PollPrinter {
public:
    explicit PollPrinter(OutputFormat format) : m_format(format) {}
    void Print(const PollReport& report);

private:
    void Text(const PollReport& report);
    void Csv(const PollReport& report);
    void Json(const PollReport& report);

    OutputFormat m_format;
    bool m_headerDone = false;
};

}  // namespace zelpoll
