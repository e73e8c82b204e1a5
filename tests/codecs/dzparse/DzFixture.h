// A profile folder, reply frames and a loaded codec for the YD/T suites.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "codecs/DZParse.h"
#include "support/TestSupport.h"

namespace zel {

// Reaches the codec's frame helpers.
class DZParseTestAccess {
public:
    static std::string MakeChecksum(const std::string& frame);
    static bool CheckChecksum(const std::string& frame);
    static bool CheckLength(const std::string& length);
    static int GetLenId(const std::string& length);
    static int GetReturnCode(const std::string& rtn);
    static std::string CmdName(const DZParse& dz, int iRequest, int iEntry);
};

namespace dztest {

// The example profile with two requests: request1 (no INFO) lists UA and FQ,
// request2 (INFO 01) lists ST.
constexpr const char* kExampleProfile = test::kYdtExampleProfile;

// CHKSUM of the characters between SOI and CHKSUM, upper case.
std::string Checksum(const std::string& between);
// A whole frame, CR included: LENGTH (with its check digit) and CHKSUM made
// from the parts.
std::string Frame(const std::string& adr, const std::string& rtn, const std::string& info,
                  const std::string& ver = "21", const std::string& cid1 = "60");

// A codec loaded from a profile in its own folder, with a manual clock.
class DzTest : public ::testing::Test {
protected:
    static constexpr const char* kProfile = "dme3000.ini";

    void SetUp() override { Load(kExampleProfile); }

    void Load(const std::string& profileText);
    // A new connection: the profile loaded again, nothing held.
    void Reset();
    // Feeds one block; at most one log line per block.
    void Feed(const std::string& block);
    // The value text of a read-out, or "-" when it returns -1.
    std::string Read(const char* szCmd, int iAddr = 1);
    std::string Held() const;

    test::ManualClock m_clock{50000};
    test::LogCapture m_log;
    test::TempAppDir m_dir;
    std::unique_ptr<DZParse> m_dz = std::make_unique<DZParse>();
    std::unique_ptr<SocketHandle> m_sock = std::make_unique<SocketHandle>();
};

}  // namespace dztest
}  // namespace zel
