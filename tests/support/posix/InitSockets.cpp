#include "support/TestSupport.h"

namespace zel::test {

void InitSockets() {}

}  // namespace zel::test
