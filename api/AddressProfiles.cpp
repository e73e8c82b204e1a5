/*
 * Keeps a channel's list of device addresses that use another profile than the channel's own. The
 * channel index holds keys made from these names, so a change here has to be followed by
 * RebuildChannelIndex.
 */
#include <algorithm>

#include "api/TcpFactory.h"
#include "codecs/Text.h"

namespace zel {

void TcpFactory::SetAddressProfile(int iDeviceAddr, const char* szProfileName) {
    auto it = std::find_if(m_addressProfiles.begin(), m_addressProfiles.end(),
                           [iDeviceAddr](const auto& entry) { return entry.first == iDeviceAddr; });
    // A null name, or the channel's own in any letter case, drops the entry instead of storing
    // one.
    if (!szProfileName || EqualsNoCase(szProfileName, m_szProfileName)) {
        if (it != m_addressProfiles.end()) m_addressProfiles.erase(it);
        return;
    }
    if (it == m_addressProfiles.end()) {
        m_addressProfiles.emplace_back(iDeviceAddr, szProfileName);
    } else {
        it->second = szProfileName;
    }
}

bool TcpFactory::IsAddressProfile(const char* szProfileName) const {
    if (!szProfileName) return false;
    return std::any_of(m_addressProfiles.begin(), m_addressProfiles.end(),
                       [szProfileName](const auto& entry) { return EqualsNoCase(entry.second.c_str(), szProfileName); });
}

}  // namespace zel
