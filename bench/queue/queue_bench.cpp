// In-process queue: put+get throughput between two threads, and the delay from
// a put to the moment a consumer blocked in QXQWait holds the record.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "queue/store/queue.h"
#include "util/base/result.h"

namespace {

using Clock = std::chrono::steady_clock;

// The timed thread puts 64-byte records, yielding while the queue reports kFull; the consumer gets
// them and waits in QXQWait while the queue is empty.
void BM_PutGetPairs(benchmark::State& state) {
    qx::QueueObject q;
    if (QXQOpen(&q, 0xB0, "bench", 256, 64) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    std::atomic<bool> done{false};
    std::atomic<long> consumed{0};
    std::thread consumer([&] {
        char buf[256];
        // The wait has a timeout, so the consumer rechecks done even when no further put arrives.
        while (!done.load(std::memory_order_relaxed)) {
            const int rc = QXQGet(&q, qx::kQueGetKeepBuffer, buf, sizeof buf, nullptr);
            if (rc == qx::kQueueEmpty) {
                (void)QXQWait(&q, 100);
            } else if (rc >= 0) {
                consumed.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    const char record[64] = {};
    long produced = 0;
    for (auto _ : state) {
        while (QXQPut(&q, 0, record, sizeof record) == qx::kFull) std::this_thread::yield();
        ++produced;
    }
    while (consumed.load() < produced) std::this_thread::yield();
    done = true;
    QXQStop(&q, 1);
    consumer.join();
    state.SetItemsProcessed(produced);
}
BENCHMARK(BM_PutGetPairs)->UseRealTime();

void BM_WakeDelay(benchmark::State& state) {
    qx::QueueObject q;
    if (QXQOpen(&q, 0x80, "wake", 64, 8) != 0) {
        state.SkipWithError("open failed");
        return;
    }
    // Filled only by the consumer and read after join; the reserve covers the fixed 2000
    // iterations.
    std::vector<double> delays_us;
    delays_us.reserve(100000);
    std::atomic<long> handled{0};
    std::thread consumer([&] {
        for (;;) {
            const int rc = QXQWait(&q, 1000);
            if (rc == qx::kTerminate) return;
            // Each record holds the steady_clock tick count of its put; the difference to now,
            // divided by 1000, is the stored delay.
            Clock::rep sent = 0;
            if (rc == 0 && QXQGet(&q, 0, &sent, sizeof sent, nullptr) == sizeof sent) {
                const auto now = Clock::now().time_since_epoch().count();
                delays_us.push_back(static_cast<double>(now - sent) / 1000.0);
                handled.fetch_add(1, std::memory_order_release);
            }
        }
    });
    long sent_count = 0;
    for (auto _ : state) {
        // Give the consumer time to block in its wait before the put.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const Clock::rep now = Clock::now().time_since_epoch().count();
        (void)QXQPut(&q, 0, &now, sizeof now);
        ++sent_count;
        while (handled.load(std::memory_order_acquire) < sent_count) std::this_thread::yield();
    }
    QXQStop(&q, 1);
    consumer.join();
    if (!delays_us.empty()) {
        // nth_element puts the middle value at size/2: with 2000 samples that is index 1000, the
        // upper of the two middle ones.
        std::nth_element(delays_us.begin(), delays_us.begin() + delays_us.size() / 2,
                         delays_us.end());
        state.counters["median_wake_us"] = delays_us[delays_us.size() / 2];
    }
}
BENCHMARK(BM_WakeDelay)->UseRealTime()->Iterations(2000);

}  // namespace
