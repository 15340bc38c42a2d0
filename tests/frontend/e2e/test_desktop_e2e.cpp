// Starts the desktop program under a virtual X server with an equipment
// simulator on its SECS-I side and a host simulator on its HSMS side, and
// watches it through its snapshot hook until messages are relayed both ways.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/net_port/shown_port.h"
#include "tests/support/wait/wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A child process, ended with SIGTERM (then SIGKILL) when it goes out of scope.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const fs::path& cwd, const fs::path& output) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
        envStrings.insert(envStrings.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() { Stop(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }
    bool Alive() {
        if (pid_ <= 0) return false;
        return ::waitpid(pid_, nullptr, WNOHANG) == 0;
    }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!qx::test::WaitChildExit(pid_, std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Spill(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

// Until pred holds, at most `limit`.
template <class P>
bool Eventually(P pred, std::chrono::seconds limit) {
    return qx::test::PollUntil(pred, limit);
}

// Waits until the snapshot hook has written the picture once more (it renames
// each new picture into place, so its time changes), at most a few seconds.
bool NextPicture(const fs::path& snap) {
    std::error_code ec;
    const auto seen = fs::last_write_time(snap / "window.png", ec);
    return Eventually(
        [&] {
            std::error_code now_ec;
            const auto now = fs::last_write_time(snap / "window.png", now_ec);
            return !now_ec && (ec || now != seen);
        },
        std::chrono::seconds(5));
}

// Rewrites "PORT = <from>" lines of a settings file to the given port.
std::string MovePort(const std::string& text, const std::string& from, int port) {
    std::istringstream in(text);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(from);
        if (line.rfind("PORT", 0) == 0 && at != std::string::npos) {
            line.replace(at, from.size(), std::to_string(port));
        }
        out += line + "\n";
    }
    return out;
}

int FreeDisplay() {
    for (int n = 90; n < 140; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
        if (!fs::exists(lock) && !fs::exists(sock)) return n;
    }
    return -1;
}

// The desktop program under a virtual X server in a folder of its own, with
// the shipped settings; its links listen on ports the system chooses (so that
// a running demo or a parallel run is not disturbed) and the simulators are
// given the ports its status bar names.
class DesktopRun {
  public:
    // Skips (GTEST_SKIP in the caller via skipped()) when a piece is missing.
    explicit DesktopRun(const std::string& name) {
        if (!fs::exists(kXvfb)) {
            skip_ = "Xvfb is not installed";
            return;
        }
        if (!fs::exists(QX_DESKTOP_PROGRAM) || !fs::exists(QX_SIMULATOR)) {
            skip_ = "the desktop program or the simulator is not built";
            return;
        }
        display_ = FreeDisplay();
        if (display_ < 0) {
            skip_ = "no free X display number";
            return;
        }
        dir = fs::temp_directory_path() / ("brevonix-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "log" / "sim");
        for (const char* f :
             {"Brevonix.ini", "secs-sim.ini", "gem.sml", "equipment.rules", "host.rules"}) {
            fs::copy_file(fs::path(QX_EXAMPLES_DIR) / f, dir / f);
        }
        Spill(dir / "Brevonix.ini",
              MovePort(MovePort(Slurp(dir / "Brevonix.ini"), "5000", 0), "5001", 0));
    }

    std::string Skipped() const { return skip_; }

    // Starts Xvfb and the program with the given style file; the program's
    // error output when it did not come up, else empty.
    std::string Start(const std::string& style) {
        Spill(dir / "BrevonixWin.ini", style);
        const std::string disp = ":" + std::to_string(display_);
        x = std::make_unique<Child>(std::vector<std::string>{kXvfb, disp, "-screen", "0",
                                                             "1024x768x24", "-nolisten", "tcp"},
                                    std::vector<std::string>{}, dir, dir / "xvfb.out");
        const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display_);
        if (!Eventually([&] { return fs::exists(socket) || !x->Alive(); },
                        std::chrono::seconds(20)) ||
            !x->Alive()) {
            return "Xvfb did not start: " + Slurp(dir / "xvfb.out");
        }
        snap = dir / "snap";
        app = std::make_unique<Child>(
            std::vector<std::string>{QX_DESKTOP_PROGRAM, "+i", (dir / "Brevonix.ini").string()},
            std::vector<std::string>{"DISPLAY=" + disp, "QT_QPA_PLATFORM=xcb",
                                     "BREVONIX_SNAPSHOT_DIR=" + snap.string(),
                                     "XDG_RUNTIME_DIR=" + dir.string()},
            dir, dir / "brevonix.out");
        const bool started = Eventually(
            [&] {
                return Slurp(snap / "left.txt").find("Converter Started") != std::string::npos ||
                       !app->Alive();
            },
            std::chrono::seconds(30));
        if (!started || !app->Alive()) return "not started: " + Slurp(dir / "brevonix.out");
        // The status bar names both ports once the links listen.
        int secsPort = 0;
        int hsmsPort = 0;
        const bool listening = Eventually(
            [&] {
                const auto shown = qx::test::StatusTextPorts(Slurp(snap / "status.txt"));
                secsPort = shown.secs;
                hsmsPort = shown.hsms;
                return secsPort > 0 && hsmsPort > 0;
            },
            std::chrono::seconds(30));
        if (!listening) return "no listening ports shown: " + Slurp(snap / "status.txt");
        Spill(dir / "secs-sim.ini",
              MovePort(MovePort(Slurp(dir / "secs-sim.ini"), "5000", hsmsPort), "5001", secsPort));
        return {};
    }

    std::unique_ptr<Child> Simulator(const std::vector<std::string>& args, const char* log) {
        std::vector<std::string> argv{QX_SIMULATOR};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(argv, std::vector<std::string>{}, dir, dir / "log" / log);
    }

    // Stops the program and the X server; removes the folder when asked.
    void End(bool remove) {
        app.reset();
        x.reset();
        if (remove) fs::remove_all(dir);
    }

    fs::path dir;
    fs::path snap;
    std::unique_ptr<Child> x;
    std::unique_ptr<Child> app;

  private:
    static inline const std::string kXvfb = "/usr/bin/Xvfb";
    std::string skip_;
    int display_ = -1;
};

TEST(DesktopEndToEnd, RelaysBetweenSimulatorsAndShowsBothLinks) {
    DesktopRun run("e2e");
    if (!run.Skipped().empty()) GTEST_SKIP() << run.Skipped();
    const std::string failed = run.Start(
        "[MainFrm]\nSave=1\nPos=0, 900, 0, 500\nCond=256\nAutoStart=1\n"
        "[MainView]\nSplitW=440\n");
    if (failed.rfind("Xvfb", 0) == 0) GTEST_SKIP() << failed;
    ASSERT_TRUE(failed.empty()) << failed;
    const fs::path& dir = run.dir;
    const fs::path& snap = run.snap;

    auto equipment =
        run.Simulator({"+i", "secs-sim.ini", "+s", "EQUIPMENT", "--rules", "equipment.rules"},
                      "sim-equipment.out");
    auto host = run.Simulator({"+i", "secs-sim.ini", "+s", "HOST", "--rules", "host.rules",
                               "--send", "S1F1 W", "--every", "1000"},
                              "sim-host.out");
    ASSERT_TRUE(equipment->Started() && host->Started());

    // The host's S1F1 arrives on the right pane and leaves on the left; its
    // S1F2 comes back the other way. The status bar shows both links up.
    auto relayed = [&] {
        const std::string left = Slurp(snap / "left.txt");
        const std::string right = Slurp(snap / "right.txt");
        const std::string status = Slurp(snap / "status.txt");
        return left.find("SEND    : LEN:") != std::string::npos &&
               left.find("RECEIVE : LEN:") != std::string::npos &&
               right.find("RECEIVE : LEN:") != std::string::npos &&
               right.find("SEND    : LEN:") != std::string::npos &&
               status.find(":Ready") != std::string::npos &&
               status.find(":Selected") != std::string::npos;
    };
    const bool ok = Eventually(relayed, std::chrono::seconds(60));
    // Another picture after the last check, then keep it next to the test.
    (void)NextPicture(snap);
    std::error_code ec;
    fs::copy_file(snap / "window.png", QX_SCREENSHOT, fs::copy_options::overwrite_existing, ec);
    EXPECT_TRUE(ok) << "status:\n"
                    << Slurp(snap / "status.txt") << "\nleft:\n"
                    << Slurp(snap / "left.txt") << "\nright:\n"
                    << Slurp(snap / "right.txt") << "\nequipment:\n"
                    << Slurp(dir / "log" / "sim-equipment.out") << "\nhost:\n"
                    << Slurp(dir / "log" / "sim-host.out");
    EXPECT_FALSE(ec) << "no window picture: " << ec.message();

    host.reset();
    equipment.reset();
    run.End(ok);
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A burst of event reports from the equipment with the list format on: each
// pane shows every message once, its listing right under its head line, the
// primary and its reply in the order the link saw them, and times that never
// go back.
TEST(DesktopEndToEnd, BurstWithListFormatKeepsEachPanesOrder) {
    DesktopRun run("burst");
    if (!run.Skipped().empty()) GTEST_SKIP() << run.Skipped();
    const std::string failed = run.Start(
        "[MainFrm]\nSave=1\nPos=0, 1000, 0, 700\nCond=256\nAutoStart=1\n"
        "[MainView]\nSplitW=490\n");
    if (failed.rfind("Xvfb", 0) == 0) GTEST_SKIP() << failed;
    ASSERT_TRUE(failed.empty()) << failed;
    Spill(run.dir / "report.txt",
          "<L[3]\n  <U4 1>\n  <U4 4001>\n  <L[1]\n    <L[2]\n      <U4 10>\n"
          "      <L[1]\n        <A \"LOT-0001\">\n      >\n    >\n  >\n>\n");
    constexpr int kMessages = 300;
    auto host = run.Simulator({"+i", "secs-sim.ini", "+s", "HOST", "--rules", "host.rules"},
                              "sim-host.out");
    // The burst starts once the host is selected, so that every report is relayed.
    ASSERT_TRUE(Eventually(
        [&] { return Slurp(run.snap / "status.txt").find(":Selected") != std::string::npos; },
        std::chrono::seconds(30)));
    auto equipment = run.Simulator(
        {"+i", "secs-sim.ini", "+s", "EQUIPMENT", "--rules", "equipment.rules", "--send", "S6F11 W",
         "--body", "report.txt", "--every", "2", "--count", std::to_string(kMessages)},
        "sim-equipment.out");
    ASSERT_TRUE(equipment->Started() && host->Started());

    // Done when the left pane shows the last reply leaving for the equipment.
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    };
    const bool done = Eventually(
        [&] {
            return count(Slurp(run.snap / "left.txt"), "SEND    : LEN:") >= kMessages &&
                   count(Slurp(run.snap / "right.txt"), "RECEIVE : LEN:") >= kMessages;
        },
        std::chrono::seconds(120));
    (void)NextPicture(run.snap);
    std::error_code ec;
    fs::copy_file(run.snap / "window.png", QX_BURST_SCREENSHOT,
                  fs::copy_options::overwrite_existing, ec);
    ASSERT_TRUE(done) << "left:\n"
                      << Slurp(run.snap / "left.txt") << "\nequipment:\n"
                      << Slurp(run.dir / "log" / "sim-equipment.out");

    struct PaneOrder {
        const char* file;
        const char* primary;  // how this pane's link saw the S6F11
        const char* reply;    // and its S6F12
    };
    for (const PaneOrder& p : {PaneOrder{"left.txt", "RECEIVE : ", "SEND    : "},
                               PaneOrder{"right.txt", "SEND    : ", "RECEIVE : "}}) {
        SCOPED_TRACE(p.file);
        const auto lines = SplitLines(Slurp(run.snap / p.file));
        std::set<std::string> primaries;
        std::set<std::string> replies;
        std::string previous;
        bool inMessage = false;
        int listing = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            ASSERT_EQ(line.find("lines not shown"), std::string::npos) << line;
            if (line.rfind("  ", 0) == 0) {
                // A listing line belongs to the message head line above it.
                EXPECT_TRUE(inMessage) << "line " << i << ": " << line;
                ++listing;
                continue;
            }
            inMessage = false;
            if (line.size() < 24 || line[8] != '.') continue;
            const std::string time = line.substr(2, 10);
            EXPECT_GE(time, previous) << "line " << i << ": " << line;
            previous = time;
            const auto at = line.find("XID:");
            if (at == std::string::npos) continue;
            const std::string xid = line.substr(at, 15);
            inMessage = true;
            if (line.find(" S6F11 ") != std::string::npos && line.find(p.primary) == 2 + 10 + 2) {
                EXPECT_TRUE(primaries.insert(xid).second) << "shown twice: " << line;
            }
            if (line.find(" S6F12 ") != std::string::npos && line.find(p.reply) == 2 + 10 + 2) {
                EXPECT_EQ(primaries.count(xid), 1u) << "reply before its primary: " << line;
                EXPECT_TRUE(replies.insert(xid).second) << "shown twice: " << line;
            }
        }
        EXPECT_EQ(primaries.size(), static_cast<std::size_t>(kMessages));
        EXPECT_EQ(replies.size(), static_cast<std::size_t>(kMessages));
        EXPECT_GE(listing, kMessages * 8);
    }
    EXPECT_FALSE(ec) << "no window picture: " << ec.message();
    host.reset();
    equipment.reset();
    run.End(!HasFailure());
}

}  // namespace
