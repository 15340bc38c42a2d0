/*
 * Answers a state report request by copying the request header, putting the link state in `rtn`
 * and one byte per device state in the body, then queuing the record as a send result.
 */
#include <algorithm>
#include <array>

#include "comm/hsmsstate/hsms_state.h"
#include "queue/store/queue.h"
#include "util/trace/trace.h"

namespace qx {

int PostStateReport(acb& a, const QdtHead& request) noexcept {
    std::array<std::uint8_t, kStateReportDevices> states{};
    // Count is capped by `devst`, the report array and `ndev` (negative counts as 0); e.g. ndev 5
    // with 8 slots gives 5.
    const std::size_t n = std::min({a.devst.size(), states.size(),
                                    static_cast<std::size_t>(std::max(a.ndev, 0))});
    for (std::size_t i = 0; i < n; ++i) states[i] = a.devst[i].load();
    QdtHead answer = request;
    answer.rtn = a.xstat.load();
    answer.len = static_cast<int>(n);
    std::array<std::uint8_t, 64> record{};
    const int len = QdtBuild(record, answer, std::span<const std::uint8_t>(states.data(), n));
    // A build failure returns its code with nothing traced or queued.
    if (len < 0) return len;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 2, "CT",
                  "State report to the application  xstat=%d  devices=%zu", a.xstat.load(), n);
    return QXQPut(a.qcp, 0, record.data(), len);
}

}  // namespace qx
