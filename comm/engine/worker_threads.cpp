#include <cinttypes>
#include <cstdio>

#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "comm/hsmsconn/hsms_conn.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/secs1engine/secs1_engine.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

using namespace qx;

namespace {

acb* BlockOf(const char* arg) {
    if (arg == nullptr) return nullptr;
    std::uint64_t v = 0;
    if (std::sscanf(arg, "%" SCNx64, &v) != 1) return nullptr;
    return reinterpret_cast<acb*>(v);
}

template <class Body>
int RunWorker(const char* name, const char* arg, Body body) {
    acb* a = BlockOf(arg);
    if (a == nullptr) return kInvalid;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a->trcp, 0, 1, "CT", "%s 0.00 START param=%s", name,
                  arg);
    if (!a->IsOpen()) return kNotOpen;
    const int rc = body(*a);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a->trcp, 0, 1, "CT", "%s 9.99 STOP  rtn=%d", name,
                  rc);
    return rc;
}

bool IsHsms(const acb& a) {
    return (a.Settings()->secsmode & secsmode::kHsms) != 0;
}

}  // namespace

int ThreadRecv(const char* arg) noexcept {
    return RunWorker("ThreadRecv", arg,
                     [](acb& a) { return IsHsms(a) ? RecvHSMS(a) : RecvSECS(a); });
}

int ThreadSend(const char* arg) noexcept {
    return RunWorker("ThreadSend", arg,
                     [](acb& a) { return IsHsms(a) ? SendHSMS(a) : SendSECS(a); });
}
