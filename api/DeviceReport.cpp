// What a channel has seen of one device: the latest poll, the age of its
// latest answer, its last error, and the counts since the channel opened.
#include <cstddef>
#include <cstring>

#include "api/ChannelTable.h"
#include "api/ErrorText.h"
#include "api/Guarded.h"
#include "codecs/Result.h"
#include "zelvane.h"

using namespace zel;

namespace {

// The size of the first version: a host's cbSize below it is refused.
constexpr std::size_t kFirstReportSize = 52;
static_assert(sizeof(ZelDeviceReport) == kFirstReportSize, "the report is 13 members of 32 bits, no padding");
static_assert(offsetof(ZelDeviceReport, dwOutOfStep) == kFirstReportSize - 4, "no padding between members");

ZelDeviceReport ReportOf(const DeviceFigures& figures) {
    ZelDeviceReport report{};
    report.dwLatestSent = figures.dwLatestSent;
    report.dwLatestAnswered = figures.dwLatestAnswered;
    report.dwSinceAnswerMs = figures.dwSinceAnswerMs;
    report.iLastCode = figures.iLastCode;
    report.dwPolls = figures.dwPolls;
    report.dwAnswers = figures.dwAnswers;
    report.dwTimeouts = figures.dwTimeouts;
    report.dwChecksumErrors = figures.dwChecksumErrors;
    report.dwExceptions = figures.dwExceptions;
    report.dwLate = figures.dwLate;
    report.dwCopies = figures.dwCopies;
    report.dwOutOfStep = figures.dwOutOfStep;
    return report;
}

}  // namespace

static_assert(ZEL_NEVER_ANSWERED == kNeverAnswered, "the header's never is the tally's");

int ZEL_CALL DLL_ZelGetDeviceReport(int iDeviceType, const char* szProfileName, const char* szIP, int iTcpPort,
                                    int iDeviceAddr, ZelDeviceReport* pReport) {
    return Guarded("DLL_ZelGetDeviceReport", static_cast<int>(kErrArgument), [&]() -> int {
        if (!pReport) return Fail(kErrArgument, "no report to fill");
        if (pReport->cbSize < kFirstReportSize)
            return Fail(kErrBuffer, "report size %u below the %u bytes of the first version", pReport->cbSize,
                        static_cast<unsigned>(kFirstReportSize));
        if (!IsDeviceType(iDeviceType)) return Fail(kErrArgument, "device type %d unknown", iDeviceType);
        // The Modbus channels are found without the profile name.
        const char* szProfile = iDeviceType == 3 ? szProfileName : "";
        if (!szIP || !szProfile || !KeyFits(szProfile, szIP) || iTcpPort < 1 || iTcpPort > 65535)
            return Fail(kErrArgument, "invalid profile name, gateway address or port");
        if (iDeviceAddr < 0 || iDeviceAddr >= DeviceTally::kAddrs)
            return Fail(kErrArgument, "device address %d outside 0 to %d", iDeviceAddr, DeviceTally::kAddrs - 1);
        TcpFactory* pRecord = FindChannel(iDeviceType, szProfile, szIP, iTcpPort);
        if (!pRecord || !pRecord->m_pTcpClient) {
            if (iDeviceType == 3)
                return Fail(kErrNoChannel, "no channel of profile %s open on %s:%d", szProfile, szIP, iTcpPort);
            return Fail(kErrNoChannel, "no channel of device type %d open on %s:%d", iDeviceType, szIP, iTcpPort);
        }
        const ZelDeviceReport report = ReportOf(pRecord->m_pTcpClient->m_pacer.Report(iDeviceAddr));
        // What this version knows, after the host's cbSize; a newer host's
        // members beyond are not ours to write.
        std::memcpy(reinterpret_cast<unsigned char*>(pReport) + sizeof(report.cbSize),
                    reinterpret_cast<const unsigned char*>(&report) + sizeof(report.cbSize),
                    kFirstReportSize - sizeof(report.cbSize));
        return kOk;
    });
}
