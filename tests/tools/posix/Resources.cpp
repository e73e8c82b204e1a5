/*
 * Gives the POSIX answer to whether a reset counts as an error: yes.
 */
#include "Resources.h"

namespace zelsim::test {

bool ResetSeenAsError() { return true; }

}  // namespace zelsim::test
