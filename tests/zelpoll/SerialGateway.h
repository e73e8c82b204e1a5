// A serial line for zelpoll on this machine: the simulator serves one end,
// zelpoll opens the other by its name.
#pragma once
#include <memory>
#include <string>

#include "tools/zelsim/Simulator.h"

namespace zelpoll::test {

class SerialGateway {
public:
    virtual ~SerialGateway() = default;
    // The end for zelpoll's --serial.
    virtual std::string HostEnd() const = 0;
};

// Starts sim on a new line. Null with the reason where the system gives
// none (no pseudo-terminals, no socat) or the simulator cannot open its end.
std::unique_ptr<SerialGateway> ServeOnSerialLine(zelsim::Simulator& sim, std::string& why);

}  // namespace zelpoll::test
