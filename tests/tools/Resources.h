// What a process holds, to show that a stopped simulator gave it all back.
#pragma once

#include "support/ProcessCounts.h"

namespace zelsim::test {

using zel::test::HandleCount;  // descriptors or handles
using zel::test::ThreadCount;
// Whether a peer's reset reaches us as an error: not under Wine, whose
// SO_LINGER 0 still closes in order.
bool ResetSeenAsError();

}  // namespace zelsim::test
