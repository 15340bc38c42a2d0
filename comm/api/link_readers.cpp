// The read-only views of a link for programs that do not include the block's
// layout: its settings, loaded settings, its status; and blocks made here.
// Any thread may read a link's settings and status while another opens,
// closes or resets it: the readers hold the block's view lock shared
// (comm/block/view_lock.h) while they copy.
#include <algorithm>
#include <memory>
#include <new>

#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/api/qxscomm.h"
#include "comm/block/acb.h"
#include "comm/block/view_lock.h"
#include "comm/params/qxslib.h"
#include "util/base/result.h"

namespace qx {
namespace {

// The counters are read without ordering, so a fill is a snapshot that may lag a concurrent put or
// get.
constexpr auto kRelaxed = std::memory_order_relaxed;

// An unopened queue gives the default fill. Depth is puts minus gets, kept between 0 and capacity:
// puts 12, gets 5 and count 4 give depth 4. A negative count gives capacity 0.
QueueFill FillOf(const QueueObject& q) {
    QueueFill f;
    if (!q.IsOpen()) return f;
    const std::uint64_t puts = q.puts.load(kRelaxed);
    const std::uint64_t gets = q.gets.load(kRelaxed);
    f.capacity = static_cast<std::uint64_t>(std::max(q.count, 0));
    f.depth = std::min(puts > gets ? puts - gets : 0, f.capacity);
    return f;
}

}  // namespace

std::vector<std::string> SettingsDumpLines(const LinkSettings& s) {
    return ParamDumpLines(static_cast<const ParamValues&>(s));
}

// Deletes through std::default_delete where acb is a complete type.
void BlockDeleter::operator()(acb* a) const noexcept {
    std::default_delete<acb>()(a);
}

// Allocation failure gives an empty pointer instead of an exception.
BlockPtr MakeBlock() noexcept {
    try {
        return BlockPtr(std::make_unique<acb>().release());
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace qx

int QXSCommGetSettings(const qx::acb* a, qx::LinkSettings* out) noexcept {
    if (a == nullptr || out == nullptr) return qx::kInvalid;
    try {
        const auto view = qx::ReadBlockView(a);
        // Copies the fixed parameters and the current settings into their base parts of `out`
        // under the shared view lock. A failed allocation while copying gives kNoMemory.
        static_cast<qx::AcbFixedParams&>(*out) = *a;
        static_cast<qx::AcbSettings&>(*out) = *a->Settings();
    } catch (const std::bad_alloc&) {
        return qx::kNoMemory;
    }
    return qx::kOk;
}

int QXSCommGetCurrentSettings(const qx::acb* a,
                              std::shared_ptr<const qx::AcbSettings>* out) noexcept {
    if (a == nullptr || out == nullptr) return qx::kInvalid;
    *out = a->Settings();
    return qx::kOk;
}

int QXSCommLoadSettings(const char* ini, const char* section, qx::LinkSettings* out) noexcept {
    if (out == nullptr) return qx::kInvalid;
    return qx::LoadParamValues(*out, ini, section);
}

int QXSCommGetLinkStatus(const qx::acb* a, qx::LinkStatus* out) noexcept {
    if (a == nullptr || out == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    qx::LinkStatus s;
    s.open = a->IsOpen();
    // A closed block reports not connected whatever `xstat` holds.
    s.state = s.open ? a->xstat.load() : qx::kNotConnected;
    s.connected = qx::Step(a->sd) > 0;
    s.listen_port = a->lport.load();
    s.send = qx::FillOf(a->qs);
    s.receive = qx::FillOf(a->qr);
    // A closed block gets no device list.
    if (!s.open) {
        *out = std::move(s);
        return qx::kOk;
    }
    try {
        // Limited by `ndev` (a negative value counts as 0) and by both arrays: `ndev` 5 with 3 ids
        // gives 3 devices.
        const auto n = std::min<std::size_t>(static_cast<std::size_t>(std::max(a->ndev, 0)),
                                             std::min(a->devid.size(), a->devst.size()));
        s.devices.reserve(n);
        for (std::size_t i = 0; i < n; ++i) s.devices.emplace_back(a->devid[i], a->devst[i].load());
    } catch (const std::bad_alloc&) {
        // On failure `out` is left as it was.
        return qx::kNoMemory;
    }
    *out = std::move(s);
    return qx::kOk;
}
