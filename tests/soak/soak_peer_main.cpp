// soak-peer: one host or equipment of scripts/soak, in its own process. Sends
// primaries at a steady rate, answers the ones it receives, and writes one line
// per event to its log, flushed at once so that a killed peer leaves a whole log:
//   S <ms> <xid> <sf> <size>            a primary is about to be sent
//   O <ms> <xid> <outcome> <age> <rsz>  it settled: reply, t3, s9, senderr, disc
//   V <ms> <text>                       a violation (corrupted, duplicated, vanished)
//   C <ms> <key>=<value> ...            the counts, when it ends
// <ms> is wall-clock milliseconds; xid in hex. Signals: SIGUSR1 sends a burst,
// SIGUSR2 stops sending, SIGTERM/SIGINT stops sending, waits for what is
// pending (T3 and a margin) and ends.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tests/soak/soak_body.h"
#include "tests/soak/soak_peer.h"

namespace {

using qx::soak::Outcome;

// The peer's configuration plus the size limits that the pickSize lambda in main turns into body
// sizes.
struct Args {
    qx::soak::PeerConfig peer;
    std::string log;
    int burst = 50;
    std::size_t small = 300;      // largest ordinary body
    std::size_t burstSize = 120;  // largest body of a burst primary
    double multiblock = 0.03;     // share of primaries of 1 kB up to max
    bool idle = false;            // send nothing until told (SIGUSR1 still bursts)
};

// Wall-clock time for the log, unlike the peer's own monotonic timestamps.
long long WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const char* OutcomeName(Outcome o) {
    switch (o) {
        case Outcome::kReplied:
            return "reply";
        case Outcome::kT3:
            return "t3";
        case Outcome::kS9:
            return "s9";
        case Outcome::kSendError:
            return "senderr";
        case Outcome::kDisconnected:
            return "disc";
        // Any value outside the named outcomes also ends up as "pending".
        case Outcome::kPending:
            break;
    }
    return "pending";
}

// "S1F1,S6F11" -> words with the W-bit set.
bool ParsePrimaries(std::string_view text, std::vector<int>& out) {
    // Appends without clearing out. Each item must be S<1..127>F<odd 1..255>: "S6F11" becomes
    // 0x8000|0x0600|0x0B = 0x860B. Empty text returns false.
    while (!text.empty()) {
        const auto comma = text.find(',');
        const std::string item(text.substr(0, comma));
        int s = 0;
        int f = 0;
        if (std::sscanf(item.c_str(), "S%dF%d", &s, &f) != 2 || s < 1 || s > 127 || f < 1 ||
            f > 255 || f % 2 == 0)
            return false;
        out.push_back(0x8000 | (s << 8) | f);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    }
    return !out.empty();
}

// --keep-selected and --idle stand alone, and every other flag takes the next argument. A missing
// value or an unknown flag fails. strtoul with base 0 also accepts 0x-prefixed hex.
bool Parse(int argc, char** argv, Args& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--keep-selected") {
            a.peer.keepSelected = true;
            continue;
        }
        if (arg == "--idle") {
            a.idle = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (arg == "--ini") {
            a.peer.ini = v;
        } else if (arg == "--section") {
            a.peer.section = v;
        } else if (arg == "--name") {
            a.peer.name = v;
        } else if (arg == "--srcid") {
            a.peer.srcid = static_cast<std::uint16_t>(std::strtoul(v.c_str(), nullptr, 0));
        } else if (arg == "--first-id") {
            a.peer.firstId = static_cast<std::uint16_t>(std::strtoul(v.c_str(), nullptr, 0));
        } else if (arg == "--rate") {
            a.peer.rate = std::atof(v.c_str());
        } else if (arg == "--window") {
            a.peer.window = std::strtoul(v.c_str(), nullptr, 0);
        } else if (arg == "--t3") {
            a.peer.t3Seconds = std::atoi(v.c_str());
        } else if (arg == "--seed") {
            a.peer.seed = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
        } else if (arg == "--max-size") {
            a.peer.maxSize = std::strtoul(v.c_str(), nullptr, 0);
        } else if (arg == "--reply-max") {
            a.peer.replyMaxSize = std::strtoul(v.c_str(), nullptr, 0);
        } else if (arg == "--small") {
            a.small = std::strtoul(v.c_str(), nullptr, 0);
        } else if (arg == "--burst-size") {
            a.burstSize = std::strtoul(v.c_str(), nullptr, 0);
        } else if (arg == "--multiblock") {
            a.multiblock = std::atof(v.c_str());
        } else if (arg == "--burst") {
            a.burst = std::atoi(v.c_str());
        } else if (arg == "--primaries") {
            if (!ParsePrimaries(v, a.peer.primaries)) return false;
        } else if (arg == "--log") {
            a.log = v;
        } else {
            return false;
        }
    }
    // ini, section and log are required; the size checks keep every body at 2 bytes or more.
    return !a.peer.ini.empty() && !a.peer.section.empty() && !a.log.empty() && a.peer.rate > 0 &&
           a.peer.maxSize >= 2 && a.small >= 2 && a.burstSize >= 2;
}

class Log {
  public:
    explicit Log(const std::string& path) : f_(std::fopen(path.c_str(), "a")) {}
    ~Log() {
        if (f_ != nullptr) std::fclose(f_);
    }
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    [[nodiscard]] bool ok() const { return f_ != nullptr; }

    template <typename... T>
    void Line(const char* format, T... values) {
        std::lock_guard lock(mu_);
        std::fprintf(f_, format, values...);
        std::fflush(f_);
    }

  private:
    std::mutex mu_;
    std::FILE* f_;
};

}  // namespace

int main(int argc, char** argv) {
    Args a;
    a.peer.name = "peer";
    // Unlike PeerConfig's defaults, the process runs strict with a window of 64.
    a.peer.strict = true;
    a.peer.window = 64;
    if (!Parse(argc, argv, a)) {
        std::fputs(
            "usage: soak-peer --ini FILE --section NAME --log FILE [--name N] [--srcid N]\n"
            "  [--first-id N] [--rate PER_S] [--window N] [--t3 S] [--seed N] [--max-size N]\n"
            "  [--reply-max N] [--small N] [--burst-size N] [--multiblock SHARE] [--burst N]\n"
            "  [--primaries S1F1,S6F11] [--keep-selected] [--idle]\n",
            stderr);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2}) sigaddset(&signals, s);
    // Blocked before Open starts any thread, so every thread inherits the mask. These signals then
    // reach only sigwaitinfo below.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    // Opened for append, so a restarted peer adds to the same log.
    Log log(a.log);
    if (!log.ok()) {
        std::fprintf(stderr, "soak-peer: cannot write %s\n", a.log.c_str());
        return 1;
    }
    // All size limits are clamped to maxSize: with maxSize 600, bigFrom is 600, not 1024.
    const std::size_t maxSize = a.peer.maxSize;
    const std::size_t replyMax = a.peer.replyMaxSize != 0 ? a.peer.replyMaxSize : maxSize;
    const std::size_t small = std::min(a.small, maxSize);
    const std::size_t burstSize = std::min(a.burstSize, maxSize);
    const std::size_t bigFrom = std::min<std::size_t>(1024, maxSize);
    const double multiblock = a.multiblock;
    // Captures by value: bursts draw 0..burstSize; otherwise a multiblock share draws
    // bigFrom..maxSize and the rest 0..small. With the defaults, about 3 in 100 primaries are
    // large.
    a.peer.pickSize = [=](std::mt19937& rng, bool burst) -> std::size_t {
        auto in = [&](std::size_t lo, std::size_t hi) {
            return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
        };
        if (burst) return in(0, burstSize);
        if (std::uniform_real_distribution<double>(0, 1)(rng) < multiblock)
            return in(bigFrom, maxSize);
        return in(0, small);
    };
    a.peer.onSent = [&log](std::uint32_t xid, int sf, std::size_t size) {
        log.Line("S %lld %08x %d %zu\n", WallMs(), xid, sf, size);
    };
    a.peer.onViolation = [&log](const std::string& text) {
        log.Line("V %lld %s\n", WallMs(), text.c_str());
    };
    // log is declared before peer, so it is destroyed after the peer's threads are joined.
    qx::soak::SoakPeer peer(a.peer);
    // Registered before Open, so the settle hook is in place before the first primary. The reply
    // size is recomputed from ReplyBody with the peer's own limit.
    peer.OnSettle([&log, replyMax](std::uint32_t xid, Outcome o, std::chrono::milliseconds age) {
        const std::size_t reply =
            o == Outcome::kReplied ? qx::soak::ReplyBody(xid, replyMax).size() : 0;
        log.Line("O %lld %08x %s %lld %zu\n", WallMs(), xid, OutcomeName(o),
                 static_cast<long long>(age.count()), reply);
    });
    if (const int rc = peer.Open(); rc < 0) {
        std::fprintf(stderr, "soak-peer: cannot open [%s] of %s (%d)\n", a.peer.section.c_str(),
                     a.peer.ini.c_str(), rc);
        return 1;
    }
    // An idle peer sends only on SIGUSR1 bursts.
    if (!a.idle) peer.StartSending();
    for (;;) {
        // A failed wait returns -1 and matches no branch, so the loop simply waits again.
        const int s = sigwaitinfo(&signals, nullptr);
        if (s == SIGUSR1) {
            peer.Burst(static_cast<std::size_t>(a.burst));
        } else if (s == SIGUSR2) {
            // Later SIGUSR1 bursts still go out, because a burst does not depend on steady
            // sending.
            peer.StopSending();
        } else if (s == SIGINT || s == SIGTERM) {
            break;
        }
    }
    peer.StopSending();
    (void)peer.Drain(std::chrono::milliseconds(a.peer.t3Seconds * 1000 + 10000));
    // Must come after the drain: whatever is still pending now becomes a "vanished" violation in
    // the counts.
    peer.CloseLedger();
    const auto c = peer.Counts();
    const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    log.Line(
        "C %lld sent=%llu replied=%llu t3=%llu s9=%llu senderr=%llu disc=%llu pending=%llu "
        "late=%llu received=%llu answered=%llu errored=%llu duplicates=%llu violations=%llu\n",
        WallMs(), u(c.ledger.sent), u(c.ledger.replied), u(c.ledger.t3), u(c.ledger.s9),
        u(c.ledger.sendError), u(c.ledger.disconnected), u(c.ledger.pending),
        u(c.ledger.lateReplies), u(c.primariesReceived), u(c.repliesSent), u(c.erroredReceived),
        u(c.duplicates), u(c.violationCount + c.ledger.violationCount));
    peer.Close();
    return 0;
}
