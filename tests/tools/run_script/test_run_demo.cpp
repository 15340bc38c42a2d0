// scripts/run --demo with this build's programs in a scratch folder, the
// converter on ports the system chooses (--ports 0,0; the script gives the
// simulators the ports the converter's status line names and prints them):
// the host simulator's S1F1 must come back as S1F2 through the converter
// within seconds, and a stop signal must end the script, the converter and
// both simulators, leaving no process behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// The script in its own process group with its output on a pipe. Whatever
// is left of the group at the end is killed, and orphans come back to this
// process (a child subreaper) to be reaped.
class DemoRun {
  public:
    // ports: "HSMS,SECS"; 0 lets the system choose.
    explicit DemoRun(const std::string& work, const std::string& ports = "0,0") {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::execl("/bin/bash", "bash", QX_RUN_SCRIPT, "--demo", "--no-build", "--build-dir",
                    QX_BUILD_DIR, "--work-dir", work.c_str(), "--ports", ports.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);  // also here, so that the group exists before any signal
        group_ = pid_;
        ::close(out[1]);
        out_ = out[0];
    }
    ~DemoRun() {
        if (group_ > 0) ::kill(-group_, SIGKILL);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        ReapOrphans();
        if (out_ >= 0) ::close(out_);
    }
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] const std::string& output() const { return text_; }

    // The ports the script says the converter listens on, as "HSMS,SECS";
    // empty when it did not say so within `limit`.
    std::string ListenPorts(Clock::duration limit) {
        constexpr std::string_view kLine = "Demo: the converter listens on port ";
        std::string ports;
        WaitForLine(
            [&](std::string_view line) {
                if (!line.starts_with(kLine)) return false;
                int hsms = 0;
                int secs = 0;
                const std::string rest(line.substr(kLine.size()));
                if (std::sscanf(rest.c_str(), "%d (HSMS) and port %d (SECS-I)", &hsms, &secs) !=
                        2 ||
                    hsms <= 0 || secs <= 0) {
                    return false;
                }
                ports = std::to_string(hsms) + "," + std::to_string(secs);
                return true;
            },
            limit);
        return ports;
    }

    // Reads output until a line satisfies pred, or the deadline passes.
    template <class Pred>
    bool WaitForLine(Pred pred, Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        std::size_t lineStart = 0;
        for (;;) {
            for (std::size_t nl; (nl = text_.find('\n', lineStart)) != std::string::npos;
                 lineStart = nl + 1) {
                if (pred(std::string_view(text_).substr(lineStart, nl - lineStart))) return true;
            }
            if (!ReadSome(deadline)) return false;
        }
    }

    // Waits for the script's end: its exit status, or -1 when it still runs.
    int WaitExit(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ReadSome(Clock::now() + std::chrono::milliseconds(50));
        }
        return -1;
    }

    // Processes of the script's group still running after it ended (zombies
    // handed to this process are reaped first).
    bool GroupLeft(pid_t group) {
        ReapOrphans();
        return ::kill(-group, 0) == 0;
    }

  private:
    bool ReadSome(Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (out_ < 0 || left.count() <= 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) {
            ::close(out_);
            out_ = -1;
            return false;
        }
        text_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    static void ReapOrphans() {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    pid_t pid_ = -1;
    pid_t group_ = -1;
    int out_ = -1;
    std::string text_;
};

struct StopCase {
    const char* name;
    int signal;
    bool wholeGroup;  // Ctrl+C in a terminal signals the whole foreground group
};

TEST(RunDemo, RelaysWithinSecondsAndStopsCleanly) {
    const StopCase cases[] = {
        {"SIGTERM to the script", SIGTERM, false},
        {"Ctrl+C: SIGINT to the group", SIGINT, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char tmpl[] = "/tmp/run-demo-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        const std::string work = tmpl;
        {
            DemoRun run(work);
            ASSERT_GT(run.pid(), 0);
            const pid_t group = run.pid();
            // The host's S1F1 relayed to the equipment, its S1F2 sent back on the HSMS side.
            const bool relayed = run.WaitForLine(
                [](std::string_view line) {
                    return line.starts_with("HSMS| <") && line.find("SEND") != line.npos &&
                           line.find("S1F2") != line.npos;
                },
                seconds(15));
            EXPECT_TRUE(relayed) << run.output();
            ASSERT_EQ(::kill(c.wholeGroup ? -group : group, c.signal), 0);
            EXPECT_EQ(run.WaitExit(seconds(20)), 0) << run.output();
            EXPECT_FALSE(run.GroupLeft(group)) << "processes left behind\n" << run.output();
        }
        std::error_code ignored;
        std::filesystem::remove_all(work, ignored);
    }
}

// A second demo on ports the first one holds must stop with the reason, not
// start simulators that would talk to the first converter.
TEST(RunDemo, ASecondDemoOnTheSamePortsRefusesToStart) {
    char first[] = "/tmp/run-demo-XXXXXX";
    char second[] = "/tmp/run-demo-XXXXXX";
    ASSERT_NE(::mkdtemp(first), nullptr);
    ASSERT_NE(::mkdtemp(second), nullptr);
    {
        DemoRun running(first);
        ASSERT_GT(running.pid(), 0);
        const std::string ports = running.ListenPorts(seconds(15));
        ASSERT_FALSE(ports.empty()) << running.output();

        DemoRun again(second, ports);
        ASSERT_GT(again.pid(), 0);
        EXPECT_EQ(again.WaitExit(seconds(30)), 1) << again.output();
        EXPECT_NE(again.output().find("is in use by another program"), std::string::npos)
            << again.output();
        EXPECT_EQ(again.output().find("Demo: "), std::string::npos) << again.output();

        ASSERT_EQ(::kill(running.pid(), SIGTERM), 0);
        EXPECT_EQ(running.WaitExit(seconds(20)), 0) << running.output();
    }
    std::error_code ignored;
    std::filesystem::remove_all(first, ignored);
    std::filesystem::remove_all(second, ignored);
}

}  // namespace
