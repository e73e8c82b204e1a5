// The devices' side of one request: bytes in, reply bytes out, tables
// updated. No sockets, no threads; the caller holds the simulator's lock.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/zelsim/Description.h"

namespace zelsim {

struct Outcome {
    std::vector<uint8_t> reply;            // empty: no device answers
    int address = -1;                      // -1 when the frame names no address
    bool intact = true;                    // the request's own check held
    const Faults* deviceFaults = nullptr;  // the addressed device's faults, if it has any
};

Outcome Respond(Description& devices, Protocol protocol, const uint8_t* frame, std::size_t size, uint32_t tick);

}  // namespace zelsim
