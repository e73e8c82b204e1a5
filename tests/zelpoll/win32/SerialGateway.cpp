#include "SerialGateway.h"

namespace zelpoll::test {

// Windows has no pseudo-terminals to join; the COM port tests run under
// Wine with a native simulator (tests/win32serial).
std::unique_ptr<SerialGateway> ServeOnSerialLine(zelsim::Simulator&, std::string& why) {
    why = "no pseudo-terminal pairs on this system";
    return nullptr;
}

}  // namespace zelpoll::test
