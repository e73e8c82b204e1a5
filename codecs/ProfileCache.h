// Profile files kept in memory as parsed, while they are unchanged: a
// read-out reads its command's section at every call, and a look at the
// file system would cost more than the rest of the read-out.
#pragma once
#include <cstdint>
#include <memory>

#include "codecs/IniFile.h"

namespace zel {

struct CommandSection;

// The file's current contents; null when the path names no regular file
// that can be read, or is longer than a profile path can be.
std::shared_ptr<const IniFile> CachedProfile(const char* szPath);

// A command section of the file: read(file, szSection, out) once for each
// version of the file and name, and copied from memory after that. A
// missing file is read as IniFile::Empty().
using CommandReader = void (*)(const IniFile& file, const char* szSection, CommandSection& out);
void CachedCommandSection(const char* szPath, const char* szSection, CommandReader read, CommandSection& out);

// How many times a profile file has been read and parsed so far; an
// unchanged file is parsed once and then served from memory.
uint64_t ProfileFileLoads();

}  // namespace zel
