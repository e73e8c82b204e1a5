#include "Stall.h"

namespace zelpoll::test {

// Windows resets connections beyond a full queue: nothing stalls.
StalledListener::StalledListener() {}
StalledListener::~StalledListener() {}

}  // namespace zelpoll::test
