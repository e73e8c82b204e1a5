// zelpoll --check: the library's check of a profile, printed line by line.
// It reads the file only; no channel is opened and nothing is sent.
#pragma once
#include <string>
#include <vector>

#include "tools/zelpoll/PollOutput.h"

namespace zelpoll {

struct ProfileProblem {
    int line = 0;  // 0: the problem is of the file as a whole
    std::string text;
};

// The report of the library's check split into its problems: "line 7: ..."
// lines give their number, any other line is taken whole.
std::vector<ProfileProblem> ParseProfileReport(const std::string& report);

// Checks <appDir>/config/<profileName> for the device type and prints the
// problems in the format; shownPath names the profile as the user gave it.
// Returns the exit code: kExitOk when clean, kExitProfile when the check
// found problems or the file could not be read.
int CheckProfileFile(const std::string& appDir, const std::string& profileName, const std::string& shownPath,
                     int type, OutputFormat format);

}  // namespace zelpoll
