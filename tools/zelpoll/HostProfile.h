// The host's own look at a profile file: enough to check arguments against
// it before the library is called (which command sections exist, which
// requests a Modbus read-out can select) and to list its commands. Read with
// the library's own INI reader and section readers, so that every value is
// the one the library uses.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "codecs/Dialects.h"
#include "codecs/IniFile.h"

namespace zelpoll {

class HostProfile {
public:
    // False when the file cannot be read.
    bool Load(const std::string& path);

    // Names match without regard to case; the first of repeated sections
    // counts, as with the private-profile functions.
    bool HasSection(const std::string& section) const;

    int RequestCount() const;  // at most 20, like the library
    // The family the protocol key of [request] names; None without one.
    zel::Family Protocol() const;
    // YD/T: "cmd-" and every name of every request's command list.
    std::vector<std::string> Commands() const;

    struct ModbusRequest {
        int number = 0;  // 1 for [request1]
        int funccode = 0;
        int startaddr = 0;
        int regnum = 0;
    };
    std::vector<ModbusRequest> ModbusRequests() const;

private:
    const zel::IniFile& File() const { return m_file ? *m_file : zel::IniFile::Empty(); }
    std::unique_ptr<const zel::IniFile> m_file;
};

// The request a Modbus read-out picks: the last one with this function code
// whose start address is at or below the register address; null if none.
const HostProfile::ModbusRequest* PickModbusRequest(const std::vector<HostProfile::ModbusRequest>& requests,
                                                    int funccode, int regAddr);

// The request the register read-out takes: the last one with this function
// code whose block holds registers first to first + count - 1; null if none.
const HostProfile::ModbusRequest* CoveringModbusRequest(const std::vector<HostProfile::ModbusRequest>& requests,
                                                        int funccode, int first, int count);

bool SameNoCase(const std::string& a, const std::string& b);

}  // namespace zelpoll
