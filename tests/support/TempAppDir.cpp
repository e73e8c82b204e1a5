/*
 * Makes a folder with a random name and a config folder inside it under the system's temporary
 * directory, writes profiles there, and deletes the tree in the destructor. The constructor either
 * leaves m_path naming a complete folder or throws, so the other methods use m_path unchecked.
 */
#include "support/TempAppDir.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace zel::test {

TempAppDir::TempAppDir() {
    static std::atomic<unsigned> s_counter{0};
    // Some runtimes give every process the same random_device sequence; the
    // clock keeps parallel test processes apart, the create below decides.
    std::random_device device;
    std::mt19937 random(device() ^ static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof(name), "zel-app-%08x-%u", static_cast<unsigned>(random()), s_counter.fetch_add(1));
        const fs::path dir = fs::temp_directory_path() / name;
        std::error_code error;
        // For a folder that already exists this returns false, so a name taken by another process
        // leads to a new attempt, not to a shared folder.
        if (fs::create_directory(dir, error)) {
            m_path = dir.string();
            if (!fs::create_directory(dir / "config", error)) break;
            return;
        }
    }
    // Reached with m_path set when config could not be made. The destructor does not run for a
    // constructor that throws, so the folder is removed here.
    if (!m_path.empty()) {
        std::error_code error;
        fs::remove_all(m_path, error);
    }
    throw std::runtime_error("no temporary application folder");
}

TempAppDir::~TempAppDir() {
    std::error_code error;
    // The overload with an error_code reports a failed removal without throwing, as a destructor
    // must not throw.
    fs::remove_all(m_path, error);
}

std::string TempAppDir::ConfigPath() const { return (fs::path(m_path) / "config").string(); }

std::string TempAppDir::WriteProfile(const std::string& name, const std::string& text) const {
    const std::string path = (fs::path(m_path) / "config" / name).string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so the check below also sees write errors that show up only
    // then.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path);
    return path;
}

}  // namespace zel::test
