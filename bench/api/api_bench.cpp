// Round trips through the library interface with a stand-in engine: a send
// that waits for its result, and a record delivered to the receive callback.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "comm/api/qxscomm.h"
#include "tests/comm/api/fake_engine.h"

namespace {

// An open block (HSMS, default INTER0 of 300 ms, so a poll-based wait would show).
class OpenBlock {
  public:
    // Builds a scratch directory under the system temp path, writes a minimal INI into it and
    // opens block a_ with the given receive callback and user value; ok_ holds whether the open
    // returned 0, and the benchmarks skip when it did not.
    explicit OpenBlock(qx::RecvCallback cb = nullptr, std::uint64_t user = 0) {
        // The process id in the name keeps concurrent benchmark processes from sharing one
        // directory.
        dir_ =
            std::filesystem::temp_directory_path() / ("qx_api_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        ini_ = (dir_ / "bench.ini").string();
        std::ofstream(ini_) << "[QXS]\nSECSMODE=1\nDEVID=1\n";
        ok_ = QXSCommOpen(&a_, qx::kOpenEngineThread, ini_.c_str(), "QXS", cb, user, nullptr, 0,
                          nullptr, 0) == 0;
    }
    // Closes a_ whether or not the open succeeded; the body runs before the members, engine_
    // included, are destroyed.
    ~OpenBlock() {
        (void)QXSCommClose(&a_, 0);
        std::filesystem::remove_all(dir_);
    }
    bool ok() const { return ok_; }
    qx::acb& a() { return a_; }

  private:
    qx::test::FakeEngine engine_;
    qx::acb a_;
    std::filesystem::path dir_;
    std::string ini_;
    bool ok_ = false;
};

void BM_SendWaitsForResult(benchmark::State& state) {
    OpenBlock block;
    if (!block.ok()) {
        state.SkipWithError("open failed");
        return;
    }
    const std::uint8_t body[] = {0x21, 0x01, 0x00};
    for (auto _ : state) {
        const auto rc =
            QXSCommSendEx(&block.a(), qx::kSendKeepXid, 1, 0x0102, 7, body, 3, nullptr, nullptr);
        // After SkipWithError the benchmark loop ends at its next check.
        if (rc < 0) state.SkipWithError("send failed");
    }
}
BENCHMARK(BM_SendWaitsForResult)->UseRealTime();

// Global because the receive callback at 62 is a lambda without captures, which can reach the
// counter only this way.
std::atomic<int> g_delivered{0};

void BM_ReceiveCallbackDelivery(benchmark::State& state) {
    OpenBlock block([](std::uint64_t, const qx::cdt*) { g_delivered.fetch_add(1); });
    if (!block.ok()) {
        state.SkipWithError("open failed");
        return;
    }
    qx::QdtHead head;
    head.header.device = 1;
    head.header.stream = 1;
    head.header.function = 2;
    for (auto _ : state) {
        const int before = g_delivered.load();
        (void)qx::test::PutRecord(block.a().qr, head);
        // Spins until the callback has raised the counter past the value read before the put, so
        // each iteration times exactly one delivery; there is no time limit.
        while (g_delivered.load() == before) {
        }
    }
}
BENCHMARK(BM_ReceiveCallbackDelivery)->UseRealTime();

}  // namespace
