/*
 * Finds the reason for a call that has already failed and leaves it through Fail. The functions
 * test the arguments or the profile again, one condition after another, and stop at the first that
 * explains the failure. A general reason is set only when none does, because each Fail replaces
 * the text before it.
 */
#include "api/LegacyReasons.h"

#include <memory>
#include <string>

#include "api/ChannelTable.h"
#include "api/ErrorText.h"
#include "codecs/IniFile.h"
#include "codecs/ProfileCache.h"
#include "codecs/ProfileSections.h"
#include "codecs/Result.h"
#include "platform/last_error.h"

namespace zel {

namespace {

// A text of a field nSize wide, terminator included; else false with the reason.
bool TextHolds(const char* sz, int nSize, const char* szWhat) {
    // TextFits is false for null and for too long alike, so null is told apart first.
    if (!sz) {
        Fail(kErrArgument, "%s is null", szWhat);
        return false;
    }
    if (TextFits(sz, nSize)) return true;
    // The limit leaves out the terminator: a field of 16 is reported as 15 characters.
    Fail(kErrArgument, "%s is longer than %d characters", szWhat, nSize - 1);
    return false;
}

// True, with the reason set, when the profile cannot be read, or lacks the
// section, or (no section given) has no request to poll.
bool ProfileLacks(const char* szAppPath, const char* szProfileName, const char* szSection) {
    char szPath[kMaxPath];
    if (!ProfilePath(szAppPath, szProfileName, szPath)) {
        Fail(kErrArgument, "profile \"%s\": its path is longer than %d characters", szProfileName, kMaxPath - 1);
        return true;
    }
    // From memory, as the read-outs have it: a host reads a silent device's
    // values as often as a live one's.
    const std::shared_ptr<const IniFile> pFile = CachedProfile(szPath);
    if (!pFile) {
        Fail(kErrArgument, "%s: cannot be read", szPath);
        return true;
    }
    // The shared pointer above keeps the parsed file alive for as long as this reference is used.
    const IniFile& file = *pFile;
    // When a section is named, its presence settles the matter and the request checks below are
    // skipped.
    if (szSection) {
        if (file.HasSection(szSection)) return false;
        Fail(kErrArgument, "%s: no [%s] section", szPath, szSection);
        return true;
    }
    if (!file.HasSection(kRequestSection)) {
        Fail(kErrArgument, "%s: no [request] section", szPath);
        return true;
    }
    if (ReadRequestCount(file) < 1) {
        Fail(kErrArgument, "%s: request_count is not 1 or more", szPath);
        return true;
    }
    return false;
}

}  // namespace

bool AppPathHolds(const char* szAppPath) { return TextHolds(szAppPath, kMaxPath, "application path"); }

bool KeyHolds(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    if (!IsDeviceType(iDeviceType)) {
        Fail(kErrArgument,
             "device type %d: not 1 (Modbus RTU), 2 (Modbus ASCII), 3 (profile device) or 4 (Modbus TCP)",
             iDeviceType);
        return false;
    }
    // The short circuit matters: a bad profile name keeps its reason, because the address is then
    // not examined.
    if (!TextHolds(szProfileName, kMaxPath, "profile name") || !TextHolds(szIP, kIpTextSize, "gateway IP"))
        return false;
    if (iTcpPort < 1 || iTcpPort > 65535) {
        Fail(kErrArgument, "port %d: not 1 to 65535", iTcpPort);
        return false;
    }
    return true;
}

void NoChannel(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort) {
    // KeyHolds has already left the more exact reason, which the text below would replace.
    if (!KeyHolds(iDeviceType, szProfileName, szIP, iTcpPort)) return;
    // Profile devices are found by profile name, Modbus devices by type.
    if (iDeviceType == 3) {
        Fail(kErrNoChannel, "no channel of profile \"%s\" open on %s:%d", szProfileName, szIP, iTcpPort);
    } else {
        Fail(kErrNoChannel, "no channel of device type %d open on %s:%d", iDeviceType, szIP, iTcpPort);
    }
}

void ConnectFailed(const char* szIP, int iTcpPort, uint32_t dwTimeoutMs, uint32_t dwError) {
    // Only a time-out that the library applied is reported as one. With dwTimeoutMs 0 the same
    // error value falls through to kErrLink with its own text.
    if (dwTimeoutMs != 0 && dwError == ErrorCode(ErrorCondition::TimedOut)) {
        Fail(kErrTimeout, "connect %s:%d: timed out after %u ms", szIP, iTcpPort, static_cast<unsigned>(dwTimeoutMs));
        return;
    }
    std::string cause;
    // Building the text can throw, for instance when memory runs out. The cause then stays empty
    // and the failure is still recorded as kErrLink.
    try {
        cause = TCPClient::GetErrorText(dwError);
    } catch (...) {
    }
    Fail(kErrLink, "connect %s:%d: %s", szIP, iTcpPort, cause.c_str());
}

void NoValue(const char* szAppPath, const char* szProfileName, bool bFromProfile, int iDeviceAddr,
             const char* szWhat) {
    // The profile is consulted only if the value comes from its requests; a fault found there is
    // the better reason and must not be overwritten.
    if (bFromProfile && ProfileLacks(szAppPath, szProfileName, nullptr)) return;
    Fail(kErrNoAnswer, "device %d: no valid value of %s (not polled, not answered, too old, or not in the profile)",
         iDeviceAddr, szWhat);
}

void SetRefused(const char* szAppPath, const char* szProfileName, const char* szSetSection, int iDeviceAddr,
                const char* szWhat) {
    // The null test has to come first: ProfileLacks takes a null section to mean that the requests
    // are to be checked, which has no bearing on a set.
    if (szSetSection && ProfileLacks(szAppPath, szProfileName, szSetSection)) return;
    Fail(kErrRefused, "device %d: %s refused (the log says why)", iDeviceAddr, szWhat);
}

void NoProfileProtocol(const char* szProfileName) {
    Fail(kErrArgument, "profile \"%s\" selects neither YD/T 1363.3 nor DCON", szProfileName);
}

void NoModbus(int iDeviceType) { Fail(kErrArgument, "device type %d has no Modbus registers", iDeviceType); }

}  // namespace zel
