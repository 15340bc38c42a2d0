/*
 * Builds the operations view of both converter links on each call. It reads each link's status,
 * and its settings only while it is open, from the link's block, and notes state changes through
 * conv::NoteLinkState. It then judges health from readiness and from the relay stamps in
 * conv::Counters(). Observe and CheckHealth run the same full pass under one mutex, so the
 * TakeWatch state and the state notes are updated by one caller at a time.
 */
#include "converter/ops/ops_view.h"

#include <algorithm>

#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/block/modes.h"
#include "converter/core/conv_counters.h"
#include "converter/core/qxsconv.h"

namespace qx::ops {
namespace {

constexpr int kAutoStuckMarginS = 15;
constexpr auto kRelaxed = std::memory_order_relaxed;

QueueView ViewOf(const QueueFill& q) {
    QueueView v;
    v.depth = q.depth;
    v.capacity = q.capacity;
    return v;
}

void FillStatic(LinkView& v, const LinkSettings& a, const LinkStatus& status) {
    v.hsms = (a.secsmode & secsmode::kHsms) != 0;
    v.multi_session = v.hsms && (a.secsmode & secsmode::kMultiSession) != 0;
    const bool equipment = (a.secsmode & secsmode::kEquipment) != 0;
    v.role = equipment ? "equipment" : "host";
    // SECS-I over TCP has a host and port like HSMS, while a plain SECS-I line only names its
    // device.
    const bool tcp = v.hsms || (a.secsmode & secsmode::kSecs1OverTcp) != 0;
    if (v.hsms) {
        // The role reads, for example, "equipment,passive" for HSMS or "host,master" for SECS-I.
        v.role += (a.secsmode & secsmode::kActive) ? ",active" : ",passive";
    } else {
        v.role += (a.secsmode & secsmode::kMaster) ? ",master" : ",slave";
    }
    if (!tcp) {
        v.peer = a.sdevice;
    } else if (a.host[0] != '\0') {
        v.peer = std::string(a.host) + ":" + std::to_string(a.port);
    } else {
        // With PORT 0 the port the system chose, once the link listens.
        std::string peer(1, ':');
        // A listen port of 0 or less means the link is not listening yet, so the configured port
        // is shown instead.
        peer += std::to_string(status.listen_port > 0 ? status.listen_port : a.port);
        v.peer = std::move(peer);
    }
    v.t3 = a.t3;
    if (v.multi_session) {
        for (const auto& [id, state] : status.devices) v.devices.emplace_back(id, state);
    }
}

}  // namespace

const char* StateName(int state, bool hsms) {
    switch (state) {
        case kConnected:
            return "connected";
        case kSelecting:
            return "selecting";
        case kSelected:
            return hsms ? "selected" : "ready";
        case kDeselecting:
            return "deselecting";
        // kNotConnected and any unknown code both read "not connected".
        default:
            return "not connected";
    }
}

// The start time later bounds the take stamp, so a relay that has never taken anything is timed
// from the monitor's creation.
OpsMonitor::OpsMonitor(int stuck_seconds)
    : stuck_seconds_(stuck_seconds), started_steady_ms_(conv::SteadyMs()) {}

OpsView OpsMonitor::Observe() {
    std::lock_guard lock(mu_);
    return ObserveLocked();
}

Health OpsMonitor::CheckHealth() {
    std::lock_guard lock(mu_);
    // Runs the whole observation, state notes and TakeWatch updates included, and keeps only the
    // verdict.
    return ObserveLocked().health;
}

OpsView OpsMonitor::ObserveLocked() {
    OpsView view;
    view.now_ms = conv::WallMs();
    const std::int64_t steady = conv::SteadyMs();
    // t3 stays 0 when neither link is open, so the automatic limit is then 15 s.
    int t3 = 0;
    for (int i = 0; i < 2; ++i) {
        LinkView& v = view.link[i];
        v.name = i == 0 ? "secs" : "hsms";
        const acb* a = QXSConvLink(i);
        LinkStatus status;
        v.open = QXSCommGetLinkStatus(a, &status) == 0 && status.open;
        v.state = v.open ? status.state : kNotConnected;
        LinkSettings settings;
        if (v.open && QXSCommGetSettings(a, &settings) == 0) {
            FillStatic(v, settings, status);
            v.connected = v.hsms ? v.state > kNotConnected : status.connected;
            v.ready = v.state == kSelected && v.connected;
            v.send_queue = ViewOf(status.send);
            v.receive_queue = ViewOf(status.receive);
            t3 = std::max(t3, settings.t3);
        }
        // A SECS-I line's state is its readiness with its connection.
        const int seen = v.hsms ? v.state : (v.ready ? kSelected : kNotConnected);
        v.since_ms = conv::NoteLinkState(i, seen, view.now_ms);
    }

    Health& h = view.health;
    h.links_up = view.link[0].ready && view.link[1].ready;
    // Each link that is not ready adds its cause (closed, not connected, or its state name),
    // joined to the others by "; ".
    for (const LinkView& v : view.link) {
        if (v.ready) continue;
        if (!h.reason.empty()) h.reason += "; ";
        h.reason += std::string(v.name) + " link " +
                    (!v.open        ? "closed"
                     : !v.connected ? "not connected"
                                    : StateName(v.state, v.hsms));
    }
    // Example: with STUCKTIME 0 and T3 values of 45 and 30, the limit is (45 + 15) * 1000 = 60000
    // ms; STUCKTIME 20 gives 20000 ms.
    const std::int64_t limit =
        1000LL * (stuck_seconds_ > 0 ? stuck_seconds_ : t3 + kAutoStuckMarginS);
    // Direction i relays from link i to the other, so i = 0 checks secs to hsms and i = 1 checks
    // hsms to secs; only the first check that fires is reported.
    for (int i = 0; i < 2; ++i) {
        const conv::LinkCounters& c = conv::Counters().link[i];
        const std::string from = view.link[i].name;
        const std::string to = view.link[1 - i].name;
        std::string why;
        const std::int64_t forward = c.forward_since_ms.load(kRelaxed);
        const std::int64_t none_since = c.no_result_since_ms.load(kRelaxed);
        const std::int64_t none_last = c.no_result_last_ms.load(kRelaxed);
        const std::int64_t taken = std::max(c.last_taken_ms.load(kRelaxed), started_steady_ms_);
        // A nonzero forward stamp marks one send still under way, and it counts as stuck once it
        // is older than the limit.
        if (forward != 0 && steady - forward > limit) {
            why = "relay " + from + " to " + to + " waits in one send for " +
                  std::to_string((steady - forward) / 1000) + " s";
        } else if (none_since != 0 && steady - none_since > limit && steady - none_last < limit) {
            // Missing results count only while the latest one is within the limit, so an old
            // streak that has since ended does not keep the relay stuck.
            why = "sends on " + to + " get no result since " +
                  std::to_string((steady - none_since) / 1000) + " s";
        } else if (taken_[i].Stuck(view.link[i].receive_queue.depth, taken, steady, limit)) {
            // The queue check leaves it to TakeWatch to time the wait from its first look at a
            // non-empty queue.
            why = "received messages of " + from + " not taken for " +
                  std::to_string((steady - taken) / 1000) + " s";
        }
        if (why.empty()) continue;
        h.stuck = true;
        if (!h.reason.empty()) h.reason += "; ";
        h.reason += why;
    }
    return view;
}

}  // namespace qx::ops
