// Records per second into one trace file with the library's default prefix
// (ATTR 0x810F), from one and from four threads, and the cost of a record
// that its level filters out.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "util/trace/trace.h"

namespace {

// One trace file shared by every benchmark thread; removed at exit.
struct SharedTrace {
    SharedTrace() {
        char tmpl[] = "/tmp/qx-trace-bench-XXXXXX";
        dir = mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
        QXWTraceSetDefaults(dir.c_str(), 0x0002, 0x810F, 5, 0);
        QXWTraceOpen(&ctx, 0x9000, "bench.trc", "bench", 0);
    }
    ~SharedTrace() {
        QXWTraceClose(&ctx);
        std::error_code ec;
        if (dir != "/tmp") std::filesystem::remove_all(dir, ec);
    }
    std::string dir;
    qx::TraceContext ctx;
};

SharedTrace& Shared() {
    static SharedTrace trace;
    return trace;
}

void BM_TraceWrite(benchmark::State& state) {
    qx::TraceContext& ctx = Shared().ctx;
    int i = 0;
    for (auto _ : state) {
        QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx, 0, 3, "CT",
                      "send S%dF%d W system=%08x len=%d", 1, 13, ++i, 128);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceWrite)->Threads(1)->Threads(4)->UseRealTime();

void BM_TraceFilteredOut(benchmark::State& state) {
    qx::TraceContext& ctx = Shared().ctx;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx, 0, 18, "DB", "never written %d", ++i));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceFilteredOut);

}  // namespace
