// bench_cli_resources: brevonix-cli as a child process with a copy of the
// shipped settings, between an HSMS host and a SECS-I-over-TCP equipment of
// this process. Prints one figure a line ("name value unit"), or JSON with
// --json: resident memory idle and under a sustained load of 64 kB messages
// (start, maximum, end), CPU use while idle, threads, descriptors, stop time.
//   bench_cli_resources [--idle-seconds N] [--load-seconds N | --minutes N]
//                       [--cli PATH] [--set KEY=VALUE]... [--keep] [--json]
// --set replaces a [SECSCOMMON] key of the copied settings (e.g. TRCTLEVEL=10);
// --keep leaves the scratch folder (settings, traces, cli.out) and names it.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/converter/bench_setup.h"

namespace {

using qx::bench::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Defaults are 10 s idle and 10 s load, and the converter path comes from the build-time
// QX_CLI_PATH.
struct Options {
    int idleSeconds = 10;
    int loadSeconds = 10;
    std::string cli = QX_CLI_PATH;
    std::vector<std::string> overrides;
    bool keep = false;
    bool json = false;
};

struct Figure {
    std::string name;
    double value;
    std::string unit;
};

// The child converter; stopped with SIGTERM (then SIGKILL) when still running.
class Child {
  public:
    // The parent keeps the pid, which is negative when fork fails, and main reports that as a
    // start failure. The child sends stdout and stderr to cli.out, changes into the scratch
    // directory so that relative paths in the settings resolve there, and runs the program with
    // "+i" and the INI. _exit(127) on failure skips the destructors and exit handlers copied from
    // the parent.
    Child(const std::string& program, const std::string& ini, const std::string& dir) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int out = ::open((dir + "/cli.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        ::execl(program.c_str(), program.c_str(), "+i", ini.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ~Child() {
        // pid_ is -1 after Wait has reaped the child or when fork failed. Otherwise the child gets
        // SIGTERM, 30 s to exit, then SIGKILL and a blocking reap.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (Wait(milliseconds(30000)) == kRunning) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Lies outside both exit codes (0 to 255) and negated signal numbers, so it cannot be confused
    // with a real end.
    static constexpr int kRunning = -1000;
    [[nodiscard]] pid_t pid() const noexcept { return pid_; }
    // Waits for the child's end: its exit code, -signal, or kRunning.
    int Wait(milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            int status = 0;
            // Polls without blocking every 5 ms. r of 0 means still running, and an error is also
            // reported as kRunning; a child killed by SIGTERM gives -15.
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // Clearing pid_ keeps the destructor from signalling a pid that has already been
                // reaped.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            if (r < 0 || Clock::now() > deadline) return kRunning;
            std::this_thread::sleep_for(milliseconds(5));
        }
    }

  private:
    pid_t pid_ = -1;
};

// Gives an empty string once the process is gone, so the parsers below return their failure
// values.
std::string ProcFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A "Key:   value kB" line of /proc/<pid>/status.
double StatusValue(pid_t pid, std::string_view key) {
    std::istringstream in(ProcFile(pid, "status"));
    for (std::string line; std::getline(in, line);) {
        // The key must be followed directly by ':', so "VmRSS" does not match a longer key;
        // "VmRSS:   12345 kB" gives 12345. -1 when the key is absent.
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return std::atof(line.c_str() + key.size() + 1);
    }
    return -1;
}

// utime + stime of the process in seconds.
double CpuSeconds(pid_t pid) {
    const std::string stat = ProcFile(pid, "stat");
    // Searches for the last ')' because the command name inside the parentheses may itself contain
    // spaces or ')'; skipping ") " makes the first field read the state, field 3.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(stat.substr(paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3, utime field 14, stime field 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // Clock ticks are converted to seconds with the system tick rate.
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Run time of all the process's threads in seconds, from the scheduler's
// nanosecond counters (finer than the 10 ms ticks of utime + stime).
double ScheduledSeconds(pid_t pid) {
    // The first number in each thread's schedstat is its time on the CPU in nanoseconds. Threads
    // that end between two readings drop out of the sum, and a directory error ends the loop
    // quietly.
    std::error_code ec;
    double ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path() / "schedstat");
        double runNs = 0;
        if (in >> runNs) ns += runNs;
    }
    return ns / 1e9;
}

// Counts the entries of /proc/<pid>/fd; an unreadable directory gives 0.
int OpenDescriptors(pid_t pid) {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// An unknown flag, or a flag without its value, returns false and prints the usage. --set needs an
// '=' in its value. --minutes and --load-seconds overwrite each other, so the last one wins, and
// non-numeric counts become 0 and fail the final check.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--json") {
            o.json = true;
        } else if (arg == "--keep") {
            o.keep = true;
        } else if (arg == "--set" && more && std::strchr(argv[i + 1], '=') != nullptr) {
            o.overrides.emplace_back(argv[++i]);
        } else if (arg == "--idle-seconds" && more) {
            o.idleSeconds = std::atoi(argv[++i]);
        } else if (arg == "--load-seconds" && more) {
            o.loadSeconds = std::atoi(argv[++i]);
        } else if (arg == "--minutes" && more) {
            o.loadSeconds = 60 * std::atoi(argv[++i]);
        } else if (arg == "--cli" && more) {
            o.cli = argv[++i];
        } else {
            return false;
        }
    }
    return o.idleSeconds > 0 && o.loadSeconds > 0;
}

void Print(const std::vector<Figure>& figures, bool json) {
    if (!json) {
        for (const auto& f : figures)
            std::printf("%s %.6g %s\n", f.name.c_str(), f.value, f.unit.c_str());
        return;
    }
    std::printf("{\"figures\": [");
    for (std::size_t i = 0; i < figures.size(); ++i) {
        // Puts a comma before every element but the first; names are printed unescaped.
        std::printf("%s\n  {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\"}", i ? "," : "",
                    figures[i].name.c_str(), figures[i].value, figures[i].unit.c_str());
    }
    std::printf("\n]}\n");
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "Usage: %s [--idle-seconds N] [--load-seconds N | --minutes N] [--cli PATH]\n"
                     "          [--set KEY=VALUE]... [--keep] [--json]\n",
                     argv[0]);
        return 2;
    }
    // Traces stay as shipped; only the --set overrides change the copied settings.
    qx::bench::ShippedSettings settings(false, o.overrides);
    // The folder is named before the ok check, so a failed setup can still be inspected.
    if (o.keep) {
        settings.Keep();
        std::fprintf(stderr, "bench_cli_resources: kept in %s\n", settings.dir().c_str());
    }
    if (!settings.ok()) {
        std::fprintf(stderr, "bench_cli_resources: cannot write the settings\n");
        return 1;
    }
    std::vector<Figure> figures;
    std::string failure;
    int exitCode = 0;
    double stopMs = -1;
    {
        // Declared before the child: the child stops first, with its peers
        // still connected.
        qx::bench::ConverterPeers peers;
        Child child(o.cli, settings.ConverterIni(), settings.dir());
        const pid_t pid = child.pid();
        if (pid <= 0) {
            failure = "cannot start " + o.cli;
        } else if (failure = peers.Open(settings); failure.empty()) {
            std::this_thread::sleep_for(seconds(1));
            figures.push_back({"idle_rss", StatusValue(pid, "VmRSS"), "kB"});
            figures.push_back({"idle_threads", StatusValue(pid, "Threads"), "threads"});
            figures.push_back({"idle_fds", static_cast<double>(OpenDescriptors(pid)), "fds"});
            // Both CPU measures use the same window, divided by the measured wall time rather than
            // idleSeconds; 0.05 s of CPU over 10 s gives 0.5 %.
            const double cpu0 = CpuSeconds(pid);
            const double sched0 = ScheduledSeconds(pid);
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(seconds(o.idleSeconds));
            const double cpu = CpuSeconds(pid) - cpu0;
            const double sched = ScheduledSeconds(pid) - sched0;
            const double wall = qx::bench::Micros(Clock::now() - t0) / 1e6;
            figures.push_back({"idle_cpu", 100.0 * cpu / wall, "%"});
            figures.push_back({"idle_cpu_scheduled", 100.0 * sched / wall, "%"});
            figures.push_back({"idle_rss_after_idle", StatusValue(pid, "VmRSS"), "kB"});

            const std::vector<std::uint8_t> body = qx::bench::BinaryBody(65536);
            // RSS is sampled at most every 500 ms rather than on every round trip.
            double rssStart = StatusValue(pid, "VmRSS");
            double rssMax = rssStart;
            long roundTrips = 0;
            const auto loadStart = Clock::now();
            auto nextSample = loadStart + milliseconds(500);
            auto nextReport = loadStart + seconds(60);
            const double cpuLoad0 = CpuSeconds(pid);
            // Ends after loadSeconds or at the first failed round trip; the failure is kept, and
            // the figures gathered so far are still printed.
            while (Clock::now() - loadStart < seconds(o.loadSeconds)) {
                if (peers.RoundTrip(qx::bench::kS1F3W, body) < 0) {
                    failure = "no S1F4 under load after " + std::to_string(roundTrips);
                    break;
                }
                ++roundTrips;
                if (Clock::now() >= nextSample) {
                    rssMax = std::max(rssMax, StatusValue(pid, "VmRSS"));
                    // Advancing by a fixed step means that after a slow round trip the next checks
                    // fire on consecutive round trips until the schedule has caught up.
                    nextSample += milliseconds(500);
                }
                if (Clock::now() >= nextReport) {
                    std::fprintf(stderr, "load: %ld round trips, rss %.0f kB, max %.0f kB\n",
                                 roundTrips, StatusValue(pid, "VmRSS"), rssMax);
                    nextReport += seconds(60);
                }
            }
            const double loadSeconds = qx::bench::Micros(Clock::now() - loadStart) / 1e6;
            const double rssEnd = StatusValue(pid, "VmRSS");
            // Each round trip relays a 64 kB body both ways, so 1000 messages in 10 s give 6.55
            // MB/s.
            const double msgs = 2.0 * static_cast<double>(roundTrips);
            figures.push_back({"load_seconds", loadSeconds, "s"});
            figures.push_back({"load_rss_start", rssStart, "kB"});
            // The final reading is included in the maximum.
            figures.push_back({"load_rss_max", std::max(rssMax, rssEnd), "kB"});
            figures.push_back({"load_rss_end", rssEnd, "kB"});
            figures.push_back({"load_msgs", msgs, "msgs"});
            figures.push_back({"load_msgs_per_s", msgs / loadSeconds, "msgs/s"});
            figures.push_back({"load_MB_per_s", msgs * 65536 / loadSeconds / 1e6, "MB/s"});
            figures.push_back(
                {"load_cpu", 100.0 * (CpuSeconds(pid) - cpuLoad0) / loadSeconds, "%"});
            figures.push_back({"load_threads_end", StatusValue(pid, "Threads"), "threads"});
            figures.push_back({"load_fds_end", static_cast<double>(OpenDescriptors(pid)), "fds"});

            // Measures the time from SIGTERM to the reap. If the child has not exited within 30 s,
            // Wait returns kRunning and the destructor kills it when the block ends.
            const auto stopStart = Clock::now();
            ::kill(pid, SIGTERM);
            exitCode = child.Wait(milliseconds(30000));
            stopMs = qx::bench::Micros(Clock::now() - stopStart) / 1e3;
            figures.push_back({"stop_time", stopMs, "ms"});
            figures.push_back({"exit_code", static_cast<double>(exitCode), "code"});
        }
    }
    Print(figures, o.json);
    if (!failure.empty()) {
        std::fprintf(stderr, "bench_cli_resources: %s\n", failure.c_str());
        return 1;
    }
    // A failure has already returned 1; otherwise the child must have exited with 0 after SIGTERM,
    // and kRunning or a signal gives 1.
    return exitCode == 0 ? 0 : 1;
}
