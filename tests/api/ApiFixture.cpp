#include "ApiFixture.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/socket.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace zel::test {

std::string FormatText(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

std::string FrameText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

AppDir::AppDir() {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path dir = fs::temp_directory_path() / FormatText("zelapi-%08x", static_cast<unsigned>(random()));
        std::error_code error;
        if (fs::create_directory(dir, error)) {
            fs::create_directory(dir / "config");
            m_path = dir.string();
            return;
        }
    }
    throw std::runtime_error("no temporary application directory");
}

AppDir::~AppDir() {
    std::error_code error;
    fs::remove_all(m_path, error);
}

void AppDir::WriteProfile(const std::string& name, const std::string& text) const {
    std::ofstream out(fs::path(m_path) / "config" / name, std::ios::binary | std::ios::trunc);
    out << text;
}

HostLog::HostLog() { DLL_ZelSetLogHandler(&HostLog::Handler, this); }

HostLog::~HostLog() { DLL_ZelSetLogHandler(nullptr, nullptr); }

void ZEL_CALL HostLog::Handler(void* context, const char* module, int line, const char* category,
                               const char* text) {
    HostLog* self = static_cast<HostLog*>(context);
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_lines.push_back({module, line, category, text});
}

std::vector<HostLog::Line> HostLog::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

size_t HostLog::Count(const std::string& text) const {
    size_t n = 0;
    for (const auto& line : Lines()) n += line.text == text ? 1 : 0;
    return n;
}

bool HostLog::WaitFor(const std::string& text, uint32_t timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!Contains(text)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void HostLog::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

QuietListener::QuietListener() {
    InitSockets();
    m_listen = SockCreate(kAfInet, kSockStream);
    unsigned char addr[kSockAddrStorageSize] = {};
    int len = 0;
    if (m_listen == kInvalidSocket || !SockResolveFirst("127.0.0.1", "0", kAfInet, addr, &len) ||
        SockBind(m_listen, addr, len) != 0 || SockListen(m_listen, 2000) != 0)
        throw std::runtime_error("listener");
    len = sizeof(addr);
    SockGetSockName(m_listen, addr, &len);
    m_port = addr[2] * 256 + addr[3];
    m_thread = std::thread([this] { AcceptLoop(); });
}

QuietListener::~QuietListener() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // Wake the blocked accept with one last client.
    SocketFd wake = SockCreate(kAfInet, kSockStream);
    unsigned char addr[kSockAddrStorageSize] = {};
    int len = 0;
    SockResolveFirst("127.0.0.1", std::to_string(m_port).c_str(), kAfInet, addr, &len);
    SockConnect(wake, addr, len);
    m_thread.join();
    SockClose(wake);
    SockClose(m_listen);
    for (SocketFd s : m_clients) SockClose(s);
}

int QuietListener::Accepted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_clients.size());
}

void QuietListener::AcceptLoop() {
    for (;;) {
        const SocketFd s = SockAccept(m_listen);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (s != kInvalidSocket) m_clients.push_back(s);
        if (m_stop || s == kInvalidSocket) return;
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
    if (result == 1) m_open.emplace_back(iDeviceType, profile, port);
    return result;
}

void ApiTest::UnInit(int iDeviceType, const std::string& profile, int port) {
    if (port < 0) port = Port();
    DLL_ZelUnInit(app.Path(), iDeviceType, profile.c_str(), kIP, port);
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if (std::get<0>(*it) == iDeviceType && std::get<1>(*it) == profile && std::get<2>(*it) == port) {
            m_open.erase(it);
            break;
        }
    }
}

void ApiTest::ExpectConnections(int n) {
    if (n > 0) {
        EXPECT_TRUE(sim.WaitForConnections(n, 5000)) << "fewer than " << n << " connections";
    }
    EXPECT_FALSE(sim.WaitForConnections(n + 1, 200)) << "more than " << n << " connections";
}

bool ApiTest::WaitForStatus(int iDeviceType, const std::string& profile, int want, uint32_t timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (DLL_ZelGetSocketStatus(app.Path(), iDeviceType, profile.c_str(), kIP, Port()) != want) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zel::test
