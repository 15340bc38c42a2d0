// bench_display_relay: what the trace display costs the relay. The converter
// runs as a child process between an HSMS host and a SECS-I-over-TCP
// equipment of this process, which exchange S1F3 W / S1F4 with a 1 kB body at
// 200 messages per second; each round trip passes the converter twice. Runs
// brevonix-cli without and with -l (list) and -x (hex), and the desktop
// program under Xvfb with the list and hex formats off and on (when Xvfb and
// the desktop program are there). Prints one figure a line ("name value
// unit"), or JSON with --json: the median and 99th percentile per hop.
//   bench_display_relay [--seconds N] [--rate N] [--json]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/converter/bench_setup.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qx::bench::Clock;
using std::chrono::milliseconds;

// A child process; SIGTERM (then SIGKILL) when it goes.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& dir, const std::string& output) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        const auto deadline = Clock::now() + milliseconds(30000);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

struct Figure {
    std::string name;
    double value;
    std::string unit;
};

struct Run {
    const char* name;
    bool desktop;
    const char* cliOption;  // brevonix-cli: nullptr, "-l" or "-x"
    int cond;               // desktop: the style file's condition word
    // The figures' names, spelt out so that the benchmark table can find them.
    const char* p50;
    const char* p99;
};

// Round trips at `rate` per second for `seconds`; the per-hop times (half a
// round trip) in microseconds, empty when the relay failed.
std::vector<double> PacedHops(qx::bench::ConverterPeers& peers, int rate, int seconds) {
    const std::vector<std::uint8_t> body = qx::bench::BinaryBody(1024);
    std::vector<double> hops;
    const auto period = std::chrono::microseconds(1000000 / rate);
    auto next = Clock::now();
    const int count = rate * seconds;
    for (int i = 0; i < count; ++i) {
        const double rtt = peers.RoundTrip(qx::bench::kS1F3W, body);
        if (rtt < 0) return {};
        hops.push_back(rtt / 2);
        next += period;
        std::this_thread::sleep_until(next);  // the load's pace, not a wait for a result
    }
    return hops;
}

int FreeDisplay() {
    for (int n = 150; n < 200; ++n) {
        if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 5;
    int rate = 200;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--json") {
            json = true;
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (a == "--rate" && i + 1 < argc) {
            rate = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "Usage: %s [--seconds N] [--rate N] [--json]\n", argv[0]);
            return 2;
        }
    }
    if (seconds <= 0 || rate <= 0 || rate > 1000) return 2;

    const std::string desktop = std::string(QX_BUILD_ROOT) + "/frontend/main/Brevonix";
    const bool withDesktop = fs::exists(desktop) && fs::exists("/usr/bin/Xvfb");
    std::unique_ptr<Child> xvfb;
    std::string display;
    qx::bench::ScratchDir xdir;
    if (withDesktop) {
        const int n = FreeDisplay();
        display = ":" + std::to_string(n);
        xvfb = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/Xvfb", display, "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"},
            std::vector<std::string>{}, xdir.path(), xdir.path() + "/xvfb.out");
        const auto deadline = Clock::now() + milliseconds(20000);
        while (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(50));
    }

    const Run runs[] = {
        {"cli_off", false, nullptr, 0, "cli_off_hop_p50", "cli_off_hop_p99"},
        {"cli_list", false, "-l", 0, "cli_list_hop_p50", "cli_list_hop_p99"},
        {"cli_hex", false, "-x", 0, "cli_hex_hop_p50", "cli_hex_hop_p99"},
        {"desktop_off", true, nullptr, 0, "desktop_off_hop_p50", "desktop_off_hop_p99"},
        {"desktop_list", true, nullptr, 0x100, "desktop_list_hop_p50", "desktop_list_hop_p99"},
        {"desktop_hex", true, nullptr, 0x200, "desktop_hex_hop_p50", "desktop_hex_hop_p99"},
    };
    std::vector<Figure> figures;
    int failed = 0;
    for (const Run& run : runs) {
        if (run.desktop && !withDesktop) continue;
        qx::bench::ShippedSettings settings;
        if (!settings.ok()) return 1;
        std::vector<double> hops;
        {
            qx::bench::ConverterPeers peers;
            std::vector<std::string> args;
            std::vector<std::string> env;
            if (run.desktop) {
                std::ofstream(fs::path(settings.dir()) / "BrevonixWin.ini")
                    << "[MainFrm]\nSave=1\nPos=0, 1200, 0, 760\nCond=" << run.cond
                    << "\nAutoStart=1\n[MainView]\nSplitW=600\n";
                args = {desktop, "+i", settings.ConverterIni()};
                env = {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb",
                       "XDG_RUNTIME_DIR=" + settings.dir()};
            } else {
                args = {QX_CLI_PATH, "+i", settings.ConverterIni()};
                if (run.cliOption != nullptr) args.emplace_back(run.cliOption);
            }
            Child child(args, env, settings.dir(), settings.dir() + "/converter.out");
            if (const std::string why = peers.Open(settings); !why.empty()) {
                std::fprintf(stderr, "%s: %s\n", run.name, why.c_str());
            } else {
                hops = PacedHops(peers, rate, seconds);
            }
        }
        if (hops.empty()) {
            ++failed;
            continue;
        }
        const auto p = qx::bench::Summarise(hops);
        figures.push_back({run.p50, p.p50, "us"});
        figures.push_back({run.p99, p.p99, "us"});
    }

    if (json) {
        std::printf("{\"figures\": [");
        for (std::size_t i = 0; i < figures.size(); ++i) {
            std::printf("%s\n  {\"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\"}", i ? "," : "",
                        figures[i].name.c_str(), figures[i].value, figures[i].unit.c_str());
        }
        std::printf("\n]}\n");
    } else {
        for (const auto& f : figures)
            std::printf("%s %.6g %s\n", f.name.c_str(), f.value, f.unit.c_str());
    }
    return failed == 0 ? 0 : 1;
}
