// One device address on a channel polls by a profile of its own: a meter and
// a controller on one RS-485 line, a UPS and a battery monitor behind one
// gateway port, one TCP connection.
#include <memory>

#include "api/ChannelTable.h"
#include "api/ErrorText.h"
#include "api/Guarded.h"
#include "codecs/Dialects.h"
#include "codecs/ProfileCache.h"
#include "codecs/ProfileSections.h"
#include "codecs/Result.h"
#include "codecs/Text.h"
#include "zelvane.h"

using namespace zel;

namespace {

// The family a profile's requests are for: its protocol key, else its file
// name; a name of no protocol is a Modbus profile.
Family FamilyOfProfile(const IniFile& file, const char* szProfileName) {
    return FamilyOfProfileName(szProfileName, ReadProtocol(file));
}

const char* NameOf(Family family) { return family == Family::None ? "Modbus" : InfoOf(family).szName; }

// kOk when the profile can be read and is of the channel's family; else the
// Result, with the reason set.
int CheckProfile(const TcpFactory& record, Family channel, const char* szAppPath, const char* szProfileName) {
    char szPath[kMaxPath];
    if (!ProfilePath(szAppPath, szProfileName, szPath))
        return Fail(kErrArgument, "the path of profile %s does not fit in %d characters", szProfileName, kMaxPath - 1);
    const std::shared_ptr<const IniFile> file = CachedProfile(szPath);
    if (!file) return Fail(kErrArgument, "%s: cannot be read", szPath);
    if (!file->HasSection(kRequestSection)) return Fail(kErrArgument, "%s: no [request] section", szPath);
    const Family family = FamilyOfProfile(*file, szProfileName);
    const bool bFits = IsModbusFamily(channel) ? family == Family::None : family == channel;
    if (!bFits)
        return Fail(kErrArgument, "%s is a %s profile; the channel to %s:%d speaks %s", szProfileName, NameOf(family),
                    record.m_szIP, record.m_iTcpPort, IsModbusFamily(channel) ? "Modbus" : NameOf(channel));
    return kOk;
}

}  // namespace

int ZEL_CALL DLL_ZelUseProfile(int iDeviceType, const char* szIP, int iTcpPort, int iDeviceAddr,
                               const char* szAppPath, const char* szProfileName) {
    return Guarded("DLL_ZelUseProfile", static_cast<int>(kErrArgument), [&]() -> int {
        if (!IsDeviceType(iDeviceType))
            return Fail(kErrArgument, "device type %d is none of 1, 2, 3 and 4", iDeviceType);
        if (!TextFits(szAppPath, kMaxPath) || !KeyFits(szProfileName, szIP) || iTcpPort < 1 || iTcpPort > 65535)
            return Fail(kErrArgument, "invalid application path, profile name, gateway address or port");
        TcpFactory* pRecord = iDeviceType == kProfileDeviceType ? FindProfileChannel(szProfileName, szIP, iTcpPort)
                                                               : FindChannel(iDeviceType, "", szIP, iTcpPort);
        if (!pRecord) return Fail(kErrNoChannel, "no channel of device type %d open on %s:%d", iDeviceType, szIP,
                                  iTcpPort);
        const Family channel =
            FamilyOfChannel(pRecord->m_iDeviceType, pRecord->m_szProfileName, pRecord->m_pTcpClient->m_protocol);
        Codec* pCodec = pRecord->m_pTcpClient->CodecOf(channel);
        if (!pCodec)
            return Fail(kErrArgument, "the channel to %s:%d, opened with %s, polls by no protocol", szIP, iTcpPort,
                        pRecord->m_szProfileName);
        // The channel's own profile takes the address back to it, as it is.
        if (!EqualsNoCase(szProfileName, pRecord->m_szProfileName)) {
            const int iChecked = CheckProfile(*pRecord, channel, szAppPath, szProfileName);
            if (iChecked != kOk) return iChecked;
        }
        char szWhy[256] = "";
        const int iResult = pCodec->UseProfile(szAppPath, szProfileName, iDeviceAddr, szWhy, sizeof(szWhy));
        if (iResult != kOk) return Fail(iResult, "%s", szWhy);
        pRecord->SetAddressProfile(iDeviceAddr, szProfileName);
        RebuildChannelIndex();
        return static_cast<int>(kOk);
    });
}
