// The profile check on arbitrary files, in memory, for each device type:
// one report line per problem, in line order, on lines the file has, and the
// same report for the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/IniFile.h"
#include "codecs/ProfileCheck.h"

namespace {

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// Lines as the checker counts them: LF, CR LF and a lone CR each end one.
int LinesOf(const std::string& text) {
    int n = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++n;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const zel::IniFile file(bytes);
    // UTF-16 files decode to about half their lines' bytes, never to more lines.
    const int nLines = LinesOf(bytes);
    for (int iDeviceType : {1, 2, 3, 4}) {
        for (const char* szName : {"dme3000.ini", "icpdas.ini", "fuzz.ini"}) {
            const auto problems = zel::CheckProfile(file, szName, iDeviceType);
            int iLast = 0;
            for (const zel::ProfileProblem& problem : problems) {
                Check(problem.iLine >= iLast && problem.iLine <= nLines);
                Check(!problem.text.empty() && problem.text.find('\n') == std::string::npos);
                iLast = problem.iLine;
            }
            const std::string report = zel::ProfileReport(problems);
            size_t nEnds = 0;
            for (char c : report) nEnds += c == '\n';
            Check(nEnds == problems.size());
            Check(report == zel::ProfileReport(zel::CheckProfile(file, szName, iDeviceType)));
        }
    }
    return 0;
}
