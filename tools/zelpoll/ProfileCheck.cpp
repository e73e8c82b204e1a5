/*
 * Has the library check a profile, splits its report into problems, prints them and turns the
 * outcome into an exit code. CheckProfileFile drives the steps: RunCheck fetches the report text,
 * ParseProfileReport cuts it into lines with optional line numbers, and Print writes them in the
 * chosen format. A negative library result ends the run with an error message before anything is
 * parsed.
 */
#include "tools/zelpoll/ProfileCheck.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/zelpoll/Console.h"
#include "tools/zelpoll/Options.h"
#include "zelvane.h"

namespace zelpoll {

namespace {

// Large enough for the report of most profiles; a longer one is asked for
// again with the size the library names.
constexpr int kFirstReportSize = 4096;
// Quadrupling from 4096 reaches this limit exactly after six steps, so RunCheck calls the library
// at most seven times.
constexpr int kMostReportSize = 16 * 1024 * 1024;

std::string LastError() {
    char text[512] = "";
    return DLL_ZelGetLastErrorText(text, sizeof(text)) >= 0 ? std::string(text) : std::string();
}

// The library's report, grown on ZEL_E_BUFFER; the result is the number of
// problems or the library's code.
int RunCheck(const std::string& appDir, const std::string& profileName, int type, std::string& report) {
    std::vector<char> buffer(kFirstReportSize);
    for (;;) {
        Console::Get().Trace(Format("call  DLL_ZelCheckProfile(\"%s\", \"%s\", %d, buffer, %d)", appDir.c_str(),
                                    profileName.c_str(), type, static_cast<int>(buffer.size())));
        const int rc = DLL_ZelCheckProfile(appDir.c_str(), profileName.c_str(), type, buffer.data(),
                                           static_cast<int>(buffer.size()));
        Console::Get().Trace(Format("      = %d", rc));
        if (rc >= 0) {
            // Copied up to the terminating zero, not the whole buffer. On failure report is left
            // untouched.
            report = buffer.data();
            return rc;
        }
        // Only a too small buffer is worth another call; any other error, or a buffer already at
        // the limit, goes back to the caller.
        if (rc != ZEL_E_BUFFER || buffer.size() >= static_cast<std::size_t>(kMostReportSize)) return rc;
        buffer.resize(buffer.size() * 4);
    }
}

std::string Summary(int count) {
    if (count == 0) return "no problems";
    return Format("%d problem%s", count, count == 1 ? "" : "s");
}

// A problem without a line number prints its text alone, an empty CSV field or a JSON null. The
// closing count belongs to the text format only.
void Print(const std::string& shownPath, const std::vector<ProfileProblem>& problems, OutputFormat format) {
    Console& out = Console::Get();
    switch (format) {
    case OutputFormat::kText:
        for (const ProfileProblem& p : problems)
            out.Out(p.line > 0 ? Format("line %d: %s", p.line, p.text.c_str()) : p.text);
        out.Out(Summary(static_cast<int>(problems.size())));
        break;
    case OutputFormat::kCsv:
        out.Out("profile,line,problem");
        for (const ProfileProblem& p : problems)
            out.Out(CsvField(shownPath) + "," + (p.line > 0 ? std::to_string(p.line) : std::string()) + "," +
                    CsvField(p.text));
        break;
    case OutputFormat::kJson: {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const ProfileProblem& p : problems) {
            nlohmann::ordered_json line = nullptr;
            if (p.line > 0) line = p.line;
            list.push_back({{"line", line}, {"text", p.text}});
        }
        const nlohmann::ordered_json report = {{"profile", shownPath}, {"problems", list}};
        out.Out(report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        break;
    }
    }
}

}  // namespace

// Each non-empty line becomes one problem, in report order; the last one needs no line end.
std::vector<ProfileProblem> ParseProfileReport(const std::string& report) {
    std::vector<ProfileProblem> problems;
    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        ProfileProblem problem;
        problem.text = line;
        int number = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "line %d: %n", &number, &used) == 1 && used > 0 && number > 0) {
            problem.line = number;
            problem.text = line.substr(static_cast<std::size_t>(used));
        }
        problems.push_back(problem);
    }
    return problems;
}

int CheckProfileFile(const std::string& appDir, const std::string& profileName, const std::string& shownPath,
                     int type, OutputFormat format) {
    std::string report;
    const int rc = RunCheck(appDir, profileName, type, report);
    if (rc < 0) {
        Console::Get().Error("cannot check " + shownPath + ": " + LastError());
        // A refused argument counts as a profile problem; other library errors mean the check
        // itself could not run.
        return rc == ZEL_E_ARGUMENT ? kExitProfile : kExitFailure;
    }
    const std::vector<ProfileProblem> problems = ParseProfileReport(report);
    Print(shownPath, problems, format);
    // The exit code follows the library's own count, whereas the printed summary counts the parsed
    // lines.
    return rc == 0 ? kExitOk : kExitProfile;
}

}  // namespace zelpoll
