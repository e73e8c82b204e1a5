/*
 * Runs API tests against a simulator started afresh for each test. Init records each channel that
 * opened in m_open, UnInit removes its record, and TearDown closes what remains before it stops
 * the simulator. QuietListener accepts clients on its own thread and shares the client list and
 * stop flag under a mutex.
 */
#include "ApiFixture.h"

#include <cstdarg>
#include <cstdio>

namespace zel::test {

std::string FormatText(const char* format, ...) {
    // Longer text is cut to 1023 characters.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

std::string LastErrorText() {
    char szText[512] = {};
    return DLL_ZelGetLastErrorText(szText, sizeof(szText)) >= 0 ? szText : "(does not fit)";
}

QuietListener::QuietListener() : m_listener(2000) {
    // Started in the body, when all members that AcceptLoop uses have been constructed.
    m_thread = std::thread([this] { AcceptLoop(); });
}

QuietListener::~QuietListener() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the wake-up client connects, so that the loop finds it when Accept returns.
        m_stop = true;
    }
    // Wake the blocked accept with one last client.
    LoopbackClient wake;
    wake.Connect(Port());
    m_thread.join();
}

int QuietListener::Accepted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_clients.size());
}

void QuietListener::AcceptLoop() {
    for (;;) {
        LoopbackClient client = m_listener.Accept();
        // Locked only after Accept returns; otherwise Accepted and the destructor would wait on a
        // blocked accept.
        std::lock_guard<std::mutex> lock(m_mutex);
        const bool accepted = client.IsOpen();
        if (accepted) m_clients.push_back(std::move(client));
        if (m_stop || !accepted) return;
    }
}

void ApiTest::SetUp() {
    InitSockets();
    ASSERT_TRUE(sim.Start(0)) << sim.LastError();
}

void ApiTest::TearDown() {
    for (const auto& [type, profile, port] : m_open)
        DLL_ZelUnInit(app.Path(), type, profile.c_str(), kIP, port);
    m_open.clear();
    sim.Stop();
}

int ApiTest::Init(int iDeviceType, const std::string& profile, int port) {
    if (port < 0) port = Port();
    const int result = DLL_ZelInit(app.Path(), iDeviceType, profile.c_str(), kIP, port);
    // Only a result of 1 leaves a channel to close.
    if (result == 1) m_open.emplace_back(iDeviceType, profile, port);
    return result;
}

void ApiTest::UnInit(int iDeviceType, const std::string& profile, int port) {
    if (port < 0) port = Port();
    DLL_ZelUnInit(app.Path(), iDeviceType, profile.c_str(), kIP, port);
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (std::get<0>(*it) == iDeviceType && std::get<1>(*it) == profile && std::get<2>(*it) == port) {
            // Removes one record, so a channel recorded twice is still closed once more at
            // tear-down. The erase invalidates the iterator, hence the break.
            m_open.erase(it);
            break;
        }
    }
}

void ApiTest::ExpectConnections(int n) {
    if (n > 0) {
        EXPECT_TRUE(sim.WaitForConnections(n, 5000)) << "fewer than " << n << " connections";
    }
    // For n = 2 this waits up to 5 s for two connections, then 200 ms for a third that must not
    // come.
    EXPECT_FALSE(sim.WaitForConnections(n + 1, 200)) << "more than " << n << " connections";
}

zelsim::ModbusDevice ApiTest::AddModbus(int iDeviceType, int iAddr) {
    if (iDeviceType == 2) return sim.AddModbusAscii(iAddr);
    // Changes a copy of the current line, so its other settings survive.
    zelsim::Line line = sim.GetLine();
    line.modbusTcp = iDeviceType == 4;
    sim.SetLine(line);
    return sim.AddModbusRtu(iAddr);
}

const char* FramingName(int iDeviceType) { return iDeviceType == 1 ? "Rtu" : iDeviceType == 2 ? "Ascii" : "Tcp"; }

bool ApiTest::WaitForStatus(int iDeviceType, const std::string& profile, int want, uint32_t timeoutMs) {
    return Eventually([&] { return DLL_ZelGetSocketStatus(app.Path(), iDeviceType, profile.c_str(), kIP, Port()) == want; },
                      timeoutMs, 10);
}

}  // namespace zel::test
