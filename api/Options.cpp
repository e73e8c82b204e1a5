/*
 * Holds the process-wide settings as a table of option, range and atomic value. SetOption stores a
 * value that passes its range; OptionValue may load it on another thread meanwhile.
 */
#include "api/Options.h"

#include <atomic>

#include "codecs/Clock.h"
#include "connection/ReplyPacer.h"

namespace zel {

namespace {

struct Setting {
    Option option;
    int iMin, iMax;
    bool bZeroToo;  // 0 as well: "none"
    std::atomic<uint32_t> value;
};

Setting g_settings[] = {
    {Option::kReplyWaitMs, 100, 60000, false, {kReplyWaitMs}},
    // 0 blocks as the system does; a gateway that drops SYNs takes minutes.
    {Option::kConnectTimeoutMs, 100, 600000, true, {0}},
    {Option::kMaxAgeMs, 1, 86400000, false, {kMaxReplyAgeMs}},
};

}  // namespace

bool SetOption(int iOption, int iValue) {
    for (Setting& setting : g_settings) {
        if (static_cast<int>(setting.option) != iOption) continue;
        // Zero bypasses the range where bZeroToo is set: the connect time-out takes 0 or 100 to
        // 600000, but not 50.
        if (!(iValue == 0 && setting.bZeroToo) && (iValue < setting.iMin || iValue > setting.iMax)) return false;
        setting.value = static_cast<uint32_t>(iValue);
        return true;
    }
    return false;
}

uint32_t OptionValue(Option option) {
    for (const Setting& setting : g_settings) {
        if (setting.option == option) return setting.value.load();
    }
    return 0;
}

}  // namespace zel
