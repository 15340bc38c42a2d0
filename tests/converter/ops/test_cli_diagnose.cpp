// brevonix-cli --diagnose: one archive with the version, the settings, the
// parameter dump of both links, the newest traces and the machine's basics.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/converter/ops/cli_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(CliDiagnose, WritesOneArchiveWithWhatSupportNeeds) {
    qx::test::ScratchSetup setup("diagnose");
    const fs::path dir = setup.dir();
    std::ofstream(dir / "log" / "th0001t.trc") << "a trace line\n";
    {
        qx::test::ChildProcess cli({QX_CLI_PROGRAM, "--diagnose", "+i", "Brevonix.ini"}, {}, dir,
                                   dir / "cli.out");
        ASSERT_TRUE(cli.Started());
        ASSERT_TRUE(qx::test::Eventually([&] { return !cli.Alive(); }, 60s));
    }
    fs::path archive;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("brevonix-diagnose-", 0) == 0) archive = e.path();
    }
    ASSERT_FALSE(archive.empty()) << qx::test::Slurp(dir / "cli.out");
    const fs::path out = dir / "unpacked";
    fs::create_directories(out);
    const std::string unpack = "tar -xzf '" + archive.string() + "' -C '" + out.string() + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    const fs::path root = *fs::directory_iterator(out);
    struct Case {
        const char* file;
        const char* holds;
    } cases[] = {
        {"version.txt", "Brevonix Version "},
        {"settings/Brevonix.ini", "[HSMS]"},
        {"parameters.txt", "[SECS]"},
        {"parameters.txt", "[HSMS]"},
        {"parameters.txt", "SECSMODE"},
        {"settings-check.txt", "SECSMODE"},
        {"machine.txt", "kernel: "},
        {"machine.txt", "[serial devices]"},
        {"traces/th0001t.trc", "a trace line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_NE(qx::test::Slurp(root / c.file).find(c.holds), std::string::npos);
    }
}

}  // namespace
