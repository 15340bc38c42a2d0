/*
 * Builds an S9 error message for an offending message and queues it on the send queue, waiting for
 * room. The body is one binary item that holds the offending message's 10-byte header, in HSMS or
 * SECS-I wire form as the link mode selects. The message first gets fresh system bytes. The result
 * is traced at level 1 on failure and at level 3 otherwise.
 */
#include <array>
#include <cstdio>

#include "comm/block/modes.h"
#include "comm/block/queue_room.h"
#include "comm/qdt/qdt.h"
#include "comm/transact/transact.h"
#include "queue/store/queue.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr std::uint8_t kBinaryItem10[2] = {0x21, 0x0A};  // format 010, one length byte, 10
constexpr int kErrorBodySize = 12;

// Device word of the S9 message: the offending one, cut to 15 bits (with the
// equipment's R-bit) where the link uses SECS-I device ids.
std::uint16_t ErrorDevice(const acb& a, const SecsHeader& offending) noexcept {
    const auto cfg = a.Settings();
    const bool hsms = (cfg->secsmode & secsmode::kHsms) != 0;
    // Cut always on SECS-I links. On HSMS, cut only with SECS-I device ids and a device other than
    // 0xFFFF. Example: 0x8005 becomes 0x0005, or stays 0x8005 when kEquipment is set.
    const bool cut =
        !hsms || ((cfg->secsmode & secsmode::kSecs1DeviceIds) != 0 && offending.device != 0xFFFF);
    if (!cut) return offending.device;
    std::uint16_t d = offending.device & 0x7FFF;
    if (cfg->secsmode & secsmode::kEquipment) d |= 0x8000;
    return d;
}

}  // namespace

int SendErrorMessage(acb& a, const SecsHeader& offending, int stream, int function) noexcept {
    const auto cfg = a.Settings();
    QdtHead q;
    q.req = kReqData;
    q.header.device = ErrorDevice(a, offending);
    q.header.stream = static_cast<std::uint8_t>(stream & 0x7F);
    q.header.function = static_cast<std::uint8_t>(function);
    // Without new system bytes nothing is queued, and the failure code is returned.
    if (const int rc = NewSystemBytes(a, q.header, cfg->srcid1); rc < 0) return rc;

    std::array<std::uint8_t, kErrorBodySize> body{};
    body[0] = kBinaryItem10[0];
    body[1] = kBinaryItem10[1];
    const auto wire = std::span<std::uint8_t, 10>(body.data() + 2, 10);
    if (cfg->secsmode & secsmode::kHsms) {
        HeaderToWireHsms(offending, wire);
    } else {
        HeaderToWireSecs1(offending, wire);
    }

    std::array<std::uint8_t, kQdtOverhead + kErrorBodySize> record{};
    int rc = QdtBuild(record, q, body);
    // Only a built record (a positive length) is queued. A build failure is traced and returned as
    // it is.
    if (rc > 0) rc = PutWaitingForRoom(a, *a.qsp, record.data(), rc, 0, nullptr, "S9 message");
    char name[16];
    std::snprintf(name, sizeof name, "S%dF%d", stream & 0x7F, function);
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, rc < 0 ? 1 : 3, "CT",
                  "SendErrorMessage  3.00 QSend SECS (%-6s) Q.req=%d rtn=%d len=%u qrtn=%d", name,
                  q.req, q.rtn, static_cast<unsigned>(kErrorBodySize), rc);
    return rc;
}

}  // namespace qx
