// The profile check through the exports: the file as the library would
// read it, checked, and the report in the host's buffer.
#include <cstring>
#include <string>

#include "api/ChannelTable.h"
#include "api/ErrorText.h"
#include "api/Guarded.h"
#include "codecs/ProfileCheck.h"
#include "codecs/ProfileSections.h"
#include "codecs/Result.h"
#include "platform/file.h"
#include "zelvane.h"

using namespace zel;

// Returns the number of problems found, so 0 means a profile with none, and the host must tell a
// count from an error code by its value.
int ZEL_CALL DLL_ZelCheckProfile(const char* szAppPath, const char* szProfileName, int iDeviceType, char* szReport,
                                 int iSize) {
    return Guarded("DLL_ZelCheckProfile", static_cast<int>(kErrArgument), [&]() -> int {
        if (!IsDeviceType(iDeviceType))
            return Fail(kErrArgument, "device type %d: 1, 2, 3 or 4", iDeviceType);
        if (!TextFits(szAppPath, kMaxPath) || !TextFits(szProfileName, kMaxPath))
            return Fail(kErrArgument, "invalid application path or profile name");
        // A null buffer with size 0 passes, so a host can first ask for the size, which the reason
        // below states.
        if (!szReport && iSize > 0) return Fail(kErrArgument, "no report buffer");
        char szPath[kMaxPath];
        if (!ProfilePath(szAppPath, szProfileName, szPath))
            return Fail(kErrArgument, "config/%s: the path is longer than %d characters", szProfileName, kMaxPath - 1);
        FileStampInfo stamp;
        // The stamp is taken before reading so that a missing file gets its own reason, and a path
        // that is not a regular file is never opened for reading.
        if (!FileStamp(szPath, stamp)) return Fail(kErrArgument, "config/%s: no such file", szProfileName);
        std::string bytes;
        if (!stamp.regular || !ReadWholeFile(szPath, bytes))
            return Fail(kErrArgument, "config/%s: not a file that can be read", szProfileName);

        const auto problems = CheckProfile(IniFile(std::move(bytes)), szProfileName, iDeviceType);
        const std::string report = ProfileReport(problems);
        // The report is never cut: if it does not fit with its terminator, nothing is written. A
        // report of 120 characters needs 121 bytes.
        if (!szReport || iSize < 1 || report.size() + 1 > static_cast<size_t>(iSize))
            return Fail(kErrBuffer, "the report of config/%s needs %d bytes", szProfileName,
                        static_cast<int>(report.size() + 1));
        std::memcpy(szReport, report.c_str(), report.size() + 1);
        return static_cast<int>(problems.size());
    });
}
