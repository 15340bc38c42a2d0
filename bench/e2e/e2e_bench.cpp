// S1F1 W / S1F2 round trips between two connections of the library, with the
// default INTER values, over HSMS on loopback and over SECS-I on two
// pseudo-terminals, next to a raw TCP ping-pong of the same frame size.
// Each benchmark reports round trips per second and the median and 99th
// percentile of the round trip as the application sees it: from the send call
// until the sending thread holds the reply (p50_us, p99_us), and until the
// reply is inside the receive callback (cb_p50_us, cb_p99_us).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "bench/support/raw_tcp_pair.h"
#include "tests/support/comm_pair/comm_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::test::Got;
using qx::test::Peer;

constexpr int kS1F1W = 0x8101;
constexpr int kS1F2 = 0x0102;
constexpr int kRoundTrips = 2000;

void Percentiles(benchmark::State& state, std::vector<double>& us, const std::string& prefix) {
    std::sort(us.begin(), us.end());
    state.counters[prefix + "p50_us"] = us[us.size() / 2];
    state.counters[prefix + "p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void Report(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    Percentiles(state, us, "");
    state.counters["round_trips"] =
        benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
}

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// One S1F1 W from host to equipment and its S1F2 back, timed.
void RoundTrips(benchmark::State& state, Peer& host) {
    std::vector<double> us;
    std::vector<double> cb_us;
    us.reserve(kRoundTrips);
    cb_us.reserve(kRoundTrips);
    // Stamped by the receive callback when the reply arrives.
    std::atomic<Clock::rep> replied{0};
    host.SetInside([&](const Got& g) {
        if (g.req == 0 && g.sf == kS1F2) replied.store(Clock::now().time_since_epoch().count());
    });
    for (auto _ : state) {
        host.ClearRecords();
        replied.store(0);
        const auto start = Clock::now();
        const std::int64_t sys = host.Send(kS1F1W, {});
        if (sys < 0 || !host.WaitFor([&](const Got& g) {
                return g.req == 0 && g.sf == kS1F2 && g.xid == static_cast<std::uint32_t>(sys);
            })) {
            state.SkipWithError("no reply");
            return;
        }
        us.push_back(Micros(Clock::now() - start));
        cb_us.push_back(Micros(Clock::time_point(Clock::duration(replied.load())) - start));
    }
    host.SetInside(nullptr);
    Report(state, us);
    if (!cb_us.empty()) Percentiles(state, cb_us, "cb_");
}

std::string CommonSection(const qx::test::TempDir& dir) {
    // Default INTER0..3 and timers; traces off so that file writes do not dominate.
    return "[SECSCOMMON]\nTRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() +
           "\nTRCTOUT=0\nTRCPOUT=0\nTRCUOUT=0\n";
}

// An HSMS pair, host active and equipment passive, selected; null when that fails.
struct HsmsPair {
    qx::test::TempDir dir;
    Peer equipment;
    Peer host;
    bool Open() {
        const std::string p = std::to_string(qx::test::FreeTcpPort());
        const std::string ini = dir.Write(
            "bench.ini", CommonSection(dir) + "[HOST]\nSECSMODE=0x41\nHOST=127.0.0.1\nPORT=" + p +
                             "\nDEVID=1\n[EQUIPMENT]\nSECSMODE=0x11\nPORT=" + p + "\nDEVID=1\n");
        return equipment.Open(ini, "EQUIPMENT") == 0 && host.Open(ini, "HOST") == 0 &&
               qx::test::ConnectAndSelect(host) && equipment.WaitState(3);
    }
};

void BM_HsmsRoundTrip(benchmark::State& state) {
    HsmsPair pair;
    if (!pair.Open()) {
        state.SkipWithError("HSMS pair not selected");
        return;
    }
    pair.equipment.AnswerPrimaries(true);
    RoundTrips(state, pair.host);
}
BENCHMARK(BM_HsmsRoundTrip)->Iterations(kRoundTrips)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Only the host's half: a primary without W-bit, from the send call until the
// engine's send result (written to the socket) is back in the caller.
void BM_HsmsSendResult(benchmark::State& state) {
    HsmsPair pair;
    if (!pair.Open()) {
        state.SkipWithError("HSMS pair not selected");
        return;
    }
    std::vector<double> us;
    us.reserve(kRoundTrips);
    for (auto _ : state) {
        const auto start = Clock::now();
        if (pair.host.Send(0x0103, {}) < 0) {
            state.SkipWithError("send failed");
            return;
        }
        us.push_back(Micros(Clock::now() - start));
    }
    Report(state, us);
}
BENCHMARK(BM_HsmsSendResult)->Iterations(kRoundTrips)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Secs1PtyRoundTrip(benchmark::State& state) {
    qx::test::PtyCable cable;
    qx::test::TempDir dir;
    const std::string ini =
        dir.Write("bench.ini",
                  CommonSection(dir) + "[HOST]\nSECSMODE=0x00\nDEVID=1\nSDEVICE=" + cable.PathA() +
                      "\n[EQUIPMENT]\nSECSMODE=0x30\nDEVID=1\nSDEVICE=" + cable.PathB() + "\n");
    Peer equipment;
    Peer host;
    if (!cable.ok() || equipment.Open(ini, "EQUIPMENT") != 0 || host.Open(ini, "HOST") != 0) {
        state.SkipWithError("SECS-I pair not open");
        return;
    }
    equipment.AnswerPrimaries(true);
    RoundTrips(state, host);
}
BENCHMARK(BM_Secs1PtyRoundTrip)
    ->Iterations(kRoundTrips / 4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The floor: a raw TCP ping-pong of an HSMS S1F1-sized frame, both ends on
// one core (range 0), or placed by the scheduler as the library's threads
// are (range 1).
void BM_RawTcpRoundTrip(benchmark::State& state) {
    qx::bench::RawTcpPair pair(state.range(0) == 0 ? qx::bench::RawTcpPair::Placement::kOneCore
                                                   : qx::bench::RawTcpPair::Placement::kScheduler);
    if (!pair.ok()) {
        state.SkipWithError("loopback pair failed");
        return;
    }
    std::vector<double> us;
    us.reserve(kRoundTrips);
    for (auto _ : state) {
        const double rtt = pair.RoundTripUs();
        if (rtt < 0) {
            state.SkipWithError("ping-pong failed");
            break;
        }
        us.push_back(rtt);
    }
    Report(state, us);
}
BENCHMARK(BM_RawTcpRoundTrip)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("scheduler")
    ->Iterations(kRoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
