// What a process holds, to show that a stopped simulator gave it all back.
#pragma once

namespace zelsim::test {

int ThreadCount();
int HandleCount();  // descriptors or handles
// Whether a peer's reset reaches us as an error: not under Wine, whose
// SO_LINGER 0 still closes in order.
bool ResetSeenAsError();

}  // namespace zelsim::test
