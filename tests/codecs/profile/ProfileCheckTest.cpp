// The profile check on texts: each kind of problem on its line, clean
// profiles of every family, and the shipped examples.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "codecs/ProfileCheck.h"
#include "support/ExampleProfiles.h"
#include "support/TestSupport.h"

namespace zel::test {
namespace {

// Runs the profile check on text held in memory and compares the whole report, as one string, with
// what is expected. Check parses the text, checks it under a profile name and a device type, since
// both influence which keys are allowed, and turns the problems into lines. A table of faulty
// profiles drives one parameterized test, each row becoming a test of its own. Two further tests
// require an empty report, for small profiles written here and for the example files on disk.
std::string Check(const std::string& text, const char* szName, int iDeviceType) {
    return ProfileReport(CheckProfile(IniFile(text), szName, iDeviceType));
}

// One faulty profile and its complete report.
struct Case {
    // Printed on failure and turned into the test's name, so no two rows may have texts that give
    // the same name.
    const char* what;
    int iDeviceType;
    // File name only; nothing is opened. It matters for device type 3, where a name such as
    // dme3000.ini selects the protocol unless [request] has a protocol key.
    const char* szName;
    std::string text;
    // Every line of the report with its line end, in order; empty when the profile has no problem.
    const char* report;
};

const char kModbusHead[] = "[request]\nrequest_count=1\n";
const char kYdtHead[] =
    "[request]\nrequest_count=1\n"
    "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=1\ncmdlist=UA,\n";

// The heads are arrays, not literals, so they can't be joined to the next literal by writing them
// side by side. A head must end with a line end, or the first added line would run into its last
// one.
std::string With(const char* head, const char* rest) { return std::string(head) + rest; }

// Needs no state; it only gives the test access to its row through GetParam.
class ProblemCase : public ::testing::TestWithParam<Case> {};

// Comparing the full report makes a missing line, an extra line and a wrong order fail alike, so a
// change to a message's wording must be made in the table too.
TEST_P(ProblemCase, IsReportedOnItsLine) {
    const Case& c = GetParam();
    EXPECT_EQ(c.report, Check(c.text, c.szName, c.iDeviceType));
}

const Case kCases[] = {
    {"unknown key, nearest known", 1, "m.ini", "[request]\nrequest_count=1\n[request1]\nfuncode=3\nstartadr=0\nregnum=2\n",
     "line 3: [request1] has no funccode\n"
     "line 4: unknown key funcode in [request1]; did you mean funccode?\n"
     "line 5: unknown key startadr in [request1]; did you mean startaddr?\n"},
    {"unknown key, nothing near", 2, "m.ini", "[request]\nrequest_count=1\n[request1]\nfunccode=3\nregnum=2\nspeed=9600\n",
     "line 6: unknown key speed in [request1]\n"},
    {"unknown section, nearest known", 1, "m.ini", "[request]\nrequest_count=1\n[reqest1]\nfunccode=3\nregnum=2\n",
     "line 2: request_count 1, but there is no [request1]\n"
     "line 3: unknown section [reqest1]; did you mean [request1]?\n"},
    {"a key of another family", 1, "m.ini",
     "[request]\nrequest_count=1\n[request1]\nfunccode=3\nregnum=2\nver=21\n",
     "line 6: unknown key ver in [request1]\n"},
    {"values out of range", 1, "m.ini",
     "[request]\nrequest_count=21\n[request1]\nfunccode=16\nstartaddr=70000\nregnum=126\n",
     "line 2: request_count 21 is out of range 0 to 20\n"
     "line 4: funccode 16 in [request1] is out of range 1 to 4\n"
     "line 5: startaddr 70000 in [request1] is out of range 0 to 65535\n"
     "line 6: regnum 126 in [request1] is out of range 1 to 125\n"},
    {"coils allow longer blocks", 1, "m.ini", "[request]\nrequest_count=1\n[request1]\nfunccode=1\nregnum=2000\n", ""},
    {"a number with text behind it", 1, "m.ini",
     "[request]\nrequest_count=1\n[request1]\nfunccode=3\nregnum=10 ; ten registers\n",
     "line 5: regnum=10 ; ten registers in [request1] reads as 10: only a leading number counts (comments stand "
     "on lines of their own)\n"},
    {"repeated key: the first counts", 1, "m.ini",
     "[request]\nrequest_count=1\n[request1]\nfunccode=3\nregnum=2\nFUNCCODE=4\n",
     "line 6: key FUNCCODE repeats line 4 in [request1]: the first value counts\n"},
    {"repeated section: its keys are not read", 1, "m.ini",
     "[request]\nrequest_count=1\n[request1]\nfunccode=3\nregnum=2\n[Request1]\nfunccode=4\n",
     "line 6: section [Request1] repeats line 3: its keys are not read\n"},
    {"request_count beyond the sections present", 1, "m.ini",
     "[request]\nrequest_count=3\n[request1]\nfunccode=3\nregnum=2\n",
     "line 2: request_count 3, but there is no [request2]\n"
     "line 2: request_count 3, but there is no [request3]\n"},
    {"a request section beyond request_count", 1, "m.ini",
     "[request]\nrequest_count=1\n[request1]\nfunccode=3\nregnum=2\n[request2]\nfunccode=4\nregnum=2\n",
     "line 6: [request2] lies beyond request_count 1: it is never polled\n"},
    {"no [request] section", 1, "m.ini", "[request1]\nfunccode=3\nregnum=2\n",
     "no [request] section: nothing is polled\n"
     "line 1: [request1] lies beyond request_count 0: it is never polled\n"},
    {"a key above the first section, and a line without '='", 1, "m.ini",
     "request_count=1\n[request]\nrequest_count=1\n[request1]\nfunccode=3\nregnum=2\n# note\n",
     "line 1: request_count stands above the first section: nothing reads it\n"
     "line 7: '# note' in [request1] is no key=value line (comments start with ';')\n"},
    {"Type that matches none of the eight", 3, "dme3000.ini",
     "[request]\nrequest_count=1\n"
     "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=2\ncmdlist=UA,FQ,\n"
     "[cmd-UA]\nIndex=13\nType=float\n[cmd-FQ]\nIndex=21\nType=DWORD\n",
     "line 13: Type float in [cmd-UA] matches none of FLOAT WORD SHORT BYTE CHAR BIT UINT ONEBYTE; did you mean "
     "FLOAT?\n"
     "line 16: Type DWORD in [cmd-FQ] matches none of FLOAT WORD SHORT BYTE CHAR BIT UINT ONEBYTE; did you mean "
     "WORD?\n"},
    {"cmdlist entry without its section", 3, "dme3000.ini",
     "[request]\nrequest_count=1\n"
     "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=2\ncmdlist=UA,FQ,\n"
     "[cmd-UA]\nIndex=13\nType=FLOAT\n",
     "line 10: cmdlist entry FQ of [request1] has no [cmd-FQ] section\n"},
    {"cmdlist without its final comma", 3, "dme3000.ini",
     "[request]\nrequest_count=1\n"
     "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=2\ncmdlist=UA,FQ\n"
     "[cmd-UA]\nIndex=13\nType=FLOAT\n[cmd-FQ]\nIndex=21\nType=WORD\n",
     "line 9: cmdcount 2 in [request1], but its cmdlist holds 1 names\n"
     "line 10: cmdlist of [request1] does not end with a comma: its last name FQ is lost\n"
     "line 14: [cmd-FQ] is in no polled request's cmdlist: its value cannot be read\n"},
    {"cmdlist names too long or empty", 3, "dme3000.ini",
     "[request]\nrequest_count=1\n"
     "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=3\ncmdlist=UA,,VOLTS,\n"
     "[cmd-UA]\nIndex=13\nType=FLOAT\n[cmd-VOLTS]\nIndex=21\nType=FLOAT\n",
     "line 10: cmdlist of [request1] has an empty name at place 2\n"},
    {"cmdlist name cut to five characters", 3, "dme3000.ini",
     "[request]\nrequest_count=1\n"
     "[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\nIsDataFlag=0\ncmdcount=1\ncmdlist=VOLTAGE,\n"
     "[cmd-VOLTAGE]\nIndex=13\nType=FLOAT\n",
     "line 10: cmdlist name VOLTAGE of [request1] is longer than 5 characters: read as VOLTA\n"
     "line 11: [cmd-VOLTAGE] is in no polled request's cmdlist: its value cannot be read\n"},
    {"YD/T header fields", 3, "dme3000.ini",
     "[request]\nrequest_count=1\n"
     "[request1]\nver=210\ncid1=6\nlength=0002\nIsDataFlag=2\ncmdcount=1\ncmdlist=UA,\n[cmd-UA]\nIndex=13\nType=FLOAT\n",
     "line 3: [request1] has no cid2\n"
     "line 4: ver 210 in [request1] is not two hexadecimal digits\n"
     "line 5: cid1 6 in [request1] is not two hexadecimal digits\n"
     "line 6: length 0002 in [request1] does not announce 0 INFO characters (0000)\n"
     "line 7: IsDataFlag 2 in [request1] is out of range 0 to 1\n"},
    {"DataFlag missing with IsDataFlag 1", 3, "dme3000.ini",
     "[request]\nrequest_count=1\n"
     "[request1]\nver=21\ncid1=60\ncid2=44\nlength=E002\nIsDataFlag=1\ncmdcount=1\ncmdlist=ST,\n"
     "[cmd-ST]\nIndex=13\nLen=2\nType=BIT\n",
     "line 3: [request1] has no DataFlag: IsDataFlag 1 sends two zero bytes\n"},
    {"a set section sends two INFO characters", 3, "dme3000.ini",
     With(kYdtHead, "[cmd-UA]\nIndex=13\nType=FLOAT\n[set-on]\nver=21\ncid1=60\ncid2=45\nlength=0000\n"),
     "line 18: length 0000 in [set-on] does not announce 2 INFO characters (E002)\n"},
    {"command values outside the kept reply", 3, "dme3000.ini",
     With(kYdtHead, "[cmd-UA]\nIndex=496\nType=FLOAT\nLen=-1\n"),
     "line 12: [cmd-UA] reads past the 500 characters kept of a reply\n"
     "line 14: Len -1 in [cmd-UA] is out of range 0 to 500\n"},
    {"BIT without its characters or with bits reversed", 3, "dme3000.ini",
     With(kYdtHead, "[cmd-UA]\nIndex=13\nType=BIT\nstaBit=5\nEndBit=2\n"),
     "line 11: Len 0 in [cmd-UA] gives a BIT no characters\n"
     "line 14: staBit 5 above EndBit 2 in [cmd-UA]: nothing is read\n"},
    {"command key typo", 3, "dme3000.ini", With(kYdtHead, "[cmd-UA]\nIndx=13\nType=FLOAT\n"),
     "line 11: [cmd-UA] has no Index\n"
     "line 12: unknown key Indx in [cmd-UA]; did you mean Index?\n"},
    {"protocol of no family", 3, "meter.ini", "[request]\nrequest_count=0\nprotocol=YDT1364\n",
     "profile name meter.ini selects no protocol, and [request] names none: add protocol=YDT1363 or protocol=DCON\n"
     "line 3: protocol YDT1364 is none of YDT1363, DCON; did you mean YDT1363?\n"},
    {"protocol is read for device type 3 only", 1, "m.ini",
     "[request]\nrequest_count=1\nprotocol=DCON\n[request1]\nfunccode=3\nregnum=2\n",
     "line 3: protocol DCON is not read for device type 1, which is Modbus RTU\n"},
    {"a DCON profile reads nothing but [request]", 3, "io.ini",
     "[request]\nprotocol=dcon\n[request1]\nfunccode=3\n",
     "line 3: section [request1] is not read in a DCON digital I/O profile\n"},
    {"the protocol key makes any name YD/T", 3, "ups.ini",
     "[request]\nrequest_count=1\nprotocol=YDT1363\n[request1]\nver=21\ncid1=60\ncid2=42\nlength=0000\n"
     "cmdcount=1\ncmdlist=UA,\n[cmd-UA]\nIndex=13\nType=float\n",
     "line 13: Type float in [cmd-UA] matches none of FLOAT WORD SHORT BYTE CHAR BIT UINT ONEBYTE; did you mean "
     "FLOAT?\n"},
    {"the protocol key wins over the name", 3, "icpdas.ini", "[request]\nprotocol=YDT1363\n",
     "line 1: [request] has no request_count: nothing is polled\n"},
    {"lines counted as an editor shows them: BOM, CR LF, lone CR", 1, "m.ini",
     "\xEF\xBB\xBF[request]\r\nrequest_count=1\r\n\r\n[request1]\rfunccode=3\rregnum=2\r\nstartadr=0\r\n",
     "line 7: unknown key startadr in [request1]; did you mean startaddr?\n"},
};

// GoogleTest finds this by the namespace of Case, so it must stay beside the struct. Without it a
// failing row would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and no name
// twice, so the sentence in what goes through NameOf first.
INSTANTIATE_TEST_SUITE_P(Profiles, ProblemCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return NameOf(info.param.what); });

// The counterpart to the table: these profiles guard against false alarms. They include a key in
// other case (funcCode), a hexadecimal startaddr, a comment line, a DCON profile without
// request_count and a request_count of 0.
TEST(ProfileCheck, CleanProfilesOfEachFamilyHaveNoProblem) {
    // Used twice below: under a name that selects the protocol, and as Ups.ini, where a protocol
    // key does. For the second, the first line is cut off by its length and written again with the
    // key under it, so the example text must begin with exactly "[request]" and a line feed.
    const std::string ydt = std::string(kYdtExampleProfile) + kYdtSetSection;
    const struct {
        int iDeviceType;
        const char* szName;
        std::string text;
    } clean[] = {
        {1, "meter.ini", With(kModbusHead, "[request1]\nfunccode=3\nstartaddr=3000\nregnum=10\n")},
        {2, "ctrl.ini", With(kModbusHead, "; set point\n[request1]\nfuncCode=4\nstartaddr=0x10\nregnum=2\nreturnregnum=2\n")},
        {3, "dme3000.ini", ydt},
        {3, "Ups.ini", "[request]\nprotocol=ydt1363\n" + ydt.substr(std::string("[request]\n").size())},
        {3, "icpdas.ini", "[request]\nrequest_count=0\n"},
        {3, "io.ini", "[request]\nprotocol=DCON\n"},
    };
    for (const auto& c : clean) {
        SCOPED_TRACE(c.szName);
        // Check gives an empty string when there is no problem, so a failure prints the unwanted
        // report itself.
        EXPECT_EQ("", Check(c.text, c.szName, c.iDeviceType));
    }
}

// Takes whatever files lie in the folder, so a new example is checked without a change here,
// provided it is for device type 3.
TEST(ProfileCheck, ShippedExamplesAreClean) {
    namespace fs = std::filesystem;
    // The build has to define the macro as a string literal, since it is passed straight to a
    // path.
    const fs::path folder = fs::path(ZELVANE_EXAMPLES_DIR) / "config";
    // Ends the test with a plain failure; going on would make the directory iterator throw.
    ASSERT_TRUE(fs::is_directory(folder));
    for (const auto& entry : fs::directory_iterator(folder)) {
        // The name serves twice: it goes to the check, which may choose the protocol by it, and it
        // picks the device type. An example for type 1 or 2 needs an entry in the choice below, or
        // it is checked as type 3.
        const std::string name = entry.path().filename().string();
        // The Modbus examples say their device type in their first lines.
        const int iDeviceType = name == "PowerMeter.ini" ? 1 : name == "TempCtrl.ini" ? 2 : 3;
        // Binary mode keeps CR LF as it is on disk, so the check sees the bytes that are shipped.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        SCOPED_TRACE(name);
        EXPECT_EQ("", Check(bytes.str(), name.c_str(), iDeviceType));
    }
}

}  // namespace
}  // namespace zel::test
