// End-to-end fixture: the exported functions of the real shared library, a
// simulated gateway on loopback and profiles in a temporary application dir.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tools/zelsim/Simulator.h"
#include "zelvane.h"

namespace zel::test {

// An application directory with a "config" folder, removed afterwards.
class AppDir {
public:
    AppDir();
    ~AppDir();
    AppDir(const AppDir&) = delete;
    AppDir& operator=(const AppDir&) = delete;

    const char* Path() const { return m_path.c_str(); }
    void WriteProfile(const std::string& name, const std::string& text) const;

private:
    std::string m_path;
};

// Takes the library's log lines through DLL_ZelSetLogHandler while alive.
class HostLog {
public:
    struct Line {
        std::string module;
        int line;
        std::string category;
        std::string text;
    };

    HostLog();
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    std::vector<Line> Lines() const;
    size_t Count(const std::string& text) const;
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    // True once the text has been logged, within timeoutMs.
    bool WaitFor(const std::string& text, uint32_t timeoutMs) const;
    void Clear();

private:
    static void ZEL_CALL Handler(void* context, const char* module, int line, const char* category,
                                 const char* text);
    mutable std::mutex m_mutex;
    std::vector<Line> m_lines;
};

// Accepts TCP connections on loopback and holds them, saying nothing.
class QuietListener {
public:
    QuietListener();
    ~QuietListener();
    QuietListener(const QuietListener&) = delete;
    QuietListener& operator=(const QuietListener&) = delete;

    int Port() const { return m_port; }
    int Accepted() const;

private:
    void AcceptLoop();
    std::uintptr_t m_listen;
    int m_port = 0;
    bool m_stop = false;
    mutable std::mutex m_mutex;
    std::vector<std::uintptr_t> m_clients;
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

    AppDir app;
    HostLog log;
    zelsim::Simulator sim;

private:
    std::vector<std::tuple<int, std::string, int>> m_open;
};

std::string FrameText(const std::vector<uint8_t>& bytes);
std::string FormatText(const char* format, ...);

}  // namespace zel::test
