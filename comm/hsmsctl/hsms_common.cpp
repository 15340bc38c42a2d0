/*
 * Shared helpers of the HSMS control procedures. They put body-less event and request records on
 * the receive and send queues, wake every HSMS thread for a stop and build control headers under
 * the SECSMODE session-id rules. They also read the selection state of one session or of the whole
 * link.
 */
#include "comm/hsmsctl/hsms_common.h"

#include <array>

#include "comm/block/modes.h"
#include "comm/block/queue_room.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "comm/hsmsstate/hsms_state.h"
#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Events and control requests wait for a free slot instead of being dropped:
// data keeps a reserve free for them, so they wait only behind their own kind.
int PutHead(acb& a, QueueObject& q, int req, int rtn, const SecsHeader* head,
            const char* who) noexcept {
    // Only req, rtn and an optional header are set; with a null `head` the header keeps its
    // default.
    QdtHead h;
    h.req = req;
    h.rtn = rtn;
    if (head != nullptr) h.header = *head;
    std::array<std::uint8_t, kQdtHeadSize> record{};
    const int n = QdtBuild(record, h, {});
    // A failed build is returned before anything is queued.
    if (n < 0) return n;
    return PutWaitingForRoom(a, q, record.data(), n, 0, nullptr, who);
}

}  // namespace

int PutReceiveEvent(acb& a, int req, int rtn, const SecsHeader* head) noexcept {
    // `qrp` is the receive queue the application reads.
    return PutHead(a, *a.qrp, req, rtn, head, "HSMS event");
}

int PutSendRequest(acb& a, int req, int rtn, const SecsHeader& head) noexcept {
    // `qsp` is the send queue the send thread takes requests from.
    return PutHead(a, *a.qsp, req, rtn, &head, "HSMS control");
}

void HsmsRequestStop(acb& a) noexcept {
    // `fexit` is set before the wake-ups, so every woken wait finds it through StopRequested.
    a.fexit.store(1);
    a.net.stop.Signal();
    HsmsWakeLink(a);
}

std::uint16_t ControlSessionId(const acb& a, std::uint16_t id) noexcept {
    const auto cfg = a.Settings();
    // Example with the device-id mode on: id 0x8005 on the host side becomes 0x0005, and id 0x0005
    // on the equipment side becomes 0x8005.
    if (id == kControlSession || (cfg->secsmode & secsmode::kSecs1DeviceIds) == 0) return id;
    auto cut = static_cast<std::uint16_t>(id & 0x7FFF);
    if (cfg->secsmode & secsmode::kEquipment) cut |= 0x8000;
    return cut;
}

SecsHeader ControlHeader(const acb& a, std::uint16_t session, int byte2, int byte3, int stype,
                         std::uint32_t system_bytes) noexcept {
    SecsHeader h;
    h.device = ControlSessionId(a, session);
    h.stream = static_cast<std::uint8_t>(byte2);
    h.function = static_cast<std::uint8_t>(byte3);
    h.byte4 = 0;
    h.byte5 = static_cast<std::uint8_t>(stype);
    h.SetSystemBytes(system_bytes);
    return h;
}

int RequestByte2(const acb& a) noexcept {
    return (a.Settings()->secsmode & secsmode::kControlBit7) != 0 ? 0x80 : 0;
}

int WriteControl(acb& a, const SecsHeader& head) noexcept {
    const int rc = TCPWrite(a, head, {});
    // A positive byte count from TCPWrite is reduced to kOk.
    return rc < 0 ? rc : kOk;
}

int SessionState(const acb& a, int pos) noexcept {
    // A device state is read only in multi-session mode with `pos` in range; a `pos` of -1 falls
    // back to the link state `xstat`.
    if (HsmsMultiSession(a) && pos >= 0 && static_cast<std::size_t>(pos) < a.devst.size()) {
        return a.devst[static_cast<std::size_t>(pos)].load();
    }
    return a.xstat.load();
}

}  // namespace qx
