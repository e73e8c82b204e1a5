// What a host sets for every channel of the process (DLL_ZelSetOption).
#pragma once
#include <cstdint>

namespace zel {

enum class Option { kReplyWaitMs = 1, kConnectTimeoutMs = 2, kMaxAgeMs = 3 };

// False, and nothing changed, for an unknown option or a value outside its range.
bool SetOption(int iOption, int iValue);
uint32_t OptionValue(Option option);

}  // namespace zel
