#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "comm/qdt/qdt.h"
#include "comm/secs1engine/engine_records.h"
#include "util/trace/trace.h"

using namespace qx;

void ContLinkTest(acb& a, std::int64_t now) noexcept {
    if ((a.secsmode & secsmode::kHsms) == 0 || a.linkint < 1) return;
    if (a.xlt == 0) {
        a.xlt = now;
        return;
    }
    if (a.xlt + a.linkint >= now) return;
    a.xlt = now;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 6, "CT", "Send LinkTest");
    QdtHead request;
    request.req = kReqLinktestReq;
    PutHeadOnly(a.qsp, request);
}

void ContLinkTest(acb& a) noexcept {
    ContLinkTest(a, EngineMonoSeconds(a));
}
