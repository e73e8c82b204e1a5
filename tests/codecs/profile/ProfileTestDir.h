// A temporary folder for profile files, removed with everything in it.
#pragma once
#include <string>

#include "support/TempAppDir.h"

namespace zel::test {

// An application folder (TempAppDir) whose own folder holds files too.
class ProfileDir {
public:
    // The folder, usable as the application path: profiles go below it in "config".
    const std::string& AppPath() const { return m_root; }
    // Full path of a file in the folder itself.
    std::string File(const std::string& name) const;
    std::string Write(const std::string& name, const std::string& bytes) const;
    // Writes <app>/config/<profileName>; returns its full path.
    std::string WriteProfile(const std::string& profileName, const std::string& bytes) const {
        return m_app.WriteProfile(profileName, bytes);
    }

private:
    TempAppDir m_app;
    const std::string m_root{m_app.Path()};
};

// Writes the bytes to a sibling file and renames it over the target, so
// that a reader sees the old or the new file, never a part of one.
void ReplaceFile(const std::string& path, const std::string& bytes);
void WriteFile(const std::string& path, const std::string& bytes);

// Waits until a further write to the file could no longer keep its times,
// so that the reader may keep its contents in memory.
void WaitUntilSettled(const std::string& path);

}  // namespace zel::test
