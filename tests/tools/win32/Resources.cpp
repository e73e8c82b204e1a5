/*
 * Gives the Windows answer to whether a reset counts as an error: no.
 */
#include "Resources.h"

namespace zelsim::test {

bool ResetSeenAsError() { return false; }

}  // namespace zelsim::test
