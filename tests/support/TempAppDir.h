// A host's application folder for one test: a fresh temporary folder with
// its "config" folder, where the library looks for profiles. Removed with
// everything in it when the object goes.
#pragma once
#include <string>

namespace zel::test {

class TempAppDir {
public:
    // Throws std::runtime_error when no folder can be made.
    TempAppDir();
    ~TempAppDir();
    TempAppDir(const TempAppDir&) = delete;
    TempAppDir& operator=(const TempAppDir&) = delete;

    // The application path the exports take.
    const char* Path() const { return m_path.c_str(); }
    std::string ConfigPath() const;
    // Writes config/<name> whole; returns its full path. Throws
    // std::runtime_error when the file cannot be written.
    std::string WriteProfile(const std::string& name, const std::string& text) const;

private:
    std::string m_path;
};

}  // namespace zel::test
