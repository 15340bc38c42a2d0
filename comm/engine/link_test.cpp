#include <atomic>
#include <cstdint>

#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "comm/qdt/qdt.h"
#include "comm/secs1engine/engine_records.h"
#include "util/trace/trace.h"

using namespace qx;

void ContLinkTest(acb& a, std::int64_t now) noexcept {
    if ((a.secsmode & secsmode::kHsms) == 0 || a.linkint < 1) return;
    // The HSMS threads set `xlt` too, whenever a link test goes out or comes in.
    const std::atomic_ref<std::int64_t> last(a.xlt);
    const std::int64_t seen = last.load(std::memory_order_relaxed);
    if (seen == 0) {
        last.store(now, std::memory_order_relaxed);
        return;
    }
    if (seen + a.linkint >= now) return;
    last.store(now, std::memory_order_relaxed);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 6, "CT", "Send LinkTest");
    QdtHead request;
    request.req = kReqLinktestReq;
    PutHeadOnly(a.qsp, request);
}

void ContLinkTest(acb& a) noexcept {
    ContLinkTest(a, EngineMonoSeconds(a));
}
