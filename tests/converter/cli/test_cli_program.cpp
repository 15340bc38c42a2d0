// brevonix-cli itself, started with the common set-up mistakes: every one
// keeps its specified texts and codes and adds the reason in words, with the
// object (file, section, device, port) and what to do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Passed to posix_spawn so the child runs with the test's environment.
extern char** environ;

namespace qx::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// After this limit the child is killed with SIGKILL.
constexpr auto kDeadline = std::chrono::seconds(60);

// exitCode stays -1 when the spawn fails or the program ends by a signal.
struct ProgramRun {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs the program until it ends; when `stopAt` appears in its output first,
// stops it with SIGTERM (as systemd or Ctrl+C would) and waits for its end.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& stopAt) {
    // The child gets the write end as both standard output and standard error; dup2 clears
    // close-on-exec on those copies, so only fds[1] itself closes at exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ProgramRun run;
    if (rc != 0) {
        ::close(fds[0]);
        return run;
    }
    bool stopped = false;
    const auto deadline = Clock::now() + kDeadline;
    for (;;) {
        // Checked on every pass, so SIGTERM is sent once, as soon as the text shows in the output
        // collected so far.
        if (!stopped && !stopAt.empty() && run.output.find(stopAt) != std::string::npos) {
            ::kill(pid, SIGTERM);
            stopped = true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The deadline has passed: the program is killed and reading stops.
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or poll error goes back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) break;  // every writer has closed: the program has ended
        run.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    // The exit code is taken only for a normal exit; a program killed by a signal keeps -1.
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    return run;
}

// Each test gets a temporary directory named by process id and test name, removed again in
// TearDown.
class CliProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("qx_cli_program_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every call rewrites the same line1.ini: a SECSCOMMON section that points TRCDIR and QUEDIR
    // into the test directory, followed by the given text.
    std::string Write(const std::string& text) {
        const fs::path path = dir_ / "line1.ini";
        std::ofstream(path) << "[SECSCOMMON]\nTRCDIR = " << dir_.string()
                            << "\nQUEDIR = " << dir_.string() << "\n"
                            << text;
        return path.string();
    }
    // Passive links on ports the system chooses: nothing here connects to them.
    static std::string Secs() { return "[SECS]\nSECSMODE = 0x0006\nDEVID = 1\nPORT = 0\n"; }
    // Section name and mode are parameters, so cases can misspell the section or set a SECS-I
    // mode.
    static std::string Hsms(const char* section = "HSMS", const char* mode = "0x0015") {
        return std::string("[") + section + "]\nSECSMODE = " + mode + "\nDEVID = 1\nPORT = 0\n";
    }

    fs::path dir_;
};

TEST_F(CliProgramTest, SetUpMistakesAreExplainedInWords) {
    // A port another program listens on.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string busyPort = std::to_string(ntohs(a.sin_port));

    struct Case {
        const char* name;
        std::string ini;  // settings text; empty: no file at all
        std::string stopAt;
        int exitCode;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    // none.ini is never written; a case with empty settings text points the program at it.
    const std::string none = (dir_ / "none.ini").string();
    const std::string ini = (dir_ / "line1.ini").string();
    // Each error case exits 1 before starting; each warning case runs until its stopAt text
    // appears, then ends on SIGTERM with 0.
    const Case cases[] = {
        {"missing settings file",
         "",
         "",
         1,
         {"start failed (start code 14, result -2)",
          "cannot open the settings file " + none +
              ": No such file or directory (pass one with +i FILE"},
         {}},
        {"misspelt section name",
         Secs() + Hsms("HSMZ"),
         "",
         1,
         {"HSMS Initialize error (-22)",
          "section [HSMS] not found in " + ini + " (the file has [HSMZ]: correct the name)"},
         {}},
        {"SECS-I settings in the HSMS section",
         Secs() + Hsms("HSMS", "0x0014"),
         "",
         1,
         {"Unmatch HSMS parameter (line1.ini 'SECSMODE')",
          "SECSMODE 0x00000014 of [HSMS] in " + ini + " makes it a SECS-I link"},
         {}},
        {"port in use",
         Secs() + "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPORT = " + busyPort + "\n",
         "",
         1,
         {"[HSMS] port " + busyPort + " is in use by another program", "not started"},
         {"Converter Started"}},
        // Settings that would leave a link unable to open or to reach its
        // peer stop the start before anything opens.
        {"port beyond the TCP range",
         Secs() + "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPORT = 70000\n",
         "",
         1,
         {"brevonix-cli: error: PORT 70000 of [HSMS] is not a TCP port (1..65535)\n"
          "brevonix-cli: not started\n"},
         {"Converter Started", "Passive(70000)"}},
        {"misspelt key",
         Secs() + "[HSMS]\nSECSMODE = 0x0015\nDEVID = 1\nPROT = 5000\n",
         "",
         1,
         {"brevonix-cli: error: unknown key PROT at line", "did you mean PORT?\n",
          "brevonix-cli: not started"},
         {"Converter Started"}},
        {"host that cannot be an address",
         Secs() + "[HSMS]\nSECSMODE = 0x0051\nDEVID = 1\nPORT = 5000\nHOST = 192.168.1.300\n",
         "",
         1,
         {"brevonix-cli: error: HOST 192.168.1.300 of [HSMS] is neither an IP address nor a host "
          "name",
          "brevonix-cli: not started"},
         {"Converter Started"}},
        // Warnings are said and the converter runs.
        {"message definition file that is not there",
         Secs() + Hsms() + "MDMSSG = gem-missing.sml\n",
         "Converter Started",
         0,
         {"brevonix-cli: warning: MDMSSG ", "gem-missing.sml of [HSMS] cannot be read",
          "STATUS| SECS:Host,Slave(:"},
         {}},
        {"serial device that is not there",
         "[SECS]\nSECSMODE = 0\nDEVID = 1\nSDEVICE = /dev/qx-no-such-tty\n" + Hsms(),
         "SECS| cannot open",
         0,
         {"RECEIVE : ERROR  [", "SECS| cannot open /dev/qx-no-such-tty: no such device"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.ini.empty() ? none : Write(c.ini);
        // Runs the program at the path QX_BREVONIX_CLI with +i pointing at the case's file.
        const ProgramRun run = RunProgram(QX_BREVONIX_CLI, {"+i", path}, c.stopAt);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const std::string& piece : c.expected) {
            EXPECT_NE(run.output.find(piece), std::string::npos) << "missing: " << piece << "\n"
                                                                 << run.output;
        }
        for (const std::string& piece : c.absent) {
            EXPECT_EQ(run.output.find(piece), std::string::npos) << run.output;
        }
    }
    ::close(listener);
}

// Run with no arguments, the program looks for Brevonix.ini in the folder it was started from,
// here the test directory.
TEST_F(CliProgramTest, WithoutSettingsItSaysWhereItLookedAndHowToPassOne) {
    // A copy of the program in a folder without Brevonix.ini.
    const fs::path copy = dir_ / "brevonix-cli";
    fs::copy_file(QX_BREVONIX_CLI, copy);
    const ProgramRun run = RunProgram(copy.string(), {}, "");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("cannot open the settings file " + (dir_ / "Brevonix.ini").string() +
                              ": No such file or directory (pass one with +i FILE"),
              std::string::npos)
        << run.output;
}

// --check reports the settings file and exits with its result without starting the converter: 0
// for good settings and 1 for a misspelt section.
TEST_F(CliProgramTest, CheckOptionExitsWithTheCheckResult) {
    const std::string good = Write(Secs() + Hsms());
    ProgramRun run = RunProgram(QX_BREVONIX_CLI, {"--check", "+i", good}, "");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Settings file " + good), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Converter Started"), std::string::npos) << run.output;

    const std::string bad = Write(Secs() + Hsms("HSMZ"));
    run = RunProgram(QX_BREVONIX_CLI, {"--check", "+i", bad}, "");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("error: section [HSMS] not found"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace qx::cli
