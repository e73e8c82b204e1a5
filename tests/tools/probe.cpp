// A stand-in for a host program started by zelsim --run: sends one request
// to the simulator and exits with the code it was given when the reply is
// the one expected.
//   zelsim_probe PORT REQUEST_HEX EXPECTED_HEX EXIT_CODE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RawClient.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "tools/zelsim/spawn.h"

namespace {
unsigned Watchdog(void*) {
    // Never hang a test run: give up long after any reply could come.
    zel::Event* never = zel::EventCreate(false);
    zel::EventWait(never, 30000);
    std::fprintf(stderr, "zelsim_probe: no reply\n");
    std::_Exit(98);
}
}  // namespace

int main(int argc, char** argv) {
    using namespace zelsim::test;
    if (argc != 5) {
        std::fprintf(stderr, "usage: zelsim_probe PORT REQUEST_HEX EXPECTED_HEX EXIT_CODE\n");
        return 97;
    }
    zelsim::StartSocketLayer();
    zel::ThreadStart(Watchdog, nullptr);
    const zel::SocketFd s = ConnectBlocking(std::atoi(argv[1]));
    if (s == zel::kInvalidSocket) {
        std::fprintf(stderr, "zelsim_probe: cannot connect to port %s\n", argv[1]);
        return 96;
    }
    const Bytes request = HexBytes(argv[2]), expected = HexBytes(argv[3]);
    zel::SockSend(s, request.data(), static_cast<int>(request.size()));
    const Bytes reply = ReadBlocking(s, expected.size());
    zel::SockClose(s);
    if (reply != expected) {
        std::fprintf(stderr, "zelsim_probe: got '%s', expected '%s'\n", Printable(reply).c_str(),
                     Printable(expected).c_str());
        return 99;
    }
    std::printf("zelsim_probe: reply as expected\n");
    return std::atoi(argv[4]);
}
