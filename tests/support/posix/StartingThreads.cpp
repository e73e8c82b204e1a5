#include "support/StartingThreads.h"

namespace zel::test {

// A POSIX process may exit at any point of a thread's start.
void WaitForStartingThreads() {}

}  // namespace zel::test
