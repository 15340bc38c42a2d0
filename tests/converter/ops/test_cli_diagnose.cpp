// brevonix-cli --diagnose: one archive with the version, the settings, the
// parameter dump of both links, the newest traces and the machine's basics.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "tests/converter/ops/cli_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs brevonix-cli once with --diagnose in a fresh scratch folder, then unpacks the archive it
// leaves there and looks in each named file for a telling piece of text.
TEST(CliDiagnose, WritesOneArchiveWithWhatSupportNeeds) {
    qx::test::ScratchSetup setup("diagnose");
    const fs::path dir = setup.dir();
    // A planted trace in log/; its line must come back under traces/ in the archive.
    std::ofstream(dir / "log" / "th0001t.trc") << "a trace line\n";
    {
        // The block scope ends the ChildProcess before the archive is looked for.
        qx::test::ChildProcess cli({QX_CLI_PROGRAM, "--diagnose", "+i", "Brevonix.ini"}, {}, dir,
                                   dir / "cli.out");
        ASSERT_TRUE(cli.Started());
        // --diagnose exits by itself; waiting up to 60 s for that exit means the archive has been
        // written when it is searched for.
        ASSERT_TRUE(qx::test::Eventually([&] { return !cli.Alive(); }, 60s));
    }
    fs::path archive;
    for (const auto& e : fs::directory_iterator(dir)) {
        // The archive is found by its name prefix; if several matched, the last one listed would
        // be taken.
        if (e.path().filename().string().rfind("brevonix-diagnose-", 0) == 0) archive = e.path();
    }
    ASSERT_FALSE(archive.empty()) << qx::test::Slurp(dir / "cli.out");
    const fs::path out = dir / "unpacked";
    fs::create_directories(out);
    // The paths are wrapped in single quotes for the shell, so the scratch path must not contain a
    // single quote.
    const std::string unpack = "tar -xzf '" + archive.string() + "' -C '" + out.string() + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0);
    // The archive is expected to unpack into one top folder; the first entry found is taken as
    // that folder.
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
    // SCOPED_TRACE names the file in the failure message, since parameters.txt and machine.txt are
    // checked for several texts.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_NE(qx::test::Slurp(root / c.file).find(c.holds), std::string::npos);
    }
}

// The bundle is built where nobody else can reach it: the scratch folder is
// private and gone afterwards, a link planted among the traces is not
// followed (and named as left out), the archive is its owner's alone; with
// --no-bodies the traces keep their headers and lose the bodies.
TEST(CliDiagnose, FollowsNoLinkAndLeavesBodiesOutWhenAsked) {
    // A second scratch folder, so this test's planted links and traces do not mix with the first
    // test's files.
    qx::test::ScratchSetup setup("diagnose-safe");
    const fs::path dir = setup.dir();
    // One record in the trace layout: a header line, a body line with a text item, then the Head
    // and Data lines; the test checks which of these lines survive in each round.
    const std::string record =
        "261213.142558.360+32564: 4:RX:RECEIVE     LEN:  22 DEV:0x8001 W S5F1     E BLK:    0 "
        "SBT:0x0000.0001 :    19\n"
        "261213.142558.360-32564: 7:RX:  <A[9] \"Door open\">\n"
        "261213.142558.360+32564: 6:RX:  Head  [  0] 80 01 85 01 80 00 00 00  00 01   :..........\n"
        "261213.142558.360+32564: 8:RX:  Data  [  0] 01 03 21 01 80 b1 04 00  00 00 07 41 09:..!\n";
    std::ofstream(dir / "log" / "th0001t.trc") << record;
    std::ofstream(dir / "secret.txt") << "not for support\n";
    fs::create_symlink(dir / "secret.txt", dir / "log" / "th0002t.trc");
    fs::create_directories(dir / "tmp");
    // A link already waiting in TMPDIR under the diagnose prefix; if the converter wrote through
    // it, dir/elsewhere would exist afterwards.
    fs::create_symlink(dir / "elsewhere", dir / "tmp" / "brevonix-diagnose-trap");

    // Two rounds on the same folder: first with the bodies kept, then with --no-bodies.
    for (const bool bodies : {true, false}) {
        SCOPED_TRACE(bodies ? "with bodies" : "--no-bodies");
        // Removes the previous round's unpacked files and archive so the search below can only
        // find this round's archive.
        fs::remove_all(dir / "unpacked");
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("brevonix-diagnose-", 0) == 0)
                fs::remove(e.path());
        std::vector<std::string> argv = {QX_CLI_PROGRAM, "--diagnose", "+i", "Brevonix.ini"};
        if (!bodies) argv.push_back("--no-bodies");
        {
            // TMPDIR moves the converter's scratch parent into dir/tmp, where what it leaves
            // behind can be counted.
            qx::test::ChildProcess cli(argv, {"TMPDIR=" + (dir / "tmp").string()}, dir,
                                       dir / "cli.out");
            ASSERT_TRUE(qx::test::Eventually([&] { return !cli.Alive(); }, 60s));
        }
        const std::string said = qx::test::Slurp(dir / "cli.out");
        EXPECT_NE(said.find("host name"), std::string::npos) << said;
        EXPECT_NE(said.find(bodies ? "with the message bodies" : "without message bodies"),
                  std::string::npos)
            << said;
        fs::path archive;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("brevonix-diagnose-", 0) == 0)
                archive = e.path();
        ASSERT_FALSE(archive.empty()) << said;
        struct stat st{};
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        // Only the owner's read and write bits may be set.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // Only the planted link is left in the scratch parent; nothing went through it.
        int left = 0;
        for (const auto& e : fs::directory_iterator(dir / "tmp")) {
            (void)e;
            ++left;
        }
        // One entry is the planted link itself, so any more would be something the run left
        // behind.
        EXPECT_EQ(left, 1);
        EXPECT_FALSE(fs::exists(dir / "elsewhere"));

        const fs::path out = dir / "unpacked";
        fs::create_directories(out);
        const std::string unpack = "tar -xzf '" + archive.string() + "' -C '" + out.string() + "'";
        ASSERT_EQ(std::system(unpack.c_str()), 0);
        const fs::path root = *fs::directory_iterator(out);
        EXPECT_FALSE(fs::exists(root / "traces" / "th0002t.trc"));
        const std::string contents = qx::test::Slurp(root / "contents.txt");
        EXPECT_NE(contents.find("th0002t.trc: a symbolic link, not followed"), std::string::npos)
            << contents;
        const std::string trace = qx::test::Slurp(root / "traces" / "th0001t.trc");
        EXPECT_NE(trace.find("RECEIVE     LEN:  22"), std::string::npos) << trace;
        EXPECT_NE(trace.find("Head  [  0]"), std::string::npos) << trace;
        // The body text and the Data line are present exactly when bodies were kept, while the
        // header and Head lines above are checked in both rounds.
        EXPECT_EQ(trace.find("Door open") != std::string::npos, bodies) << trace;
        EXPECT_EQ(trace.find("Data  [  0]") != std::string::npos, bodies) << trace;
    }
}

}  // namespace
