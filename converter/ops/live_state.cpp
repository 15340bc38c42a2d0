/*
 * Builds the live page's state object by hand as JSON text: version, time, health, both links with
 * their shown status texts, per-link counter totals, and the open transactions with their age.
 * Each counter is read on its own with a relaxed load.
 */
#include "converter/ops/live_state.h"

#include <cstdio>

#include "converter/core/conv_counters.h"
#include "converter/core/conv_version.h"
#include "converter/core/open_transactions.h"
#include "converter/core/status_shown.h"
#include "converter/ops/json_text.h"

namespace qx::ops {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::string Bool(bool b) {
    return b ? "true" : "false";
}

// Adds the first n slots of a counter array into one number, for example all S9 functions or all
// send-error codes of a link.
std::string Sum(const conv::Counter* c, std::size_t n) {
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < n; ++i) total += c[i].load(kRelaxed);
    return std::to_string(total);
}

std::string Counts(const conv::LinkCounters& c) {
    std::string s = "{";
    // Slots 0 and 1 are added, so received and sent count primary and reply messages together.
    s += "\"received\":" + std::to_string(c.received[0].load(kRelaxed) + c.received[1].load(kRelaxed));
    s += ",\"sent\":" + std::to_string(c.sent[0].load(kRelaxed) + c.sent[1].load(kRelaxed));
    s += ",\"t3_timeouts\":" + std::to_string(c.t3_timeouts.load(kRelaxed));
    s += ",\"s9_sent\":" + Sum(c.s9_sent, conv::kS9Slots);
    s += ",\"s9_received\":" + Sum(c.s9_received, conv::kS9Slots);
    s += ",\"refused\":" + Sum(c.send_errors, conv::kSendErrorSlots);
    s += ",\"rejects\":" + std::to_string(c.rejects.load(kRelaxed));
    s += ",\"connects\":" + std::to_string(c.connects.load(kRelaxed));
    s += ",\"disconnects\":" + std::to_string(c.disconnects.load(kRelaxed));
    return s + "}";
}

std::string LinkJson(const LinkView& v, const std::string& status) {
    std::string s = "{\"name\":" + JsonQuoted(v.name);
    s += ",\"status\":" + JsonQuoted(status);
    // HSMS with multi_session gives HSMS-GS, HSMS without it gives HSMS-SS, and anything else
    // gives SECS-I.
    s += ",\"protocol\":" +
         JsonQuoted(v.hsms ? (v.multi_session ? "HSMS-GS" : "HSMS-SS") : "SECS-I");
    s += ",\"open\":" + Bool(v.open);
    // A link that is not open reports "closed" whatever its state field holds.
    s += ",\"state\":" + JsonQuoted(v.open ? StateName(v.state, v.hsms) : "closed");
    s += ",\"connected\":" + Bool(v.connected);
    s += ",\"ready\":" + Bool(v.ready);
    s += ",\"role\":" + JsonQuoted(v.role);
    s += ",\"peer\":" + JsonQuoted(v.peer);
    // since_ms becomes whole seconds by integer division, so 1999 gives 1.
    s += ",\"since\":" + std::to_string(v.since_ms / 1000);
    s += ",\"t3_s\":" + std::to_string(v.t3);
    return s + "}";
}

std::string Xid(std::uint32_t xid) {
    char text[16];
    // Prints the upper and lower 16 bits as four hex digits each: 0x00120034 gives "0012.0034".
    // The text is at most 9 characters plus the terminator.
    std::snprintf(text, sizeof text, "%04x.%04x", xid >> 16, xid & 0xFFFF);
    return text;
}

}  // namespace

std::string LiveStateJson(const OpsView& view, std::int64_t steady_ms) {
    const conv::ShownStatus shown = conv::LastStatusTexts();
    const auto& counters = conv::Counters();
    std::string s = "{\"version\":" + JsonQuoted(conv::kConvVersion);
    s += ",\"now\":" + std::to_string(view.now_ms);
    s += ",\"healthy\":" + Bool(view.health.ok());
    s += ",\"reason\":" + JsonQuoted(view.health.reason);
    s += ",\"links\":[" + LinkJson(view.link[0], shown.text[0]) + "," +
         LinkJson(view.link[1], shown.text[1]) + "]";
    s += ",\"counters\":[" + Counts(counters.link[0]) + "," + Counts(counters.link[1]) + "]";
    std::uint64_t notKept = 0;
    const auto open = conv::OpenTx().Snapshot(&notKept);
    s += ",\"open\":[";
    for (std::size_t i = 0; i < open.size(); ++i) {
        const conv::OpenTransaction& t = open[i];
        if (i > 0) s += ',';
        char sf[16];
        // The high byte of sf without its top bit is the stream, and the low byte is the function:
        // 0x8103 gives S1F3.
        std::snprintf(sf, sizeof sf, "S%dF%d", (t.sf >> 8) & 0x7F, t.sf & 0xFF);
        // age_ms subtracts opened_ms from steady_ms, so the caller must pass the steady clock the
        // transactions were stamped with. t3_ms is the link's T3 in seconds times 1000, with
        // t.link selecting the entry of view.link.
        s += "{\"link\":" + JsonQuoted(t.link == 0 ? "secs" : "hsms") +
             ",\"sf\":" + JsonQuoted(sf) + ",\"did\":" + std::to_string(t.did) +
             ",\"xid\":" + JsonQuoted(Xid(t.xid)) +
             ",\"age_ms\":" + std::to_string(steady_ms - t.opened_ms) +
             ",\"t3_ms\":" + std::to_string(1000LL * view.link[t.link].t3) + "}";
    }
    s += "],\"open_not_kept\":" + std::to_string(notKept);
    return s + "}";
}

}  // namespace qx::ops
