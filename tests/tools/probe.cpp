// A stand-in for a host program started by zelsim --run: sends one request
// to the simulator and exits with the code it was given when the reply is
// the one expected. PORT is a TCP port on 127.0.0.1, or a serial port's
// name (anything but digits) that the simulator serves.
//   zelsim_probe PORT REQUEST_HEX EXPECTED_HEX EXIT_CODE
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SerialEnd.h"
#include "support/TestSupport.h"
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
    using zel::test::Printable;
    if (argc != 5) {
        std::fprintf(stderr, "usage: zelsim_probe PORT REQUEST_HEX EXPECTED_HEX EXIT_CODE\n");
        return 97;
    }
    zelsim::StartSocketLayer();
    zel::ThreadStart(Watchdog, nullptr);
    const auto request = zel::test::Hex(argv[2]), expected = zel::test::Hex(argv[3]);
    std::vector<unsigned char> reply;
    const std::string port = argv[1];
    if (port.find_first_not_of("0123456789") != std::string::npos) {
        zelsim::test::SerialEnd line(port);
        if (!line.IsOpen() || !line.Send(request)) {
            std::fprintf(stderr, "zelsim_probe: cannot use serial port %s\n", argv[1]);
            return 96;
        }
        reply = line.Read(expected.size());
    } else {
        zel::test::LoopbackClient client;
        if (!client.Connect(std::atoi(argv[1]))) {
            std::fprintf(stderr, "zelsim_probe: cannot connect to port %s\n", argv[1]);
            return 96;
        }
        client.Send(request);
        reply = client.Read(expected.size());
        client.Close();
    }
    if (reply != expected) {
        std::fprintf(stderr, "zelsim_probe: got '%s', expected '%s'\n", Printable(reply).c_str(),
                     Printable(expected).c_str());
        return 99;
    }
    std::printf("zelsim_probe: reply as expected\n");
    return std::atoi(argv[4]);
}
