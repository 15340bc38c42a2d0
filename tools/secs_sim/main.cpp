// secs-sim: a host or equipment simulator on the project's own library.
//   secs-sim +i secs-sim.ini +s EQUIPMENT --rules equipment.rules
//   secs-sim +i secs-sim.ini +s HOST --send "S1F1 W" --every 1000 --count 5
// Runs until SIGINT/SIGTERM, or after --count sends and --linger ms.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "tools/secs_sim/core/sim_peer.h"

namespace {

struct Options {
    std::string ini = "secs-sim.ini";
    std::string section;
    std::string rules;
    int send = -1;  // stream/function with W-bit, -1 none
    std::string bodyFile;
    int every = 1000;
    int count = 0;  // 0: send until stopped
    int linger = 2000;
    bool quiet = false;
};

void Usage(const char* program) {
    std::printf(
        "Usage: %s +i ini_file +s section [options]\n"
        "  --rules FILE       answer primaries from the rules in FILE\n"
        "  --send \"S1F1 W\"    send this primary repeatedly once the link is ready\n"
        "  --body FILE        item lines of the sent primary's body\n"
        "  --every MS         time between sends (1000)\n"
        "  --count N          stop after N sends (0: until stopped)\n"
        "  --linger MS        time to wait for replies after the last send (2000)\n"
        "  --quiet            do not list message bodies\n"
        "  --version          show the version and end\n",
        program);
}

// "--quiet" is the only flag without a value; every other argument, unknown ones included, first
// needs a following word, so an unknown last argument is reported as needing a value. Numbers go
// through atoi, so a non-numeric --every becomes 0 and fails the final check, while --count 0
// means unlimited.
bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto value = [&]() -> std::string { return argv[++i]; };
        if (arg == "-h" || arg == "--help") return false;
        if (arg == "--quiet") {
            o.quiet = true;
        } else if (!hasValue) {
            std::fprintf(stderr, "secs-sim: %s needs a value\n", argv[i]);
            return false;
        } else if (arg == "+i") {
            o.ini = value();
        } else if (arg == "+s") {
            o.section = value();
        } else if (arg == "--rules") {
            o.rules = value();
        } else if (arg == "--send") {
            o.send = qx::sim::ParseMessageName(value());
            // A bad message name fails without its own message; main then prints the usage.
            if (o.send < 0) return false;
        } else if (arg == "--body") {
            o.bodyFile = value();
        } else if (arg == "--every") {
            o.every = std::atoi(value().c_str());
        } else if (arg == "--count") {
            o.count = std::atoi(value().c_str());
        } else if (arg == "--linger") {
            o.linger = std::atoi(value().c_str());
        } else {
            std::fprintf(stderr, "secs-sim: unknown argument %s\n", argv[i]);
            return false;
        }
    }
    // A section is required, the send interval must be positive and the count and linger must not
    // be negative.
    return !o.section.empty() && o.every > 0 && o.count >= 0 && o.linger >= 0;
}

// Serialises output, because SimPeer calls PrintLine from its receive handling as well as from
// main.
std::mutex g_out;
void PrintLine(const std::string& line) {
    std::lock_guard lock(g_out);
    std::printf("%s\n", line.c_str());
    // Flushing after each line keeps output timely when stdout is a pipe or a file.
    std::fflush(stdout);
}

// Waits up to ms for SIGINT or SIGTERM; true when one came.
bool WaitForSignal(const sigset_t& set, int ms) {
    // Splits milliseconds into seconds and nanoseconds: 1250 gives {1, 250000000}. A timeout or an
    // interrupted wait returns -1, which counts as no signal.
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    return sigtimedwait(&set, nullptr, &t) > 0;
}

// A steady clock keeps send pacing unaffected by wall-clock changes.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    // --version is checked before Parse so that it works without +s.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--version") {
            std::printf("secs-sim %s\n", QX_PROJECT_VERSION);
            return 0;
        }
    }
    Options o;
    if (!Parse(argc, argv, o)) {
        Usage(argv[0]);
        return 2;
    }
    qx::sim::SimConfig config{o.ini, o.section, {}, !o.quiet};
    std::string error;
    if (!o.rules.empty()) {
        auto rules = qx::sim::LoadRules(o.rules, error);
        if (!rules) {
            std::fprintf(stderr, "secs-sim: %s\n", error.c_str());
            return 2;
        }
        config.rules = std::move(*rules);
    }
    std::vector<std::uint8_t> body;
    if (!o.bodyFile.empty()) {
        // Body-file lines lose their line endings and leading blanks, and blank and "#" lines are
        // dropped. If the file cannot be opened, the empty text is still built, and the error then
        // reports "cannot open".
        std::FILE* f = std::fopen(o.bodyFile.c_str(), "r");
        std::vector<std::string> text;
        char buf[1024];
        while (f != nullptr && std::fgets(buf, sizeof buf, f) != nullptr) {
            std::string l(buf);
            while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
            const auto start = l.find_first_not_of(" \t");
            if (start != std::string::npos && l[start] != '#') text.push_back(l.substr(start));
        }
        if (f != nullptr) std::fclose(f);
        auto built = qx::sim::BodyFromText(text, error);
        if (f == nullptr || !built) {
            std::fprintf(stderr, "secs-sim: %s: %s\n", o.bodyFile.c_str(),
                         f == nullptr ? "cannot open" : error.c_str());
            return 2;
        }
        body = std::move(*built);
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking the stop signals before SimPeer starts any thread means threads created later
    // inherit the mask, so SIGINT and SIGTERM stay pending for sigtimedwait in this thread.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qx::sim::SimPeer peer(std::move(config), PrintLine);
    if (const int rc = peer.Open(); rc < 0) {
        std::fprintf(stderr, "secs-sim: cannot open [%s] of %s (%d)\n", o.section.c_str(),
                     o.ini.c_str(), rc);
        return 1;
    }
    PrintLine("secs-sim: [" + o.section + "] open");

    int sent = 0;
    std::int64_t next = NowMs();
    std::int64_t end = -1;
    int lastState = -1;
    for (;;) {
        const int state = peer.LinkState();
        if (state != lastState) {
            PrintLine("secs-sim: link state " + std::to_string(state));
            lastState = state;
        }
        const std::int64_t now = NowMs();
        if (end >= 0 && now >= end) break;
        // Sends only while LinkState returns 3 and before the linger phase. next is counted from
        // now, so with --every 1000 and --count 3 the sends fall about 1000 ms apart and end is
        // set at the third send.
        if (o.send >= 0 && end < 0 && state == 3 && now >= next) {
            peer.Send(o.send, body);
            next = now + o.every;
            // After the last counted send the loop stops sending and runs until end, printing any
            // replies that arrive in the meantime.
            if (o.count > 0 && ++sent >= o.count) end = now + o.linger;
        }
        int wait = 200;
        // Sending: wake for the next send, so that --every below 200 ms holds.
        if (o.send >= 0 && end < 0 && state == 3)
            wait = static_cast<int>(std::clamp<std::int64_t>(next - NowMs(), 0, wait));
        // Clips the wait so the loop wakes at end; the wait passed to WaitForSignal is never below
        // 1 ms.
        if (end >= 0) wait = static_cast<int>(std::min<std::int64_t>(wait, end - now));
        if (WaitForSignal(stopSignals, wait > 0 ? wait : 1)) break;
    }
    // Both a signal and the end of the linger time lead here, and the exit code is 0 in both
    // cases.
    peer.Close();
    PrintLine("secs-sim: [" + o.section + "] closed");
    return 0;
}
