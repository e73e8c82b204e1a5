#include "ProfileTestDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include "platform/file.h"

namespace fs = std::filesystem;

namespace zel::test {

ProfileDir::ProfileDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device seed;
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate =
            base / ("zel-profile-" + std::to_string(seed()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            m_root = candidate.string();
            fs::create_directory(candidate / "config");
            return;
        }
    }
    ADD_FAILURE() << "no temporary folder below " << base.string();
}

ProfileDir::~ProfileDir() {
    std::error_code ec;
    if (!m_root.empty()) fs::remove_all(m_root, ec);
}

std::string ProfileDir::File(const std::string& name) const { return (fs::path(m_root) / name).string(); }

std::string ProfileDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    WriteFile(path, bytes);
    return path;
}

std::string ProfileDir::WriteProfile(const std::string& profileName, const std::string& bytes) const {
    const std::string path = (fs::path(m_root) / "config" / profileName).string();
    WriteFile(path, bytes);
    return path;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
}

void ReplaceFile(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".new";
    WriteFile(temp, bytes);
    std::error_code ec;
    // A reader may hold the target open for a moment; retry rather than fail.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::rename(temp, path, ec);
        if (!ec) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "cannot rename over " << path << ": " << ec.message();
}

void WaitUntilSettled(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        FileStampInfo stamp;
        ASSERT_TRUE(FileStamp(path.c_str(), stamp)) << path;
        const int64_t newest = stamp.modifiedNs > stamp.changedNs ? stamp.modifiedNs : stamp.changedNs;
        // A little past the settle time, since the reader measures from
        // before its read.
        if (FileClockNowNs() - newest > stamp.settleNs + 50000000) return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "file times never settled: " << path;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace zel::test
