// What the test process holds, to show that what was started gave it all back.
#pragma once

namespace zel::test {

// Entries of /proc/self/task and /proc/self/fd, or the Windows counts.
int ThreadCount();
int HandleCount();
// Resident set in kB (VmRSS; the working set on Windows).
long ResidentKb();
// True in a Windows process that Wine runs.
bool UnderWine();

}  // namespace zel::test
