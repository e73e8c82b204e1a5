// End-to-end fixture: the exported functions of the real shared library, a
// simulated gateway on loopback and profiles in a temporary application dir.
#pragma once
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "tools/zelsim/Simulator.h"
#include "zelvane.h"

namespace zel::test {

// Accepts TCP connections on loopback and holds them, saying nothing.
class QuietListener {
public:
    QuietListener();
    ~QuietListener();
    QuietListener(const QuietListener&) = delete;
    QuietListener& operator=(const QuietListener&) = delete;

    int Port() const { return m_listener.Port(); }
    int Accepted() const;

private:
    void AcceptLoop();
    LoopbackListener m_listener;
    bool m_stop = false;
    mutable std::mutex m_mutex;
    std::vector<LoopbackClient> m_clients;
    std::thread m_thread;
};

// Opens channels through the exports and closes what is left at the end.
class ApiTest : public ::testing::Test {
protected:
    static constexpr const char* kIP = "127.0.0.1";

    void SetUp() override;
    void TearDown() override;

    // DLL_ZelInit, remembered for DLL_ZelUnInit at tear-down.
    int Init(int iDeviceType, const std::string& profile, int port = -1);
    void UnInit(int iDeviceType, const std::string& profile, int port = -1);
    int Port() const { return sim.Port(); }

    // Exactly n connections reached the simulator (a later one would show within 200 ms).
    void ExpectConnections(int n);
    // Polls DLL_ZelGetSocketStatus until it reports want.
    bool WaitForStatus(int iDeviceType, const std::string& profile, int want, uint32_t timeoutMs);
    // The Modbus device at iAddr for a channel of iDeviceType: the ASCII one
    // for type 2, else the RTU one, which the port serves over Modbus TCP for
    // type 4 (from now on).
    zelsim::ModbusDevice AddModbus(int iDeviceType, int iAddr);

    TempAppDir app;
    LogCapture log{DLL_ZelSetLogHandler};
    zelsim::Simulator sim;

private:
    std::vector<std::tuple<int, std::string, int>> m_open;
};

std::string FormatText(const char* format, ...);
// "Rtu", "Ascii" or "Tcp", for the names of tests over the Modbus device types.
const char* FramingName(int iDeviceType);
// This thread's DLL_ZelGetLastErrorText, or "(does not fit)".
std::string LastErrorText();

}  // namespace zel::test
