// The converter in this process between an HSMS host (active) and a SECS-I
// equipment over TCP, both connections of the library, with a copy of the
// shipped settings (default INTER values, traces as shipped or off):
// S1F1 W / S1F2 round trips next to a raw TCP ping-pong measured in the same
// run, the same with the metrics endpoint scraped every second, 64 kB
// round trips (one 64 kB message relayed each way), the same exchanges between
// three plain threads as the floor of both, and transactions kept in flight
// with the same three threads' rate in flight as their floor.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "bench/converter/bench_setup.h"
#include "bench/support/raw_relay_chain.h"
#include "bench/support/raw_relay_pipeline.h"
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
    const long switches = qx::bench::ContextSwitches();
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
    // Both peers run in this process too: their switches are counted with the converter's.
    state.counters["switches_per_round_trip"] =
        static_cast<double>(qx::bench::ContextSwitches() - switches) /
        static_cast<double>(us.size());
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
        const int port = server.Start("127.0.0.1", 0, qx::ops::AccessPolicy{}, error);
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

// The same round trip with the endpoint on and `viewers` streams of the live
// page attached, each following every line of both panes (list and dump are
// made for them) as a browser would; 0 viewers is the reference.
void BM_ConverterRoundTripViewers(benchmark::State& state) {
    ConverterRun run(false);
    if (const std::string error = run.Start(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    qx::ops::OpsMonitor monitor;
    qx::ops::MetricsServer server(monitor);
    std::string error;
    const int port = server.Start("127.0.0.1", 0, qx::ops::AccessPolicy{}, error);
    if (port <= 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::atomic<std::uint64_t> bytes{0};
    std::vector<std::jthread> viewers;
    for (int i = 0; i < state.range(0); ++i) {
        viewers.emplace_back([port, &bytes](std::stop_token stop) {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(10, 0);
            while (!stop.stop_requested()) {
                client.Get("/live/lines", [&](const char*, std::size_t n) {
                    bytes += n;
                    return !stop.stop_requested();
                });
            }
        });
    }
    // Every viewer attached before the clock starts.
    for (int i = 0; i < 500 && server.Viewers() < state.range(0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (server.Viewers() < state.range(0)) {
        state.SkipWithError("viewers did not attach");
        return;
    }
    std::vector<double> us;
    us.reserve(kRoundTrips * 5);
    for (auto _ : state) {
        const double t = run.peers.RoundTrip(qx::bench::kS1F1W, {});
        if (t < 0) {
            state.SkipWithError("no S1F2");
            return;
        }
        us.push_back(t);
    }
    for (auto& v : viewers) v.request_stop();
    viewers.clear();
    server.Stop();
    const auto rt = qx::bench::Summarise(us);
    state.counters["p50_us"] = rt.p50;
    state.counters["p99_us"] = rt.p99;
    state.counters["viewer_MB"] = static_cast<double>(bytes.load()) / 1e6;
    state.SetLabel(state.range(0) != 0 ? "live page streams attached" : "endpoint on, no viewer");
}
BENCHMARK(BM_ConverterRoundTripViewers)
    ->Arg(0)
    ->Arg(5)
    ->ArgName("viewers")
    ->Iterations(kRoundTrips * 5)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Times the round trips of one benchmark run (`roundTrip` returns
// microseconds, or a negative value on failure) and reports their
// percentiles, the messages relayed per second (two per round trip) and, for
// a body, the bytes per second. False when a round trip failed.
template <typename RoundTrip>
bool TimeRoundTrips(benchmark::State& state, std::size_t bodySize, RoundTrip roundTrip,
                    const char* failure) {
    std::vector<double> us;
    const long switches = qx::bench::ContextSwitches();
    const auto begin = Clock::now();
    for (auto _ : state) {
        const double t = roundTrip();
        if (t < 0) {
            state.SkipWithError(failure);
            return false;
        }
        us.push_back(t);
    }
    const double seconds = qx::bench::Micros(Clock::now() - begin) / 1e6;
    const auto rt = qx::bench::Summarise(us);
    const double msgs = 2.0 * static_cast<double>(us.size()) / seconds;
    state.counters["p50_us"] = rt.p50;
    state.counters["p99_us"] = rt.p99;
    state.counters["msgs_per_s"] = msgs;
    state.counters["MB_per_s"] = msgs * static_cast<double>(bodySize) / 1e6;
    state.counters["switches_per_round_trip"] =
        static_cast<double>(qx::bench::ContextSwitches() - switches) /
        static_cast<double>(us.size());
    return true;
}

// S1F3 W with a 64 kB body, echoed in S1F4: one 64 kB message relayed in each
// direction per round trip.
void BM_ConverterThroughput64k(benchmark::State& state) {
    ConverterRun run(state.range(0) != 0);
    if (const std::string error = run.Start(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::vector<std::uint8_t> body = qx::bench::BinaryBody(kLargeBody);
    if (TimeRoundTrips(
            state, kLargeBody, [&] { return run.peers.RoundTrip(qx::bench::kS1F3W, body); },
            "no S1F4"))
        state.SetLabel(TraceLabel(state));
}
BENCHMARK(BM_ConverterThroughput64k)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("traces_off")
    ->Iterations(kLargeRoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The floor of the two benchmarks above: the same exchanges on the wire
// between three plain threads (bench/support/raw_relay_chain.h).
void RawChain(benchmark::State& state, std::size_t bodySize) {
    qx::bench::RawRelayChain chain(bodySize == 0 ? std::vector<std::uint8_t>{}
                                                 : qx::bench::BinaryBody(bodySize));
    if (!chain.ok()) {
        state.SkipWithError("loopback connections failed");
        return;
    }
    TimeRoundTrips(
        state, bodySize, [&] { return chain.RoundTripUs(); }, "no echo through the chain");
}

void BM_RawRelayChain(benchmark::State& state) {
    RawChain(state, 0);
}
BENCHMARK(BM_RawRelayChain)
    ->Iterations(kRawRoundTrips)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_RawRelayChain64k(benchmark::State& state) {
    RawChain(state, kLargeBody);
}
BENCHMARK(BM_RawRelayChain64k)
    ->Iterations(kLargeRoundTrips * 5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Transactions in flight: the host keeps up to `window` S1F3 W primaries
// (an 8-byte body carrying a sequence number) outstanding through the
// converter and sends the next one as each S1F4 comes back. Every reply must
// match the oldest outstanding primary by system bytes and echo its body, and
// the equipment must see the primaries in the order they were sent; a lost,
// mismatched or reordered transaction fails the run. Window 1 is the
// sequential rate of the same messages.
struct InFlight {
    std::uint32_t xid;
    std::uint32_t seq;
};

std::uint32_t SeqOf(const std::vector<std::uint8_t>& body) {
    if (body.size() != 8) return ~0u;
    return (std::uint32_t{body[4]} << 24) | (std::uint32_t{body[5]} << 16) |
           (std::uint32_t{body[6]} << 8) | body[7];
}

void BM_ConverterPipelined(benchmark::State& state) {
    const auto window = static_cast<std::size_t>(state.range(0));
    // What the peers' callbacks touch outlives the peers (declared before them).
    std::mutex mu;
    std::condition_variable cv;
    std::vector<InFlight> arrived;  // replies the host's callback saw, not yet checked
    std::atomic<std::uint32_t> equipmentNext{0};
    std::atomic<int> equipmentOutOfOrder{0};
    ConverterRun run(false);
    if (const std::string error = run.Start(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    run.peers.host.SetInside([&](const qx::test::Got& g) {
        if (g.req != 0 || g.sf != qx::bench::kS1F4) return;
        std::lock_guard lock(mu);
        arrived.push_back({g.xid, SeqOf(g.body)});
        cv.notify_one();
    });
    run.peers.equipment.SetInside([&](const qx::test::Got& g) {
        if (g.req != 0 || (g.sf & 0x7FFF) != (qx::bench::kS1F3W & 0x7FFF)) return;
        if (SeqOf(g.body) != equipmentNext.fetch_add(1)) equipmentOutOfOrder.fetch_add(1);
    });

    std::deque<InFlight> pending;
    int mismatched = 0;
    int reordered = 0;
    std::uint32_t seq = 0;
    std::vector<InFlight> batch;
    // Checks the replies that arrived; waits up to 20 s for one when `wait`.
    auto settle = [&](bool wait) {
        {
            std::unique_lock lock(mu);
            if (wait &&
                !cv.wait_for(lock, std::chrono::seconds(20), [&] { return !arrived.empty(); }))
                return false;
            batch.swap(arrived);
        }
        for (const InFlight& r : batch) {
            auto it = std::find_if(pending.begin(), pending.end(),
                                   [&](const InFlight& p) { return p.xid == r.xid; });
            if (it == pending.end() || it->seq != r.seq) {
                ++mismatched;
                continue;
            }
            if (it != pending.begin()) ++reordered;
            pending.erase(it);
        }
        batch.clear();
        run.peers.host.ClearRecords();
        run.peers.equipment.ClearRecords();
        return true;
    };
    // Each iteration sends one primary; the clock stops when the last reply is in.
    const long switches = qx::bench::ContextSwitches();
    const auto begin = Clock::now();
    for (auto _ : state) {
        while (pending.size() >= window)
            if (!settle(true)) break;
        if (pending.size() >= window) break;
        // One binary item of 6 bytes: two zero bytes, then the sequence number.
        const std::uint8_t body[8] = {0x21,
                                      6,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(seq >> 24),
                                      static_cast<std::uint8_t>(seq >> 16),
                                      static_cast<std::uint8_t>(seq >> 8),
                                      static_cast<std::uint8_t>(seq)};
        const std::int64_t xid = run.peers.host.Send(qx::bench::kS1F3W, body);
        if (xid < 0) break;
        pending.push_back({static_cast<std::uint32_t>(xid), seq++});
    }
    while (!pending.empty() && settle(true)) {
    }
    const double seconds = qx::bench::Micros(Clock::now() - begin) / 1e6;
    run.peers.host.SetInside(nullptr);
    run.peers.equipment.SetInside(nullptr);
    const auto lost = static_cast<int>(pending.size()) + (seq < state.iterations() ? 1 : 0);
    state.counters["msgs_per_s"] = 2.0 * static_cast<double>(seq) / seconds;
    state.counters["switches_per_transaction"] =
        seq == 0 ? 0
                 : static_cast<double>(qx::bench::ContextSwitches() - switches) /
                       static_cast<double>(seq);
    state.counters["lost"] = lost;
    state.counters["mismatched"] = mismatched;
    state.counters["reordered"] = reordered + equipmentOutOfOrder.load();
    if (lost + mismatched + reordered + equipmentOutOfOrder.load() > 0)
        state.SkipWithError("transactions lost, mismatched or reordered");
}
BENCHMARK(BM_ConverterPipelined)
    ->Arg(1)
    ->Arg(16)
    ->ArgName("window")
    ->Iterations(kRoundTrips * 2)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The floor of the benchmark above: the same S1F3 W / S1F4 transactions with
// `window` in flight between the three plain parties of the raw relay chain,
// the relay taking primaries while the half-duplex SECS-I line is busy
// (bench/support/raw_relay_pipeline.h). Window 1 is its sequential rate.
void BM_RawRelayChainPipelined(benchmark::State& state) {
    const auto window = static_cast<std::size_t>(state.range(0));
    qx::bench::RawRelayPipeline chain;
    if (!chain.ok()) {
        state.SkipWithError("loopback connections failed");
        return;
    }
    const long switches = qx::bench::ContextSwitches();
    qx::bench::RawRelayPipeline::Result r;
    for (auto _ : state) r = chain.Run(kRoundTrips * 2, window);
    state.counters["msgs_per_s"] =
        r.seconds > 0 ? 2.0 * static_cast<double>(r.done) / r.seconds : 0;
    state.counters["switches_per_transaction"] =
        r.done == 0 ? 0
                    : static_cast<double>(qx::bench::ContextSwitches() - switches) /
                          static_cast<double>(r.done);
    state.counters["mismatched"] = static_cast<double>(r.mismatched);
    if (r.done != kRoundTrips * 2 || r.mismatched != 0)
        state.SkipWithError("transactions lost or mismatched");
}
BENCHMARK(BM_RawRelayChainPipelined)
    ->Arg(1)
    ->Arg(16)
    ->ArgName("window")
    ->Iterations(1)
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
