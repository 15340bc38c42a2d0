// Soak of the converter under faults. Short mode (default, CI) runs about a
// minute with every fault kind; `--minutes N` runs a long soak and prints its
// figures. Accounting: every primary either gets its reply (same system bytes,
// the body its system bytes call for) or is reported to its sender (T3 event,
// an S9 message naming it, or a send error); a reply that comes after such a
// report is counted as late and is not an error; anything else is a violation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/soak/proc_stats.h"
#include "tests/soak/soak_run.h"

namespace qx::soak {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The RSS growth bound is skipped under AddressSanitizer or ThreadSanitizer, whose own bookkeeping
// raises memory use.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using std::chrono::seconds;

void PrintLedger(const char* direction, const PeerCounts& c) {
    const LedgerCounts& l = c.ledger;
    // Casts each counter so it matches %llu whatever the width of std::uint64_t's underlying type.
    const auto u = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf(
        "  %-22s sent %llu: replied %llu, T3 %llu, S9 %llu, send error %llu, "
        "connection ended %llu, pending %llu; late replies %llu, unexpected (-14) %llu\n",
        direction, u(l.sent), u(l.replied), u(l.t3), u(l.s9), u(l.sendError), u(l.disconnected),
        u(l.pending), u(l.lateReplies), u(l.unexpectedReplies));
    // One further line for each send-error code and how many primaries it ended.
    for (const auto& [code, n] : l.sendErrors) {
        std::printf("    send error %d: %llu\n", code, static_cast<unsigned long long>(n));
    }
}

void PrintPeer(const char* name, const PeerCounts& c) {
    std::printf(
        "  %-10s received %llu primaries (%llu with an error attached), answered %llu "
        "(%llu late), ignored %llu, S9 received %llu, selected %llu times, delivered twice %llu\n",
        name, static_cast<unsigned long long>(c.primariesReceived),
        static_cast<unsigned long long>(c.erroredReceived),
        static_cast<unsigned long long>(c.repliesSent),
        static_cast<unsigned long long>(c.repliesLate),
        static_cast<unsigned long long>(c.primariesIgnored),
        static_cast<unsigned long long>(c.s9Received), static_cast<unsigned long long>(c.selects),
        static_cast<unsigned long long>(c.duplicates));
    // Reply send errors and events are listed per code, after the summary line.
    for (const auto& [code, n] : c.replySendErrors) {
        std::printf("    reply send error %d: %llu\n", code, static_cast<unsigned long long>(n));
    }
    for (const auto& [req, n] : c.events) {
        std::printf("    event %d: %llu\n", req, static_cast<unsigned long long>(n));
    }
}

// Both the ledger's and the peer's violation counts must be zero, each recorded violation becomes
// its own failure, and at least one reply is required so a run with no traffic fails.
void ExpectClean(const PeerCounts& c, const std::string& name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(c.ledger.violationCount, 0u);
    for (const auto& v : c.ledger.violations) ADD_FAILURE() << name << " sent: " << v;
    EXPECT_EQ(c.violationCount, 0u);
    for (const auto& v : c.violations) ADD_FAILURE() << v;
    EXPECT_GT(c.ledger.replied, 0u);
}

// Runs traffic with faults for `span`; the first faults go through every kind.
void RunPhase(SoakRun& run, Clock::duration span, milliseconds min_gap, milliseconds max_gap,
              int& next_kind, std::mt19937& rng, bool progress) {
    const auto start = Clock::now();
    const auto end = start + span;
    auto report = start + std::chrono::minutes(1);
    // In short mode gaps are 2000 to 3000 ms, so the 10 s warm-up holds about three or four faults
    // and the next 24 s about eight to twelve, enough for the round-robin to reach all eight
    // kinds.
    std::uniform_int_distribution<int> gap(static_cast<int>(min_gap.count()),
                                           static_cast<int>(max_gap.count()));
    run.StartTraffic();
    for (;;) {
        const auto at = Clock::now() + milliseconds(gap(rng));
        // The next fault would land past the phase's end, so none is injected.
        if (at >= end) break;
        std::this_thread::sleep_until(at);
        const auto injected = run.Injected();
        bool all_seen = true;
        for (const auto n : injected) all_seen = all_seen && n > 0;
        // Until every kind has been injected once, kinds go round-robin from next_kind, which the
        // caller keeps across phases; after that they are drawn uniformly.
        const int kind = all_seen ? std::uniform_int_distribution<int>(0, kFaultKinds - 1)(rng)
                                  : next_kind++ % kFaultKinds;
        // With faults off nothing is counted, so all_seen stays false and next_kind keeps rotating
        // without effect.
        if (Options().faults) run.Inject(static_cast<Fault>(kind));
        // Only long mode reports, once a minute, with each peer's sent count and the process
        // figures.
        if (progress && Clock::now() >= report) {
            report += std::chrono::minutes(1);
            const auto h = run.host().Counts().ledger;
            const auto e = run.equipment().Counts().ledger;
            std::printf("[soak] %lld s: host sent %llu, equipment sent %llu, %s\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<seconds>(Clock::now() - start).count()),
                        static_cast<unsigned long long>(h.sent),
                        static_cast<unsigned long long>(e.sent), Describe(ReadProcStats()).c_str());
            std::fflush(stdout);
        }
    }
    // The phase always runs its full span, even after the last fault.
    std::this_thread::sleep_until(end);
}

TEST(Soak, ConverterRelaysEverythingUnderFaults) {
    const SoakOptions& options = Options();
    const bool long_mode = options.minutes > 0;
    // Long mode goes through a double so fractional minutes work; short mode runs 34 s, 10 of them
    // warm-up.
    const auto total = long_mode ? std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(options.minutes * 60))
                                 : Clock::duration(seconds(34));
    const Clock::duration warmup =
        long_mode ? Clock::duration(std::chrono::minutes(2)) : Clock::duration(seconds(10));
    const milliseconds min_gap(long_mode ? 5000 : 2000);
    const milliseconds max_gap(long_mode ? 15000 : 3000);

    // Priming first puts the converter's lifetime blocks into the baseline, so they do not read as
    // growth.
    ASSERT_TRUE(PrimeConverter());
    const ProcStats baseline = ReadProcStats();
    ProcStats started, warmed, ended;
    std::array<std::uint64_t, kFaultKinds> injected{};
    ProxyStats secs_proxy, hsms_proxy;
    PeerCounts host, equipment;
    bool stopped = false;
    long long burst_ms = 0;
    const auto t0 = Clock::now();
    {
        SoakRun run(options);
        std::string why;
        ASSERT_TRUE(run.Start(&why)) << why;
        started = ReadProcStats();

        // A generator of its own, seeded like the run's rng_, picks gaps and kinds.
        std::mt19937 rng(options.seed);
        int next_kind = 0;
        RunPhase(run, warmup, min_gap, max_gap, next_kind, rng, long_mode);
        EXPECT_TRUE(run.Quiesce(&why)) << why << " (after warm-up)";
        (void)WaitThreadsAtMost(started.threads, milliseconds(5000));  // ended links gone
        warmed = ReadProcStats();

        // next_kind carries on, so the round-robin resumes where warm-up left it.
        RunPhase(run, total - warmup, min_gap, max_gap, next_kind, rng, long_mode);
        // Bursts and a Linktest storm on links that are up, bounded to seconds;
        // the ledgers still account for every primary at the end.
        EXPECT_TRUE(run.Quiesce(&why)) << why << " (before the burst phase)";
        // Quiesce stopped the senders, so traffic is restarted under the burst.
        run.StartTraffic();
        const auto burst_start = Clock::now();
        EXPECT_TRUE(run.Burst(&why)) << why;
        burst_ms = std::chrono::duration_cast<milliseconds>(Clock::now() - burst_start).count();
        EXPECT_TRUE(run.Quiesce(&why)) << why << " (at the end)";
        (void)WaitThreadsAtMost(warmed.threads, milliseconds(5000));
        ended = ReadProcStats();

        // The ledgers are closed before their counts are read, so the counts are final.
        run.host().CloseLedger();
        run.equipment().CloseLedger();
        host = run.host().Counts();
        equipment = run.equipment().Counts();
        injected = run.Injected();
        secs_proxy = run.SecsProxy();
        hsms_proxy = run.HsmsProxy();
        const auto stop_start = Clock::now();
        // Timed separately; the destructor later finds converterRunning_ false and does not stop
        // again.
        stopped = run.StopConverter();
        std::printf(
            "  converter stopped in %lld ms\n",
            static_cast<long long>(
                std::chrono::duration_cast<milliseconds>(Clock::now() - stop_start).count()));
    }
    // Up to 15000 ms for the thread count to fall back to the baseline taken after priming.
    const int threads_after = WaitThreadsAtMost(baseline.threads, milliseconds(15000));
    const ProcStats after = ReadProcStats();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();

    std::printf("[soak] %s mode, %.0f s, rate %.0f/s each direction, seed %u\n",
                long_mode ? "long" : "short", elapsed, options.rate, options.seed);
    PrintLedger("host -> equipment", host);
    PrintLedger("equipment -> host", equipment);
    PrintPeer("host", host);
    PrintPeer("equipment", equipment);
    std::printf("  burst phase: %lld ms until every burst was sent and every Linktest answered\n",
                burst_ms);
    std::printf("  converter: %llu pane lines, %llu send errors shown\n",
                static_cast<unsigned long long>(SoakRun::ConverterLines()),
                static_cast<unsigned long long>(SoakRun::ConverterSendErrors()));
    std::printf("  faults injected:\n");
    for (int k = 0; k < kFaultKinds; ++k) {
        std::printf("    %-32s %llu\n", FaultName(static_cast<Fault>(k)),
                    static_cast<unsigned long long>(injected[k]));
    }
    std::printf(
        "  SECS-I line: %llu bits flipped, %llu characters dropped, %llu stalls; "
        "HSMS: %llu cuts, %llu connections, Linktest storm %llu answered of %llu\n",
        static_cast<unsigned long long>(secs_proxy.corrupted),
        static_cast<unsigned long long>(secs_proxy.dropped),
        static_cast<unsigned long long>(secs_proxy.pauses),
        static_cast<unsigned long long>(hsms_proxy.cuts),
        static_cast<unsigned long long>(hsms_proxy.connections),
        static_cast<unsigned long long>(hsms_proxy.linktestsAnswered),
        static_cast<unsigned long long>(hsms_proxy.linktestsSent));
    std::printf(
        "  process: baseline %s\n           started  %s\n           warmed   %s\n"
        "           end      %s\n           stopped  %s\n",
        Describe(baseline).c_str(), Describe(started).c_str(), Describe(warmed).c_str(),
        Describe(ended).c_str(), Describe(after).c_str());
    std::fflush(stdout);

    ExpectClean(host, "host");
    ExpectClean(equipment, "equipment");
    EXPECT_TRUE(stopped) << "the converter's closing thread did not finish";
    if (!long_mode && options.faults) {
        for (int k = 0; k < kFaultKinds; ++k) {
            EXPECT_GT(injected[k], 0u) << FaultName(static_cast<Fault>(k));
        }
    }
    // Flat after warm-up: same descriptors and threads at the two quiet points.
    EXPECT_LE(ended.fds, warmed.fds + 2);
    EXPECT_LE(ended.threads, warmed.threads);
    if (!kSanitized) {
        EXPECT_LE(ended.rssKb, warmed.rssKb + 16 * 1024);
    }
    // Nothing left behind once everything is closed.
    EXPECT_EQ(threads_after, baseline.threads);
    EXPECT_LE(after.fds, baseline.fds);
    if (after.fds > baseline.fds) {
        // On a descriptor surplus each entry of /proc/self/fd is listed with its link target to
        // show what stayed open.
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            std::printf("  open: %s -> %s\n", e.path().filename().c_str(),
                        std::filesystem::read_symlink(e.path(), ec).c_str());
        }
    }
}

}  // namespace
}  // namespace qx::soak

int main(int argc, char** argv) {
    // Soak options are parsed before Google Test sees the arguments.
    qx::soak::ParseSoakOptions(&argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
