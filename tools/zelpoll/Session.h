// One run of zelpoll: the profile made ready, the channel opened through the
// library's exports, the set and the polls, and everything closed again.
#pragma once
#include <atomic>

#include "tools/zelpoll/Options.h"

namespace zelpoll {

// Set by Ctrl-C: the run ends after the current poll.
extern std::atomic<bool> g_interrupted;

int RunSession(Options& options);

}  // namespace zelpoll
