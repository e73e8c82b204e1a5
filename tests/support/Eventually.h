// Waiting for what real threads and sockets bring about. A timing rule is
// tested with a fake clock instead; this only bounds how long a test waits
// for something that must happen anyway.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

namespace zel::test {

// Polls the condition every everyMs until it holds or timeoutMs have passed;
// whether it held. The condition runs once more after the last pause.
template <class Condition>
bool Eventually(Condition&& condition, uint32_t timeoutMs, uint32_t everyMs = 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
    }
}

}  // namespace zel::test
