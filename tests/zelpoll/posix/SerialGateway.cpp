/*
 * Puts the simulator on one end of a pseudo-terminal pair and hands the other end to the test
 * through the returned gateway. A null return comes with the reason in why.
 */
#include "SerialGateway.h"

#include <stdexcept>

#include "support/PtyPair.h"

namespace zelpoll::test {

namespace {

// A socat pseudo-terminal pair, the simulator on end A.
class PtyGateway final : public SerialGateway {
public:
    std::string HostEnd() const override { return m_line.EndB(); }
    const std::string& DeviceEnd() const { return m_line.EndA(); }

private:
    zel::test::PtyPair m_line;
};

}  // namespace

std::unique_ptr<SerialGateway> ServeOnSerialLine(zelsim::Simulator& sim, std::string& why) {
    if (!zel::test::PtyPair::Available(&why)) return nullptr;
    std::unique_ptr<PtyGateway> line;
    try {
        line = std::make_unique<PtyGateway>();
    } catch (const std::runtime_error& error) {
        why = error.what();
        return nullptr;
    }
    if (!sim.StartSerial(line->DeviceEnd(), zel::SerialSettings())) {
        why = sim.LastError();
        return nullptr;
    }
    // The gateway owns the pair, so the line exists only as long as the caller keeps this object.
    return line;
}

}  // namespace zelpoll::test
