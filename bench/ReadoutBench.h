#pragma once

namespace zelbench {

// Closes the channels that the read-out benchmarks keep open between runs.
void ReleaseReadoutChannels();

}  // namespace zelbench
