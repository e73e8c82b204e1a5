#include "api/Options.h"

#include <atomic>

#include "codecs/Clock.h"
#include "connection/ReplyPacer.h"

namespace zel {

namespace {

struct Setting {
    Option option;
    int iMin, iMax;
    std::atomic<uint32_t> value;
};

Setting g_settings[] = {
    {Option::kReplyWaitMs, 100, 60000, {kReplyWaitMs}},
    {Option::kConnectTimeoutMs, 0, 0, {0}},
    {Option::kMaxAgeMs, 1, 86400000, {kMaxReplyAgeMs}},
};

}  // namespace

bool SetOption(int iOption, int iValue) {
    for (Setting& setting : g_settings) {
        if (static_cast<int>(setting.option) != iOption) continue;
        if (iValue < setting.iMin || iValue > setting.iMax) return false;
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
