// Runs the desktop program on the offscreen platform with a host connected to
// its HSMS side and stops it with a termination signal, as a service manager
// or scripts/run does: it must separate the link, save its style and exit 0.
// The HSMS link listens on a port the system chooses; the host learns it from
// the status text the program's snapshot hook writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/hsms_peer/hsms_peer.h"
#include "tests/support/net_port/shown_port.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/wait/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spill(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

// The desktop program as a child with default signal dispositions, its pane
// and status texts written to `snap`; killed and reaped if a test leaves it
// running.
class Program {
  public:
    Program(const fs::path& dir, const fs::path& ini, const fs::path& snap) {
        std::vector<std::string> argv = {QX_DESKTOP_PROGRAM, "+i", ini.string()};
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.emplace_back("QT_QPA_PLATFORM=offscreen");
        env.emplace_back("XDG_RUNTIME_DIR=" + dir.string());
        env.emplace_back("BREVONIX_SNAPSHOT_DIR=" + snap.string());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        const fs::path out = dir / "brevonix.out";
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, s);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int signo) const { ::kill(pid_, signo); }
    // The wait status once the program ended within the limit; `repeat` is
    // sent again every 10 ms meanwhile (0: nothing).
    std::optional<int> WaitExit(std::chrono::milliseconds limit, int repeat = 0) {
        const auto status =
            repeat == 0 ? qx::test::WaitChildExit(pid_, limit)
                        : qx::test::WaitChildExit(pid_, limit, std::chrono::milliseconds(10),
                                                  [this, repeat] { ::kill(pid_, repeat); });
        if (status) pid_ = -1;
        return status;
    }

  private:
    pid_t pid_ = -1;
};

// The port the HSMS link listens on, from the second line of the snapshot's
// status texts, once it is known; 0 when it is not within `limit`.
int ShownHsmsPort(const fs::path& snap, std::chrono::milliseconds limit) {
    int port = 0;
    qx::test::PollUntil(
        [&] {
            port = qx::test::StatusTextPorts(Slurp(snap / "status.txt")).hsms;
            return port > 0;
        },
        limit);
    return port;
}

// A serial SECS-I link and a passive HSMS link on a port the system chooses.
std::string Settings(const fs::path& dir, const std::string& secsDevice) {
    std::ostringstream s;
    s << "[SECSCOMMON]\nTRCDIR = " << (dir / "log").string()
      << "\nQUEDIR = " << (dir / "log").string() << "\nT3 = 5\nLINKINT = 0\n"
      << "[SECS]\nSECSMODE = 0x00000000\nDEVID = 2\nSDEVICE = " << secsDevice
      << "\nT1 = 500\nT2 = 10\nT4 = 45\n"
      << "[HSMS]\nSECSMODE = 0x00000011\nDEVID = 1\nHOST = 127.0.0.1\nPORT = 0"
      << "\nT5 = 1\nT6 = 5\nT7 = 10\nT8 = 5\n";
    return s.str();
}

TEST(DesktopSignals, TerminationSignalSeparatesSavesAndExitsZero) {
    if (!fs::exists(QX_DESKTOP_PROGRAM)) GTEST_SKIP() << "the desktop program is not built";
    struct Case {
        const char* name;
        int signo;
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir =
            fs::temp_directory_path() / ("brevonix-signal-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "log");
        auto pty = qx::test::PtyPair::Open();
        ASSERT_TRUE(pty.has_value());
        Spill(dir / "Brevonix.ini", Settings(dir, pty->slave_path()));
        Spill(dir / "BrevonixWin.ini", "[MainFrm]\nSave=1\nPos=100, 500, 80, 400\nAutoStart=1\n");

        Program program(dir, dir / "Brevonix.ini", dir / "snap");
        ASSERT_TRUE(program.Started());
        const int port = ShownHsmsPort(dir / "snap", std::chrono::seconds(30));
        ASSERT_GT(port, 0) << Slurp(dir / "brevonix.out");
        // A selected host: a clean stop separates it before the socket closes.
        qx::test::HsmsPeer host;
        ASSERT_TRUE(host.Connect(port, 30000)) << Slurp(dir / "brevonix.out");
        ASSERT_TRUE(host.Send(qx::test::ControlHead(1, 0xFFFF, 1)));
        const auto selected = host.Expect(10000);
        ASSERT_TRUE(selected && selected->head.SType() == 2);

        const auto sent = Clock::now();
        program.Signal(c.signo);
        std::optional<qx::test::PeerFrame> frame;
        while ((frame = host.Expect(15000)) && frame->head.SType() != 9) {
        }
        EXPECT_TRUE(frame.has_value()) << "no Separate.req before the connection ended";
        program.Signal(c.signo);  // a second one while closing adds nothing
        EXPECT_TRUE(host.WaitClosed(15000));

        // More signals while it ends, up to its last steps, change nothing.
        const auto status = program.WaitExit(std::chrono::seconds(20), c.signo);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << Slurp(dir / "brevonix.out");
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(10));
        const std::string style = Slurp(dir / "BrevonixWin.ini");
        EXPECT_NE(style.find("Pos=100, 500, 80, 400\n"), std::string::npos) << style;
        EXPECT_NE(style.find("Cond=0\n"), std::string::npos) << style;  // written at close
        EXPECT_NE(style.find("AutoStart=1\n"), std::string::npos) << style;
        fs::remove_all(dir);
    }
}

}  // namespace
