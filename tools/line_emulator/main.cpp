// line-emulator: joins two byte streams as if by a serial cable of a given speed,
// optionally with seeded line noise. Runs until interrupted or an end closes.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/line_emulator/core/endpoint.h"
#include "tools/line_emulator/core/line_emulator.h"
#include "util/base/fd_handle.h"

namespace {

constexpr const char* kUsage =
    "usage: line-emulator [--baud N] [--frame BITS] [--drop P] [--corrupt P] [--seed N]\n"
    "                     [--burst-drop P] [--burst-corrupt P] A B\n"
    "  A, B: pty | listen:[HOST:]PORT | connect:HOST:PORT\n"
    "  --baud N      line speed in bits per second (default 9600)\n"
    "  --frame BITS  bits per character on the wire (default 10, as for 8N1)\n"
    "  --drop P      probability that a character is lost (0..1)\n"
    "  --corrupt P   probability that a character gets one bit flipped (0..1)\n"
    "  --seed N      seed of the fault pattern (default 1)\n"
    "  --burst-drop P, --burst-corrupt P\n"
    "                the noise of a burst: SIGUSR1 starts one, SIGUSR2 ends it\n";

template <typename T>
bool ParseNumber(std::string_view text, T& out) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseProbability(std::string_view text, double& out) {
    // from_chars for double is available in this standard library.
    return ParseNumber(text, out) && out >= 0.0 && out <= 1.0;
}

struct Args {
    qx::LineOptions options;
    std::vector<std::string> endpoints;
};

std::optional<Args> ParseArgs(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool has_value = i + 1 < argc;
        const std::string_view value = has_value ? argv[i + 1] : "";
        bool ok = true;
        if (arg == "--baud") {
            ok = has_value && ParseNumber(value, args.options.baud) && args.options.baud > 0;
            ++i;
        } else if (arg == "--frame") {
            ok = has_value && ParseNumber(value, args.options.frame_bits) &&
                 args.options.frame_bits > 0;
            ++i;
        } else if (arg == "--drop") {
            ok = has_value && ParseProbability(value, args.options.faults.drop);
            ++i;
        } else if (arg == "--corrupt") {
            ok = has_value && ParseProbability(value, args.options.faults.corrupt);
            ++i;
        } else if (arg == "--burst-drop") {
            ok = has_value && ParseProbability(value, args.options.burst.drop);
            ++i;
        } else if (arg == "--burst-corrupt") {
            ok = has_value && ParseProbability(value, args.options.burst.corrupt);
            ++i;
        } else if (arg == "--seed") {
            ok = has_value && ParseNumber(value, args.options.faults.seed);
            ++i;
        } else if (arg.starts_with("--")) {
            ok = false;
        } else {
            args.endpoints.emplace_back(arg);
        }
        if (!ok) return std::nullopt;
    }
    if (args.endpoints.size() != 2) return std::nullopt;
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = ParseArgs(argc, argv);
    if (!args) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Signals arrive through a descriptor so that shutdown is one poll() away.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    qx::FdHandle signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));

    std::vector<qx::Endpoint> ends;
    const char* names[] = {"A", "B"};
    for (std::size_t i = 0; i < 2; ++i) {
        auto end = qx::Endpoint::Parse(args->endpoints[i]);
        if (!end) {
            std::fprintf(stderr, "line-emulator: bad endpoint %s\n%s", args->endpoints[i].c_str(),
                         kUsage);
            return 2;
        }
        if (const auto error = end->Prepare(); !error.empty()) {
            std::fprintf(stderr, "line-emulator: %s: %s\n", names[i], error.c_str());
            return 1;
        }
        std::printf("%s: %s\n", names[i], end->Description().c_str());
        ends.push_back(std::move(*end));
    }
    std::fflush(stdout);
    for (std::size_t i = 0; i < 2; ++i) {
        if (const auto error = ends[i].Connect(); !error.empty()) {
            std::fprintf(stderr, "line-emulator: %s: %s\n", names[i], error.c_str());
            return 1;
        }
    }
    std::printf("running at %d baud, %d bits per character\n", args->options.baud,
                args->options.frame_bits);
    std::fflush(stdout);

    qx::LineEmulator line(ends[0].fd(), ends[1].fd(), args->options);
    pollfd fds[] = {{signal_fd.get(), POLLIN, 0}, {line.done_fd(), POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        signalfd_siginfo info{};
        if (::read(signal_fd.get(), &info, sizeof info) != sizeof info) continue;
        if (info.ssi_signo == SIGUSR1 || info.ssi_signo == SIGUSR2) {
            line.SetBurst(info.ssi_signo == SIGUSR1);
            std::printf("noise burst %s\n", info.ssi_signo == SIGUSR1 ? "on" : "off");
            std::fflush(stdout);
            continue;
        }
        break;
    }
    const auto ab = line.AToB();
    const auto ba = line.BToA();
    std::printf("A->B %llu forwarded, %llu dropped, %llu corrupted\n",
                static_cast<unsigned long long>(ab.forwarded),
                static_cast<unsigned long long>(ab.dropped),
                static_cast<unsigned long long>(ab.corrupted));
    std::printf("B->A %llu forwarded, %llu dropped, %llu corrupted\n",
                static_cast<unsigned long long>(ba.forwarded),
                static_cast<unsigned long long>(ba.dropped),
                static_cast<unsigned long long>(ba.corrupted));
    return 0;
}
