// The converter in this process between an HSMS host (active) and a SECS-I
// equipment over TCP, both connections of the library, with a copy of the
// shipped settings (default INTER values, traces as shipped or off):
// S1F1 W / S1F2 round trips next to a raw TCP ping-pong measured in the same
// run, the same with the metrics endpoint scraped every second, and 64 kB
// round trips (one 64 kB message relayed each way).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/converter/bench_setup.h"
#include "converter/core/qxsconv.h"
#include "converter/ops/metrics_server.h"
#include "converter/ops/ops_view.h"

namespace {

using qx::bench::Clock;

constexpr int kRoundTrips = 1000;
constexpr int kRawRoundTrips = 2000;
constexpr int kLargeRoundTrips = 20;
constexpr std::size_t kLargeBody = 65536;
// Long enough (several seconds) for a scrape every second to land inside.
constexpr int kScrapedRoundTrips = 10000;

// Pane lines go where brevonix-cli's would with its output discarded.
std::mutex g_sinkLock;
std::FILE* g_sink = nullptr;
void DiscardLine(int, const char* text) {
    std::lock_guard lock(g_sinkLock);
    if (g_sink == nullptr) g_sink = std::fopen("/dev/null", "w");
    if (g_sink != nullptr) std::fputs(text, g_sink);
}

// Settings, peers and the converter; the converter is stopped before the
// peers close, so that its passive SECS-I side never waits for a new peer.
struct ConverterRun {
    qx::bench::ShippedSettings settings;
    qx::bench::ConverterPeers peers;
    int attributes[2] = {0, 0};
    bool started = false;

    explicit ConverterRun(bool tracesOff) : settings(tracesOff) {}
    ~ConverterRun() {
        if (!started) return;
        QXSConvStop(0, attributes);
        QXSConvWaitClosed(30000);
    }
    std::string Start() {
        if (!settings.ok()) return "settings not written";
        int code = 0;
        const char* ini = settings.ConverterIni().c_str();
        const int rc = QXSConvStart(0, &code, ini, ini, nullptr, nullptr, attributes, &DiscardLine);
        started = true;
        if (rc != 0) return "start failed, start code " + std::to_string(code);
        return peers.Open(settings);
    }
};

const char* TraceLabel(const benchmark::State& state) {
    return state.range(0) == 0 ? "traces as shipped" : "communication trace off";
}

void BM_ConverterRoundTrip(benchmark::State& state) {
    std::vector<double> raw = qx::bench::RawTcpRoundTrips(kRawRoundTrips);
    ConverterRun run(state.range(0) != 0);
    if (const std::string error = run.Start(); !error.empty() || raw.empty()) {
        state.SkipWithError(error.empty() ? "raw ping-pong failed" : error.c_str());
        return;
    }
    std::vector<double> us;
    us.reserve(kRoundTrips);
    const auto begin = Clock::now();
    for (auto _ : state) {
        const double t = run.peers.RoundTrip(qx::bench::kS1F1W, {});
        if (t < 0) {
            state.SkipWithError("no S1F2");
            return;
        }
        us.push_back(t);
    }
    const double seconds = qx::bench::Micros(Clock::now() - begin) / 1e6;
    const auto rt = qx::bench::Summarise(us);
    const auto floor = qx::bench::Summarise(raw);
    state.counters["p50_us"] = rt.p50;
    state.counters["p99_us"] = rt.p99;
    state.counters["round_trips_per_s"] = static_cast<double>(us.size()) / seconds;
    // Each round trip relays two messages: the primary and its reply.
    state.counters["msgs_per_s"] = 2.0 * static_cast<double>(us.size()) / seconds;
    state.counters["raw_p50_us"] = floor.p50;
    state.counters["raw_p99_us"] = floor.p99;
    state.counters["ratio_to_raw"] = floor.p50 > 0 ? rt.p50 / floor.p50 : 0;
    state.SetLabel(TraceLabel(state));
}
BENCHMARK(BM_ConverterRoundTrip)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("traces_off")
    ->Iterations(kRoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The same round trip with the metrics endpoint off (0) and on, scraped once a
// second by a client on another thread (1), as Prometheus would.
void BM_ConverterRoundTripScraped(benchmark::State& state) {
    ConverterRun run(false);
    if (const std::string error = run.Start(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    qx::ops::OpsMonitor monitor;
    qx::ops::MetricsServer server(monitor);
    std::atomic<int> scrapes{0};
    std::jthread scraper;
    if (state.range(0) != 0) {
        std::string error;
        const int port = server.Start("127.0.0.1", 0, error);
        if (port <= 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        scraper = std::jthread([port, &scrapes](std::stop_token stop) {
            httplib::Client client("127.0.0.1", port);
            std::mutex m;
            std::condition_variable_any cv;
            while (!stop.stop_requested()) {
                if (auto r = client.Get("/metrics"); r && r->status == 200) ++scrapes;
                std::unique_lock lock(m);
                cv.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
            }
        });
    }
    std::vector<double> us;
    us.reserve(kScrapedRoundTrips);
    for (auto _ : state) {
        const double t = run.peers.RoundTrip(qx::bench::kS1F1W, {});
        if (t < 0) {
            state.SkipWithError("no S1F2");
            return;
        }
        us.push_back(t);
    }
    scraper = {};
    server.Stop();
    const auto rt = qx::bench::Summarise(us);
    state.counters["p50_us"] = rt.p50;
    state.counters["p99_us"] = rt.p99;
    state.counters["scrapes"] = scrapes.load();
    state.SetLabel(state.range(0) != 0 ? "endpoint on, scraped every second" : "endpoint off");
}
BENCHMARK(BM_ConverterRoundTripScraped)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("scraped")
    ->Iterations(kScrapedRoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// S1F3 W with a 64 kB body, echoed in S1F4: one 64 kB message relayed in each
// direction per round trip.
void BM_ConverterThroughput64k(benchmark::State& state) {
    ConverterRun run(state.range(0) != 0);
    if (const std::string error = run.Start(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<std::uint8_t> body = qx::bench::BinaryBody(kLargeBody);
    std::vector<double> us;
    const auto begin = Clock::now();
    for (auto _ : state) {
        const double t = run.peers.RoundTrip(qx::bench::kS1F3W, body);
        if (t < 0) {
            state.SkipWithError("no S1F4");
            return;
        }
        us.push_back(t);
    }
    const double seconds = qx::bench::Micros(Clock::now() - begin) / 1e6;
    const auto rt = qx::bench::Summarise(us);
    const double msgs = 2.0 * static_cast<double>(us.size()) / seconds;
    state.counters["p50_us"] = rt.p50;
    state.counters["p99_us"] = rt.p99;
    state.counters["msgs_per_s"] = msgs;
    state.counters["MB_per_s"] = msgs * static_cast<double>(kLargeBody) / 1e6;
    state.SetLabel(TraceLabel(state));
}
BENCHMARK(BM_ConverterThroughput64k)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("traces_off")
    ->Iterations(kLargeRoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Reference for the SECS-I half of the path: two library connections joined
// by SECS-I over TCP alone (host passive, equipment active), same settings.
void BM_Secs1TcpLibraryRoundTrip(benchmark::State& state) {
    qx::bench::ShippedSettings settings(true);
    qx::test::Peer host;
    qx::test::Peer equipment;
    const std::string ini = settings.dir() + "/secs1.ini";
    std::ofstream(ini) << "[SECSCOMMON]\nTRCDIR=" << settings.dir()
                       << "\nTRCTOUT=0\n[H]\nSECSMODE=0x00000002\nDEVID=1\nPORT="
                       << settings.SecsPort()
                       << "\n[E]\nSECSMODE=0x00000072\nHOST=127.0.0.1\nDEVID=1\nPORT="
                       << settings.SecsPort() << "\n";
    if (!settings.ok() || host.Open(ini, "H") != 0 ||
        !qx::bench::WaitListening(settings.SecsPort(), std::chrono::milliseconds(10000)) ||
        equipment.Open(ini, "E") != 0) {
        state.SkipWithError("SECS-I over TCP pair not open");
        return;
    }
    equipment.AnswerPrimaries(true);
    std::vector<double> us;
    for (auto _ : state) {
        host.ClearRecords();
        const auto start = Clock::now();
        const std::int64_t sys = host.Send(qx::bench::kS1F1W, {});
        if (sys < 0 || !host.WaitFor([&](const qx::test::Got& g) {
                return g.sf == qx::bench::kS1F2 && g.xid == static_cast<std::uint32_t>(sys);
            })) {
            state.SkipWithError("no S1F2");
            return;
        }
        us.push_back(qx::bench::Micros(Clock::now() - start));
    }
    const auto rt = qx::bench::Summarise(us);
    state.counters["p50_us"] = rt.p50;
    state.counters["p99_us"] = rt.p99;
    // The equipment closes first: the passive side then never waits for a new peer.
    equipment.Close();
}
BENCHMARK(BM_Secs1TcpLibraryRoundTrip)
    ->Iterations(kRoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
