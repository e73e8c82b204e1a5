/*
 * Turns the read-outs of one poll into text lines, CSV rows or one JSON object and hands them to
 * the Console. PollPrinter::Print picks the writer by the format fixed at construction, and that
 * writer walks the read-outs in order, with Modbus tables and single labelled items taking
 * separate branches. The small helpers supply labels, status words and value forms, so text and
 * CSV share the same wording of a failure. The only state kept between polls is whether the CSV
 * header is out, so one printer has to serve a whole run.
 */
#include "tools/zelpoll/PollOutput.h"

#include <nlohmann/json.hpp>

#include "tools/zelpoll/Console.h"
#include "zelvane.h"

namespace zelpoll {

namespace {

bool IsBits(int funcCode) { return funcCode == 1 || funcCode == 2; }

// The status as text and CSV show it: the exception with its name.
std::string LongStatus(const ReadOut& r) {
    // Only an exception is replaced by its detail; every other status, and an exception without a
    // number or detail, stays the short word.
    if (r.status == "exception" && r.exception >= 0 && !r.detail.empty()) return r.detail;
    return r.status;
}

// Raw registers appear in hexadecimal and decimal, so 300 gives "0x012C    300". Text items, bits
// and typed values already carry their final form in value.text.
std::string ItemText(const ReadOut& r, const Item& item) {
    if (item.isText || IsBits(r.funcCode) || r.type != ValueType::kRaw) return item.value.text;
    return Format("0x%04X %6u", static_cast<unsigned>(item.value.integer), static_cast<unsigned>(item.value.integer));
}

// The isText test has to come first, because a text item fills value.text only and its kind and
// numbers mean nothing. A real that is NaN or infinite is dumped as null by the JSON library.
nlohmann::ordered_json JsonValue(const Item& item) {
    if (item.isText) return item.value.text;
    if (item.value.kind == TypedValue::kReal) return item.value.real;
    return item.value.integer;
}

}  // namespace

std::string CsvField(const std::string& text) {
    // An empty text stays unquoted, and testing for it first keeps front() and back() off an empty
    // string.
    const bool plain = text.find_first_of(",\"\r\n") == std::string::npos &&
                       (text.empty() || (text.front() != ' ' && text.back() != ' '));
    if (plain) return text;
    std::string out = "\"";
    // An inner quote is doubled: say "hi" becomes "say ""hi""".
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The match is exact and case-sensitive; an unknown name returns false and leaves out unchanged.
bool ParseOutputFormat(const std::string& name, OutputFormat& out) {
    if (name == "text") out = OutputFormat::kText;
    else if (name == "csv") out = OutputFormat::kCsv;
    else if (name == "json") out = OutputFormat::kJson;
    else return false;
    return true;
}

// Any code other than 1, 2 and 3 is named as an input register, and a count of 0 takes the plural.
std::string TableName(int funcCode, int count) {
    const char* name = funcCode == 1   ? "coil"
                       : funcCode == 2 ? "input"
                       : funcCode == 3 ? "holding register"
                                       : "input register";
    return count == 1 ? name : std::string(name) + "s";
}

std::string RegisterLabel(int funcCode, int reg) {
    return Format("%s %d", funcCode == 1 ? "coil" : funcCode == 2 ? "input" : "reg", reg);
}

std::string StatusOf(int code) {
    switch (code) {
    case ZEL_OK: return "ok";
    case ZEL_E_NOT_POLLED: return "not polled";
    case ZEL_E_NO_ANSWER: return "no answer";
    case ZEL_E_STALE: return "stale";
    case ZEL_E_EXCEPTION: return "exception";
    case ZEL_E_CHECKSUM: return "checksum error";
    case ZEL_E_LINK: return "link down";
    // Codes without a short word here fall back to the library's own text.
    default: return DLL_ZelErrorText(code);
    }
}

void PollPrinter::Print(const PollReport& report) {
    switch (m_format) {
    case OutputFormat::kText: Text(report); break;
    case OutputFormat::kCsv: Csv(report); break;
    case OutputFormat::kJson: Json(report); break;
    }
}

void PollPrinter::Text(const PollReport& report) {
    Console& out = Console::Get();
    // A first pass finds the longest label among the non-Modbus items, so that their equals signs
    // line up whatever their order.
    int width = 0;
    for (const ReadOut& r : report.readOuts)
        if (!r.modbus && static_cast<int>(r.label.size()) > width) width = static_cast<int>(r.label.size());
    for (const ReadOut& r : report.readOuts) {
        if (!r.modbus) {
            if (!r.ok || r.items.empty()) {
                out.Out(Format("%-*s   (%s)", width, r.label.c_str(), LongStatus(r).c_str()));
                continue;
            }
            const Item& item = r.items.front();
            out.Out(Format("%-*s = %s%s", width, r.label.c_str(), item.value.text.c_str(), item.comment.c_str()));
            continue;
        }
        std::string header = "# " + TableName(r.funcCode, r.count) + Format(" %d", r.first);
        // The range is inclusive: first 3000 with count 4 reads "3000 to 3003".
        if (r.count > 1) header += Format(" to %d", r.first + r.count - 1);
        header += Format(" (function %d", r.funcCode);
        if (r.type != ValueType::kRaw) header += Format(", %s", ValueTypeName(r.type));
        header += ")";
        if (!r.ok) {
            out.Out(header + ": " + LongStatus(r));
            continue;
        }
        out.Out(header);
        for (const Item& item : r.items) {
            const std::string text = ItemText(r, item);
            if (IsBits(r.funcCode))
                out.Out(Format("%s = %s", item.label.c_str(), text.c_str()));
            else
                out.Out(Format("%-12s = %s%s", item.label.c_str(), text.c_str(), item.comment.c_str()));
        }
    }
}

void PollPrinter::Csv(const PollReport& report) {
    Console& out = Console::Get();
    // The header goes out with the first poll only, even if that poll has no read-outs.
    if (!m_headerDone) {
        out.Out("poll,time,device,function,register,name,value,status");
        m_headerDone = true;
    }
    const std::string lead = Format("%d,%s,%d,", report.number, report.time.c_str(), report.device);
    for (const ReadOut& r : report.readOuts) {
        const std::string status = CsvField(LongStatus(r));
        if (!r.modbus) {
            const std::string value = r.ok && !r.items.empty() ? r.items.front().value.text : std::string();
            // The two commas after lead leave function and register empty, which keeps the name in
            // its column.
            out.Out(lead + ",," + CsvField(r.label) + "," + CsvField(value) + "," + status);
            continue;
        }
        if (r.ok) {
            for (const Item& item : r.items)
                out.Out(lead + Format("%d,%d,", r.funcCode, item.reg) + CsvField(item.label) + "," +
                        CsvField(item.value.text) + "," + status);
            continue;
        }
        // A row for every value that could not be read, so that each point
        // has its row in every poll.
        const int step = RegistersPerValue(r.type);
        // The step is the width of one value, and a remainder too short for a value gets no row:
        // first 3000, count 5 and two registers per value give rows 3000 and 3002.
        for (int reg = r.first; reg + step <= r.first + r.count; reg += step)
            out.Out(lead + Format("%d,%d,", r.funcCode, reg) + CsvField(RegisterLabel(r.funcCode, reg)) + ",," +
                    status);
    }
}

void PollPrinter::Json(const PollReport& report) {
    nlohmann::ordered_json poll = {{"poll", report.number}, {"time", report.time}, {"device", report.device}};
    // Made an array explicitly, so a poll without read-outs prints [] and not null.
    nlohmann::ordered_json readOuts = nlohmann::ordered_json::array();
    for (const ReadOut& r : report.readOuts) {
        nlohmann::ordered_json j;
        if (r.modbus) {
            j["function"] = r.funcCode;
            j["first"] = r.first;
            j["count"] = r.count;
            j["type"] = ValueTypeName(r.type);
        } else {
            j["name"] = r.label;
        }
        // JSON keeps the short status; the exception number and name follow in keys of their own.
        j["status"] = r.status;
        if (r.checked && !r.ok) j["code"] = r.code;
        if (r.exception >= 0) {
            j["exception"] = r.exception;
            // The name lookup is for Modbus codes only, so another device's return code is written
            // as a bare number.
            const char* name = r.modbus ? ExceptionName(r.exception) : nullptr;
            if (name) j["exception_name"] = name;
        }
        if (r.hasAge) j["age_ms"] = r.ageMs;
        if (r.ok && r.modbus) {
            nlohmann::ordered_json values = nlohmann::ordered_json::array();
            for (const Item& item : r.items) values.push_back({{"register", item.reg}, {"value", JsonValue(item)}});
            // A successful Modbus read has "values" even when empty; a failed read-out has neither
            // "values" nor "value".
            j["values"] = values;
        } else if (r.ok && !r.items.empty()) {
            j["value"] = JsonValue(r.items.front());
        }
        readOuts.push_back(j);
    }
    poll["readouts"] = readOuts;
    // Device texts need not be UTF-8: such bytes become U+FFFD, not an exception.
    Console::Get().Out(poll.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace zelpoll
