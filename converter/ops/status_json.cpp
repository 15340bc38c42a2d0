/*
 * Builds the JSON texts of /health and /status by string concatenation. Field pairs a quoted name
 * with a value that is already JSON. The counters come from conv::Counters() through relaxed
 * loads, so the figures of one reply need not come from the same instant. StatusJson nests
 * HealthJson and one LinkJson per link, each carrying its Counts object.
 */
#include "converter/ops/status_json.h"

#include <cstdio>

#include "converter/core/conv_counters.h"
#include "converter/core/conv_version.h"
#include "converter/ops/json_text.h"

namespace qx::ops {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// The value is inserted as it is, so callers quote strings with JsonQuoted and pass numbers and
// literals bare.
std::string Field(std::string_view name, const std::string& json_value) {
    return JsonQuoted(name) + ":" + json_value;
}

std::string Num(std::uint64_t v) {
    return std::to_string(v);
}

std::string Num(std::int64_t v) {
    return std::to_string(v);
}

// Milliseconds become seconds with three decimals, so 1234 gives "1.234".
std::string Seconds(std::int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

std::string Counts(const conv::LinkCounters& c) {
    std::string s = "{";
    s += Field("received_primaries", Num(c.received[0].load(kRelaxed))) + ",";
    s += Field("received_replies", Num(c.received[1].load(kRelaxed))) + ",";
    s += Field("sent_primaries", Num(c.sent[0].load(kRelaxed))) + ",";
    s += Field("sent_replies", Num(c.sent[1].load(kRelaxed))) + ",";
    s += Field("bytes_received", Num(c.bytes_received.load(kRelaxed))) + ",";
    s += Field("bytes_sent", Num(c.bytes_sent.load(kRelaxed))) + ",";
    s += Field("connects", Num(c.connects.load(kRelaxed))) + ",";
    s += Field("disconnects", Num(c.disconnects.load(kRelaxed))) + ",";
    s += Field("t3_timeouts", Num(c.t3_timeouts.load(kRelaxed))) + ",";
    s += Field("rejects", Num(c.rejects.load(kRelaxed))) + ",";
    // Each per-kind array is summed into one total.
    std::uint64_t s9sent = 0, s9recv = 0, errors = 0;
    for (const auto& n : c.s9_sent) s9sent += n.load(kRelaxed);
    for (const auto& n : c.s9_received) s9recv += n.load(kRelaxed);
    for (const auto& n : c.send_errors) errors += n.load(kRelaxed);
    s += Field("s9_sent", Num(s9sent)) + ",";
    s += Field("s9_received", Num(s9recv)) + ",";
    s += Field("send_errors", Num(errors)) + ",";
    const std::uint64_t n = c.latency_count.load(kRelaxed);
    const std::uint64_t sum = c.latency_sum_us.load(kRelaxed);
    s += Field("relayed_from_here", Num(n)) + ",";
    // The average is sum_us / count in whole microseconds, which Seconds shows as ms: 5000 us over
    // 2 relays gives 2500, shown as "2.500". With no relays the value is "0.000".
    s += Field("relay_latency_avg_ms", Seconds(n > 0 ? static_cast<std::int64_t>(sum / n) : 0));
    return s + "}";
}

std::string LinkJson(const LinkView& v, const conv::LinkCounters& c) {
    std::string s = "{";
    s += Field("link", JsonQuoted(v.name)) + ",";
    s += Field("open", v.open ? "true" : "false") + ",";
    // HSMS with multiple sessions is HSMS-GS and other HSMS is HSMS-SS; anything that is not HSMS
    // is SECS-I, including SECS-I over TCP.
    s += Field("protocol", JsonQuoted(v.hsms ? (v.multi_session ? "HSMS-GS" : "HSMS-SS") : "SECS-I")) +
         ",";
    s += Field("role", JsonQuoted(v.role)) + ",";
    s += Field("peer", JsonQuoted(v.peer)) + ",";
    s += Field("state", JsonQuoted(StateName(v.state, v.hsms))) + ",";
    s += Field("state_code", std::to_string(v.state)) + ",";
    s += Field("connected", v.connected ? "true" : "false") + ",";
    s += Field("ready", v.ready ? "true" : "false") + ",";
    s += Field("since", Seconds(v.since_ms)) + ",";
    // The devices array appears only when FillStatic filled devices, which it does only for
    // multi-session links.
    if (!v.devices.empty()) {
        std::string d = "[";
        for (const auto& [id, state] : v.devices) {
            if (d.size() > 1) d += ",";
            d += std::string("{") + Field("device", std::to_string(id)) + "," +
                 Field("state", JsonQuoted(StateName(state, true))) + "}";
        }
        s += Field("devices", d + "]") + ",";
    }
    // These stamps go through Seconds like since, so they read in seconds on the scale of the
    // stored milliseconds.
    s += Field("last_received", Seconds(c.last_received_ms.load(kRelaxed))) + ",";
    s += Field("last_sent", Seconds(c.last_sent_ms.load(kRelaxed))) + ",";
    s += Field("send_queue", std::string("{") + Field("depth", Num(v.send_queue.depth)) + "," +
                                 Field("capacity", Num(v.send_queue.capacity)) + "}") +
         ",";
    s += Field("receive_queue", std::string("{") + Field("depth", Num(v.receive_queue.depth)) + "," +
                                    Field("capacity", Num(v.receive_queue.capacity)) + "}") +
         ",";
    s += Field("counters", Counts(c));
    return s + "}";
}

}  // namespace

std::string HealthJson(const Health& h) {
    std::string s = "{";
    s += Field("status", JsonQuoted(h.ok() ? "ok" : "fail")) + ",";
    s += Field("links_up", h.links_up ? "true" : "false") + ",";
    s += Field("relay_stuck", h.stuck ? "true" : "false");
    // The reason key is left out when the link is healthy.
    if (!h.reason.empty()) {
        s += ",";
        s += Field("reason", JsonQuoted(h.reason));
    }
    return s + "}\n";
}

std::string StatusJson(const OpsView& v) {
    std::string s = "{";
    s += Field("version", JsonQuoted(conv::kConvVersion)) + ",";
    s += Field("started", Num(conv::Counters().start_time_s.load(kRelaxed))) + ",";
    s += Field("now", Seconds(v.now_ms)) + ",";
    // Drops the newline that HealthJson appends, so the object can sit inside the status object.
    s += Field("health", HealthJson(v.health).substr(0, HealthJson(v.health).size() - 1)) + ",";
    s += Field("links", std::string("[") + LinkJson(v.link[0], conv::Counters().link[0]) + "," +
                            LinkJson(v.link[1], conv::Counters().link[1]) + "]");
    return s + "}\n";
}

}  // namespace qx::ops
