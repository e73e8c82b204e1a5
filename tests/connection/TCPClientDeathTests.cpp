// The fatal call check ends the process; only where death tests can run.
// This program is linked with zel::EventSet wrapped, so that signalling the
// response event can be made to fail where the library really signals it.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "connection/MtVerify.h"
#include "connection/TCPClient.h"
#include "platform/event.h"
#include "platform/last_error.h"
#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"

namespace {
std::atomic<bool> g_failEventSet{false};
}

// Linked in place of zel::EventSet (-Wl,--wrap).
extern "C" bool __real__ZN3zel8EventSetEPNS_5EventE(zel::Event* event);
extern "C" bool __wrap__ZN3zel8EventSetEPNS_5EventE(zel::Event* event) {
    if (!g_failEventSet.load()) return __real__ZN3zel8EventSetEPNS_5EventE(event);
    zel::SetLastErrorValue(EBADF);
    return false;
}

namespace zel::test {
namespace {

TEST(MtVerifyDeathTest, ReportNamesTheCallThatFailed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReportCallFailure("SetEvent(m_hSemTcp)", ".\\TCPClient.cpp", 42, 0xDEADBEEFu),
                ::testing::ExitedWithCode(1),
                "The following call failed at line 42 in .\\\\TCPClient.cpp:\n\n    SetEvent\\(m_hSemTcp\\)\n\n"
                "Reason: Unknown error 0xDEADBEEF");
}

// A reply arrives and the response event cannot be signalled.
[[noreturn]] void ReplyWithEventSetFailing() {
    InitSockets();
    zelsim::Simulator sim;
    if (!sim.Start(0)) std::_Exit(3);
    TCPClient client;
    client.m_iDeviceType = 1;
    if (client.Connect("127.0.0.1", std::to_string(sim.Port()).c_str()) != 1) std::_Exit(4);
    g_failEventSet = true;
    const unsigned char btReply[] = {0x01, 0x83, 0x02, 0xC0, 0xF1};  // an exception reply answers
    client.OnDataReceived(client.m_sockHandle, btReply, sizeof(btReply), SocketAddress());
    std::_Exit(5);
}

// What the library itself reports where it signals the event.
TEST(MtVerifyDeathTest, FailedSignalOfTheResponseEventEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReplyWithEventSetFailing(), ::testing::ExitedWithCode(1),
                "The following call failed at line [0-9]+ in \\.\\\\TCPClient\\.cpp:\n\n    "
                "SetEvent\\(m_hSemTcp\\)\n\nReason: Bad file descriptor");
}

}  // namespace
}  // namespace zel::test
