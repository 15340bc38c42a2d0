// Building and walking SECS-II bodies: a typical event report and a 1 MiB binary
// item, each beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "comm/mssg/mssg.h"

namespace qx {
namespace {

// One for each put in BuildEventReport, lists included; BM_DecodeEventReport expects its walk to
// yield the same count.
constexpr int kEventItems = 22;
// 1 << 20 is 1048576 bytes, the payload of the single binary item.
constexpr std::size_t kLargeSize = 1 << 20;

// An event report: L[3] { DATAID, CEID, L[1] { L[2] { RPTID, L[n] { variables } } } }.
int BuildEventReport(std::uint8_t* body, int capacity) {
    // Returns -1 when init fails, otherwise QXSMssgPutEnd's result, which the benchmarks use as
    // the encoded length of body.
    MssgPutContext ctx;
    if (QXSMssgPutInit(&ctx, 0, body, capacity, nullptr) != 0) {
        return -1;
    }
    const std::uint32_t dataId = 17;
    const std::uint32_t ceid = 4001;
    const std::uint32_t rptid = 100;
    const std::uint16_t u2[4] = {1, 2, 3, 4};
    const std::int32_t i4 = -5;
    const double f8 = 23.5;
    const float f4[3] = {1.5f, 2.5f, 3.5f};
    const std::uint8_t flags[2] = {1, 0};
    const std::uint8_t bin[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::uint64_t u8 = 1234567890123ULL;
    // Each put's result goes only to DoNotOptimize, so no call can be dropped as unused; the
    // results are not checked.
    auto put = [&](FormatCode f, int n, const void* v) {
        benchmark::DoNotOptimize(QXSMssgPutItem(&ctx, 0, body, MakeItemType(f), n, v));
    };
    put(FormatCode::kList, 3, nullptr);
    put(FormatCode::kU4, 1, &dataId);
    put(FormatCode::kU4, 1, &ceid);
    put(FormatCode::kList, 1, nullptr);
    put(FormatCode::kList, 2, nullptr);
    put(FormatCode::kU4, 1, &rptid);
    // L[15]: the fifteen puts that follow are its elements.
    put(FormatCode::kList, 15, nullptr);
    put(FormatCode::kAscii, 0, "LOT-2024-0001");
    put(FormatCode::kAscii, 0, "RECIPE_A");
    put(FormatCode::kU2, 4, u2);
    put(FormatCode::kI4, 1, &i4);
    put(FormatCode::kF8, 1, &f8);
    put(FormatCode::kF4, 3, f4);
    put(FormatCode::kBoolean, 2, flags);
    put(FormatCode::kBinary, 8, bin);
    put(FormatCode::kU8, 1, &u8);
    put(FormatCode::kAscii, 20, "WAFER-01");
    put(FormatCode::kU4, 1, &ceid);
    put(FormatCode::kI4, 1, &i4);
    put(FormatCode::kAscii, 0, "PROCESSING");
    put(FormatCode::kU2, 4, u2);
    put(FormatCode::kF8, 1, &f8);
    return QXSMssgPutEnd(&ctx);
}

// Counts items, lists included, until QXSMssgGetItem returns non-zero, copying values into the
// values buffer; returns -1 when init fails. Init runs on every call, so one context serves all
// iterations.
int WalkAll(MssgGetContext& ctx, const std::uint8_t* body, int length, std::uint8_t* values,
            int size) {
    if (QXSMssgGetInit(&ctx, 0, body, length, nullptr) != 0) {
        return -1;
    }
    int items = 0;
    std::uint32_t type;
    int unit;
    int count;
    while (QXSMssgGetItem(&ctx, 0, body, &type, &unit, &count, values, size) == 0) {
        ++items;
    }
    QXSMssgGetEnd(&ctx);
    return items;
}

void BM_EncodeEventReport(benchmark::State& state) {
    std::vector<std::uint8_t> body(4096);
    int length = 0;
    for (auto _ : state) {
        // The whole report is encoded again each iteration into the same buffer; length keeps the
        // last result for the byte count.
        length = BuildEventReport(body.data(), static_cast<int>(body.size()));
        benchmark::DoNotOptimize(body.data());
    }
    // Items per iteration are the fixed 22 puts; bytes use the length of the last encode.
    state.SetItemsProcessed(state.iterations() * kEventItems);
    state.SetBytesProcessed(state.iterations() * length);
}

void BM_DecodeEventReport(benchmark::State& state) {
    std::vector<std::uint8_t> body(4096);
    // Encoded once outside the timed loop, so only decoding is measured.
    const int length = BuildEventReport(body.data(), static_cast<int>(body.size()));
    auto ctx = std::make_unique<MssgGetContext>();
    std::vector<std::uint8_t> values(65536);
    int items = 0;
    for (auto _ : state) {
        items = WalkAll(*ctx, body.data(), length, values.data(), static_cast<int>(values.size()));
        benchmark::DoNotOptimize(values.data());
    }
    // Checked after timing: a walk that stops early or runs long fails the run instead of
    // reporting a misleading rate.
    if (items != kEventItems) {
        state.SkipWithError("unexpected item count");
    }
    state.SetItemsProcessed(state.iterations() * items);
    state.SetBytesProcessed(state.iterations() * length);
}

void BM_MemcpyEventReport(benchmark::State& state) {
    std::vector<std::uint8_t> body(4096);
    const int length = BuildEventReport(body.data(), static_cast<int>(body.size()));
    std::vector<std::uint8_t> copy(4096);
    for (auto _ : state) {
        std::memcpy(copy.data(), body.data(), static_cast<std::size_t>(length));
        // ClobberMemory makes the copied bytes count as observed, so the memcpy is kept.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * length);
}

void BM_EncodeBinary1MiB(benchmark::State& state) {
    const std::vector<std::uint8_t> data(kLargeSize, 0x5A);
    // The 8 bytes beyond the payload leave room for the item's own encoding bytes.
    std::vector<std::uint8_t> body(kLargeSize + 8);
    for (auto _ : state) {
        // A fresh context per iteration, so each pass encodes from the start of body.
        MssgPutContext ctx;
        (void)QXSMssgPutInit(&ctx, 0, body.data(), static_cast<int>(body.size()), nullptr);
        benchmark::DoNotOptimize(QXSMssgPutItem(&ctx, 0, body.data(),
                                                MakeItemType(FormatCode::kBinary),
                                                static_cast<int>(kLargeSize), data.data()));
        benchmark::DoNotOptimize(QXSMssgPutEnd(&ctx));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeSize));
}

void BM_DecodeBinary1MiB(benchmark::State& state) {
    const std::vector<std::uint8_t> data(kLargeSize, 0x5A);
    std::vector<std::uint8_t> body(kLargeSize + 8);
    // Encoded once and untimed; the init and put results are discarded and only the length from
    // QXSMssgPutEnd is used.
    MssgPutContext put;
    (void)QXSMssgPutInit(&put, 0, body.data(), static_cast<int>(body.size()), nullptr);
    (void)QXSMssgPutItem(&put, 0, body.data(), MakeItemType(FormatCode::kBinary),
                         static_cast<int>(kLargeSize), data.data());
    const int length = QXSMssgPutEnd(&put);
    auto ctx = std::make_unique<MssgGetContext>();
    std::vector<std::uint8_t> values(kLargeSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            WalkAll(*ctx, body.data(), length, values.data(), static_cast<int>(values.size())));
        benchmark::ClobberMemory();
    }
    // One item per walk; the byte count is the payload, not the encoded length.
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeSize));
}

void BM_Memcpy1MiB(benchmark::State& state) {
    const std::vector<std::uint8_t> data(kLargeSize, 0x5A);
    std::vector<std::uint8_t> copy(kLargeSize);
    for (auto _ : state) {
        // Baseline for the two 1 MiB cases: the same byte count, copied once per iteration.
        std::memcpy(copy.data(), data.data(), kLargeSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeSize));
}

BENCHMARK(BM_EncodeEventReport);
BENCHMARK(BM_DecodeEventReport);
BENCHMARK(BM_MemcpyEventReport);
BENCHMARK(BM_EncodeBinary1MiB);
BENCHMARK(BM_DecodeBinary1MiB);
BENCHMARK(BM_Memcpy1MiB);

}  // namespace
}  // namespace qx
