// The settings check: effective values with their origin, and the warnings
// and errors for the common set-up mistakes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "converter/cli/settings_check.h"

namespace qx::cli {
namespace {

namespace fs = std::filesystem;

// A SECS-I over TCP link and a passive HSMS link that the converter starts with.
constexpr const char* kGoodSecs = "[SECS]\nSECSMODE = 0x0006\nDEVID = 1\nPORT = 5001\n";
constexpr const char* kGoodHsms = "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPORT = 5000\n";
constexpr const char* kCommon =
    "[SECSCOMMON]\nTRCDIR = log\nTRCTOUT = 0x1472\nTRCTSIZE = 10000000\nTRCDELDAY = 14\n";

class SettingsCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets its own folder under the system temp directory, named from the run's
        // random seed and the test name, so two tests never share a settings file.
        dir_ = fs::temp_directory_path() /
               ("qx_settings_check_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // create_directories raises no error when the folder already exists from an earlier run
        // with the same seed; Write then overwrites the file in it.
        fs::create_directories(dir_);
    }
    // remove_all deletes the folder together with every file a case wrote into it.
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& text) {
        // Every call writes the same file name, so each case in a loop replaces the previous
        // case's settings. The returned path is the one the check prints in its messages.
        const fs::path path = dir_ / "line1.ini";
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // check opens the file.
        std::ofstream(path) << text;
        return path.string();
    }

    // Runs the check; returns its exit code and fills `out`.
    int Check(const std::string& ini, std::string& out, const std::string& secs = "",
              const std::string& hsms = "") {
        std::ostringstream stream;
        // Empty section names are passed on as they are. The tests that leave them empty expect
        // [SECS] and [HSMS] to be looked up, which OtherSectionNamesAreChecked confirms.
        const int rc = PrintSettingsCheck(ini, secs, hsms, stream);
        // The whole report is copied out even when rc is nonzero, so a failing expectation can
        // print it.
        out = stream.str();
        return rc;
    }

    // Set in SetUp and removed in TearDown; Write and the missing-file test build their paths
    // under it.
    fs::path dir_;
};

// Exit code 0 means no errors. The report names the file, and both sections with their link kind.
// For each value it names where the value came from: the link's own section, [SECSCOMMON] or the
// default.
TEST_F(SettingsCheckTest, GoodSettingsPrintEveryValueWithItsOrigin) {
    const std::string ini = Write(std::string(kCommon) + kGoodSecs + kGoodHsms);
    std::string out;
    EXPECT_EQ(Check(ini, out), 0) << out;
    EXPECT_NE(out.find("Settings file " + ini), std::string::npos) << out;
    EXPECT_NE(out.find("[SECS] (SECS-I link)"), std::string::npos) << out;
    EXPECT_NE(out.find("[HSMS] (HSMS link)"), std::string::npos) << out;
    // Own section, common section and default, each named.
    EXPECT_NE(out.find("PORT        =    5001"), std::string::npos) << out;
    // Returns the report line that starts at the first match of start, without its newline, or an
    // empty string when start is absent. An empty line makes the find that follows fail, so a
    // missing value is reported as a failure and does not crash. On the last line, which has no
    // newline, npos minus at still lets substr take the rest of the report.
    const auto line = [&](const std::string& start) {
        const std::size_t at = out.find(start);
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
    };
    // SECSMODE 0x0006 is printed as eight hex digits and attributed to [SECS]. TRCTOUT keeps the
    // four-digit form it was written in and names [SECSCOMMON]. T3 is set nowhere, so its 45 comes
    // from the default.
    EXPECT_NE(line("  SECSMODE    =  0x00000006").find("[SECS]"), std::string::npos) << out;
    EXPECT_NE(line("  TRCTOUT     =  0x1472").find("[SECSCOMMON]"), std::string::npos) << out;
    EXPECT_NE(line("  T3          =      45").find("default"), std::string::npos) << out;
    // The summary counts errors and warnings apart. Warnings alone leave the exit code at 0, as
    // several cases below show.
    EXPECT_NE(out.find("0 errors, 0 warnings"), std::string::npos) << out;
}

TEST_F(SettingsCheckTest, MistakesAreNamedWithWhatToDo) {
    // exitCode is 1 in every case that has an error line and 0 in cases with only warnings.
    // expected holds pieces looked for anywhere in the report, in any order.
    struct Case {
        const char* name;
        std::string text;
        int exitCode;
        std::vector<std::string> expected;  // pieces of the printed findings
    };
    // Text appended to good lands in its last section, [HSMS], which is why the added-key cases
    // expect "in [HSMS] of".
    const std::string good = std::string(kCommon) + kGoodSecs + kGoodHsms;
    const Case cases[] = {
        {"misspelt link section",
         std::string(kCommon) + kGoodSecs + "[HSMZ]\nSECSMODE = 0x0015\nDEVID = 1\nPORT = 5000\n",
         1,
         {"error: section [HSMS] not found in ", "the file has [HSMZ]: correct the name",
          "warning: section [HSMZ] at line", "is not read; did you mean [HSMS]?"}},
        {"misspelt common section",
         std::string("[SECSCOMON]\nT3 = 90\n") + kGoodSecs + kGoodHsms,
         0,
         {"warning: section [SECSCOMON] at line 1", "did you mean [SECSCOMMON]?"}},
        {"key one letter away from a known key",
         good + "TRCLEVEL = 7\n",
         1,
         {"error: unknown key TRCLEVEL at line", "in [HSMS] of", "did you mean TRCTLEVEL?"}},
        {"key with two letters swapped",
         std::string(kCommon) + kGoodSecs + "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPROT = 5000\n",
         1,
         {"error: unknown key PROT at line 13 in [HSMS] of", "is ignored; did you mean PORT?"}},
        {"key two edits away from a known key",
         good + "TRCLEVL = 7\n",
         0,
         {"warning: unknown key TRCLEVL at line", "did you mean"}},
        {"key that resembles nothing",
         good + "COLOUR = blue\n",
         0,
         {"warning: unknown key COLOUR at line", "is ignored\n"}},
        {"port beyond the TCP range",
         std::string(kCommon) + kGoodSecs + "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPORT = 70000\n",
         1,
         {"error: PORT 70000 of [HSMS] is not a TCP port (1..65535)"}},
        {"host that cannot be an address",
         std::string(kCommon) + kGoodSecs +
             "[HSMS]\nSECSMODE = 0x0051\nDEVID = 1\nPORT = 5000\nHOST = 192.168.1.300\n",
         1,
         {"error: HOST 192.168.1.300 of [HSMS] is neither an IP address nor a host name"}},
        {"host name that does not resolve",
         std::string(kCommon) + kGoodSecs +
             "[HSMS]\nSECSMODE = 0x0051\nDEVID = 1\nPORT = 5000\nHOST = qx-nowhere.invalid\n",
         0,
         {"warning: HOST qx-nowhere.invalid of [HSMS] does not resolve now (",
          "the link keeps trying to connect"}},
        {"host names and addresses that are fine",
         std::string(kCommon) +
             "[SECS]\nSECSMODE = 0x0046\nDEVID = 1\nPORT = 5001\nHOST = ::1\n"
             "[HSMS]\nSECSMODE = 0x0051\nDEVID = 1\nPORT = 5000\nHOST = localhost\n",
         0,
         {"0 errors, 0 warnings"}},
        {"message definition file that is not there",
         good + "MDMSSG = gem-missing.sml\n",
         0,
         {"warning: MDMSSG ", "gem-missing.sml of [HSMS] cannot be read: No such file or directory",
          "messages are traced without their names"}},
        {"value that is not a number",
         std::string(kCommon) + kGoodSecs + "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPORT = 5OOO\n",
         0,
         {"warning: value \"5OOO\" of PORT at line", "is not a number; the converter reads 5"}},
        {"HSMS section set up as SECS-I",
         std::string(kCommon) + kGoodSecs + "[HSMS]\nSECSMODE = 0x0014\nDEVID = 1\nPORT = 5000\n",
         1,
         {"error: SECSMODE 0x00000014 of [HSMS] in ", "makes it a SECS-I link",
          "the converter needs HSMS there"}},
        {"empty device list",
         std::string(kCommon) + kGoodSecs + "[HSMS]\nSECSMODE = 0x0015\nPORT = 5000\n",
         1,
         {"error: DEVID of [HSMS] is empty"}},
        {"active link without host",
         std::string(kCommon) + kGoodSecs + "[HSMS]\nSECSMODE = 0x0051\nDEVID = 1\nPORT = 5000\n",
         1,
         {"error: HOST of [HSMS] is empty"}},
        {"serial line without device",
         std::string(kCommon) + "[SECS]\nSECSMODE = 0\nDEVID = 1\n" + kGoodHsms,
         1,
         {"error: SDEVICE of [SECS] is empty"}},
        {"serial device that is not there",
         std::string(kCommon) + "[SECS]\nSECSMODE = 0\nDEVID = 1\nSDEVICE = /dev/qx-no-such-tty\n" +
             kGoodHsms,
         0,
         {"warning: [SECS] cannot open /dev/qx-no-such-tty: no such device (is the adapter plugged "
          "in?"}},
        {"value out of range",
         good + "SRCID0 = 0x12345\nQUESIZE = 100000\n",
         0,
         {"warning: SRCID0 74565 of [HSMS] is out of range 0..65535",
          "warning: QUESIZE 100000 of [HSMS] is above 65536 bytes; the queues use 65536"}},
        {"links that disagree",
         std::string(kCommon) + kGoodSecs + "XMSGSIZE = 100000\nT3 = 30\n" + kGoodHsms,
         0,
         {"warning: XMSGSIZE differs: [SECS] 100000, [HSMS] 65536",
          "warning: T3 differs: [SECS] 30 s, [HSMS] 45 s", "gives up on a reply on [SECS]"}},
        {"both links on one port",
         std::string(kCommon) + "[SECS]\nSECSMODE = 0x0006\nDEVID = 1\nPORT = 5000\n" + kGoodHsms,
         1,
         {"error: both links listen on port 5000"}},
        {"passive links on ports the system chooses",
         std::string(kCommon) + "[SECS]\nSECSMODE = 0x0006\nDEVID = 1\nPORT = 0\n" +
             "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPORT = 0\n",
         0,
         {"0 errors"}},
        {"active link without a port",
         std::string(kCommon) + kGoodSecs +
             "[HSMS]\nSECSMODE = 0x0051\nDEVID = 1\nHOST = 127.0.0.1\nPORT = 0\n",
         1,
         {"error: PORT 0 of [HSMS] is not a TCP port (1..65535)"}},
        {"trace that grows without limit",
         std::string("[SECSCOMMON]\nTRCTOUT = 0x0002\n") + kGoodSecs + kGoodHsms,
         0,
         {"warning: TRCTOUT 0x0002 of [SECS] writes one trace file that grows without limit"}},
        {"second section of the same name",
         good + "[SECS]\nPORT = 6000\n",
         0,
         {"warning: section [SECS] appears again at line", "only the first one is read"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        // Write replaces line1.ini on every pass, so each case is checked alone, with the default
        // section names.
        EXPECT_EQ(Check(Write(c.text), out), c.exitCode) << out;
        for (const std::string& piece : c.expected) {
            // Only presence is checked. For example, "did you mean" in the two-edits case accepts
            // any suggested key. The pieces "0x12345" and "74565" show that SRCID0 is reported in
            // decimal.
            EXPECT_NE(out.find(piece), std::string::npos) << "missing: " << piece << "\n" << out;
        }
    }
}

TEST_F(SettingsCheckTest, MissingFileIsAnErrorThatSaysHowToPassOne) {
    std::string out;
    // A missing file gives exit code 1 and a message that carries the system's error text and how
    // to name a file on the command line.
    EXPECT_EQ(Check((dir_ / "none.ini").string(), out), 1);
    EXPECT_NE(out.find("error: cannot open the settings file " + (dir_ / "none.ini").string() +
                       ": No such file or directory (pass one with +i FILE"),
              std::string::npos)
        << out;
}

// The section names passed in are the ones looked up. The same file checked with the default names
// fails, because it has no [SECS] section.
TEST_F(SettingsCheckTest, OtherSectionNamesAreChecked) {
    const std::string ini = Write(std::string(kCommon) +
                                  "[LINE1_SECS]\nSECSMODE = 0x0006\n"
                                  "DEVID = 1\nPORT = 5001\n" +
                                  kGoodHsms);
    std::string out;
    EXPECT_EQ(Check(ini, out, "LINE1_SECS", "HSMS"), 0) << out;
    EXPECT_NE(out.find("[LINE1_SECS] (SECS-I link)"), std::string::npos) << out;
    // Check reuses out, so this report replaces the one from the call before.
    EXPECT_EQ(Check(ini, out), 1);
    EXPECT_NE(out.find("error: section [SECS] not found in " + ini), std::string::npos) << out;
}

}  // namespace
}  // namespace qx::cli
