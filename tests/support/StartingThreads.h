// Process exit while a thread of the process is still starting.
#pragma once

namespace zel::test {

// Returns once every thread of the process has started running its own
// code, or after a few seconds. Wine (i686) can crash a process that exits
// while one of its threads is still being set up, as GoogleTest's thread
// watchers may be when a short test ends.
void WaitForStartingThreads();

}  // namespace zel::test
