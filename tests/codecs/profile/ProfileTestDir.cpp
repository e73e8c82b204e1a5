/*
 * Puts files with exact bytes on disk for the profile tests and holds a test back until a file's
 * times are old enough. ProfileDir::Write and ReplaceFile both go through WriteFile, the first on
 * the target itself, the second on a sibling that is then renamed over it. Problems show up as
 * fatal test failures raised inside the helpers, not as return values.
 */
#include "ProfileTestDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/file.h"
#include "support/Eventually.h"

namespace fs = std::filesystem;

namespace zel::test {

std::string ProfileDir::File(const std::string& name) const { return (fs::path(m_root) / name).string(); }

std::string ProfileDir::Write(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    WriteFile(path, bytes);
    return path;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Binary mode keeps "\r\n" and "\n" as given on Windows too, where text mode would turn each
    // "\n" into "\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes, so a write that fails only then still shows in the check below.
    out.close();
    ASSERT_TRUE(out) << "cannot write " << path;
}

void ReplaceFile(const std::string& path, const std::string& bytes) {
    // The sibling sits in the target's folder because a rename cannot cross file systems.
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
    const bool bSettled = Eventually(
        [&] {
            FileStampInfo stamp;
            if (!FileStamp(path.c_str(), stamp)) return false;
            // The later of the two times counts, since a writer can set the modification time
            // back.
            const int64_t newest = stamp.modifiedNs > stamp.changedNs ? stamp.modifiedNs : stamp.changedNs;
            // A little past the settle time, since the reader measures from
            // before its read.
            return FileClockNowNs() - newest > stamp.settleNs + 50000000;
        },
        60000, 20);
    ASSERT_TRUE(bSettled) << "file times never settled: " << path;
}

}  // namespace zel::test
