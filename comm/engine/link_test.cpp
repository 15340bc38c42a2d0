/*
 * Keeps HSMS links alive by queuing a Linktest.req once LINKINT seconds have passed since xlt, the
 * time of the last link test. It also tells the control loop when the next test falls due. Both
 * calls do nothing outside HSMS or when LINKINT is below one.
 */
#include <atomic>
#include <cstdint>

#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "comm/qdt/qdt.h"
#include "comm/secs1engine/engine_records.h"
#include "comm/transact/transact.h"
#include "util/trace/trace.h"

using namespace qx;

void ContLinkTest(acb& a, std::int64_t now) noexcept {
    const auto cfg = a.Settings();
    if ((cfg->secsmode & secsmode::kHsms) == 0 || cfg->linkint < 1) return;
    // The HSMS threads set `xlt` too, whenever a link test goes out or comes in.
    const std::atomic_ref<std::int64_t> last(a.xlt);
    const std::int64_t seen = last.load(std::memory_order_relaxed);
    // With no time recorded yet, the first call only starts the interval.
    if (seen == 0) {
        last.store(now, std::memory_order_relaxed);
        return;
    }
    // The product is formed in 64 bits. With LINKINT 30 and xlt 1000, a call at 31000 sends and
    // one at 30999 does not.
    if (now - seen < std::int64_t{cfg->linkint} * 1000) return;
    // The time is stored before queuing, so the next request waits a full interval.
    last.store(now, std::memory_order_relaxed);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 6, "CT", "Send LinkTest");
    QdtHead request;
    request.req = kReqLinktestReq;
    PutHeadOnly(a.qsp, request);
}

void ContLinkTest(acb& a) noexcept {
    ContLinkTest(a, TickMs());
}

std::int64_t LinkTestDue(acb& a) noexcept {
    const auto cfg = a.Settings();
    if ((cfg->secsmode & secsmode::kHsms) == 0 || cfg->linkint < 1) return 0;
    const std::int64_t seen = std::atomic_ref<std::int64_t>(a.xlt).load(std::memory_order_relaxed);
    // Zero tells the caller that nothing is due.
    return seen == 0 ? 0 : seen + std::int64_t{cfg->linkint} * 1000;
}
