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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/net_port/free_port.h"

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
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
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

// Polls every 100 ms until pred holds or the deadline passes.
template <class P>
bool Eventually(P pred, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pred();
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

TEST(DesktopEndToEnd, RelaysBetweenSimulatorsAndShowsBothLinks) {
    const fs::path xvfb = "/usr/bin/Xvfb";
    if (!fs::exists(xvfb)) GTEST_SKIP() << "Xvfb is not installed";
    if (!fs::exists(QX_DESKTOP_PROGRAM) || !fs::exists(QX_SIMULATOR)) {
        GTEST_SKIP() << "the desktop program or the simulator is not built";
    }
    const int display = FreeDisplay();
    if (display < 0) GTEST_SKIP() << "no free X display number";

    const fs::path dir = fs::temp_directory_path() / ("brevonix-e2e-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "log" / "sim");
    for (const char* f :
         {"Brevonix.ini", "secs-sim.ini", "gem.sml", "equipment.rules", "host.rules"}) {
        fs::copy_file(fs::path(QX_EXAMPLES_DIR) / f, dir / f);
    }
    // Free loopback ports instead of the shipped 5000/5001, so that a running
    // demo or a parallel run is not disturbed.
    const int hsmsPort = qx::test::FreeTcpPort();
    int secsPort = qx::test::FreeTcpPort();
    for (int i = 0; i < 5 && secsPort == hsmsPort; ++i) secsPort = qx::test::FreeTcpPort();
    ASSERT_TRUE(hsmsPort > 0 && secsPort > 0 && hsmsPort != secsPort);
    for (const char* f : {"Brevonix.ini", "secs-sim.ini"}) {
        std::string text = Slurp(dir / f);
        text = MovePort(text, "5000", hsmsPort);
        text = MovePort(text, "5001", secsPort);
        Spill(dir / f, text);
    }
    Spill(dir / "BrevonixWin.ini",
          "[MainFrm]\nSave=1\nPos=0, 900, 0, 500\nCond=256\nAutoStart=1\n"
          "[MainView]\nSplitW=440\n");

    const std::string disp = ":" + std::to_string(display);
    Child x({xvfb.string(), disp, "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, dir,
            dir / "xvfb.out");
    ASSERT_TRUE(x.Started());
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(display);
    if (!Eventually([&] { return fs::exists(socket) || !x.Alive(); }, std::chrono::seconds(20)) ||
        !x.Alive()) {
        GTEST_SKIP() << "Xvfb did not start: " << Slurp(dir / "xvfb.out");
    }

    const fs::path snap = dir / "snap";
    Child app({QX_DESKTOP_PROGRAM, "+i", (dir / "Brevonix.ini").string()},
              {"DISPLAY=" + disp, "QT_QPA_PLATFORM=xcb", "BREVONIX_SNAPSHOT_DIR=" + snap.string(),
               "XDG_RUNTIME_DIR=" + dir.string()},
              dir, dir / "brevonix.out");
    ASSERT_TRUE(app.Started());
    ASSERT_TRUE(Eventually(
        [&] {
            return Slurp(snap / "left.txt").find("Converter Started") != std::string::npos ||
                   !app.Alive();
        },
        std::chrono::seconds(30)))
        << Slurp(dir / "brevonix.out");
    ASSERT_TRUE(app.Alive()) << Slurp(dir / "brevonix.out");

    Child equipment(
        {QX_SIMULATOR, "+i", "secs-sim.ini", "+s", "EQUIPMENT", "--rules", "equipment.rules"}, {},
        dir, dir / "log" / "sim-equipment.out");
    Child host({QX_SIMULATOR, "+i", "secs-sim.ini", "+s", "HOST", "--rules", "host.rules", "--send",
                "S1F1 W", "--every", "1000"},
               {}, dir, dir / "log" / "sim-host.out");
    ASSERT_TRUE(equipment.Started() && host.Started());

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
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::error_code ec;
    fs::copy_file(snap / "window.png", QX_SCREENSHOT, fs::copy_options::overwrite_existing, ec);
    EXPECT_TRUE(ok) << "status:\n"
                    << Slurp(snap / "status.txt") << "\nleft:\n"
                    << Slurp(snap / "left.txt") << "\nright:\n"
                    << Slurp(snap / "right.txt") << "\nequipment:\n"
                    << Slurp(dir / "log" / "sim-equipment.out") << "\nhost:\n"
                    << Slurp(dir / "log" / "sim-host.out");
    EXPECT_FALSE(ec) << "no window picture: " << ec.message();

    host.Stop();
    equipment.Stop();
    app.Stop();
    x.Stop();
    if (ok) fs::remove_all(dir);
}

}  // namespace
