/*
 * Renders the converter's link state and counters as a fixed-width text table with one column per
 * link, SECS-I for link 0 and HSMS for link 1. CountersText reads connection state from the
 * OpsView it is given and the running totals straight from the shared conv counters. Each counter
 * is loaded relaxed, so the figures form a loose snapshot rather than one consistent instant.
 */
#include "converter/ops/counters_text.h"

#include <cstdio>
#include <ctime>

#include "converter/core/conv_counters.h"

namespace qx::ops {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::string Clock(std::int64_t ms) {
    // A time of zero or below means the event has not happened yet and prints as a dash; otherwise
    // the milliseconds are cut to whole seconds and shown in local time.
    if (ms <= 0) return "-";
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Totals an array of per-kind counters, such as the S9 or send-error slots, into the one figure
// the table shows.
std::uint64_t Sum(const conv::Counter* c, std::size_t n) {
    std::uint64_t s = 0;
    for (std::size_t i = 0; i < n; ++i) s += c[i].load(kRelaxed);
    return s;
}

}  // namespace

std::string CountersText(const OpsView& v) {
    const auto& cs = conv::Counters();
    std::string out;
    char line[160];
    auto row = [&](const char* name, const std::string& a, const std::string& b) {
        // The name is left-aligned in 26 columns and each link right-aligned in 20; snprintf cuts
        // a row at 159 characters.
        std::snprintf(line, sizeof line, "%-26s %20s %20s\n", name, a.c_str(), b.c_str());
        out += line;
    };
    auto num = [](std::uint64_t n) { return std::to_string(n); };
    row("", "SECS-I", "HSMS");
    row("state", v.link[0].open ? StateName(v.link[0].state, false) : "closed",
        v.link[1].open ? StateName(v.link[1].state, true) : "closed");
    row("connected", v.link[0].connected ? "yes" : "no", v.link[1].connected ? "yes" : "no");
    row("since", Clock(v.link[0].since_ms), Clock(v.link[1].since_ms));
    const conv::LinkCounters& a = cs.link[0];
    const conv::LinkCounters& b = cs.link[1];
    row("connects", num(a.connects.load(kRelaxed)), num(b.connects.load(kRelaxed)));
    row("disconnects", num(a.disconnects.load(kRelaxed)), num(b.disconnects.load(kRelaxed)));
    row("primaries received", num(a.received[0].load(kRelaxed)), num(b.received[0].load(kRelaxed)));
    row("replies received", num(a.received[1].load(kRelaxed)), num(b.received[1].load(kRelaxed)));
    row("primaries sent", num(a.sent[0].load(kRelaxed)), num(b.sent[0].load(kRelaxed)));
    row("replies sent", num(a.sent[1].load(kRelaxed)), num(b.sent[1].load(kRelaxed)));
    row("bytes received", num(a.bytes_received.load(kRelaxed)),
        num(b.bytes_received.load(kRelaxed)));
    row("bytes sent", num(a.bytes_sent.load(kRelaxed)), num(b.bytes_sent.load(kRelaxed)));
    row("last received", Clock(a.last_received_ms.load(kRelaxed)),
        Clock(b.last_received_ms.load(kRelaxed)));
    row("last sent", Clock(a.last_sent_ms.load(kRelaxed)), Clock(b.last_sent_ms.load(kRelaxed)));
    row("T3 timeouts", num(a.t3_timeouts.load(kRelaxed)), num(b.t3_timeouts.load(kRelaxed)));
    row("S9 sent", num(Sum(a.s9_sent, conv::kS9Slots)), num(Sum(b.s9_sent, conv::kS9Slots)));
    row("S9 received", num(Sum(a.s9_received, conv::kS9Slots)),
        num(Sum(b.s9_received, conv::kS9Slots)));
    row("rejects", num(a.rejects.load(kRelaxed)), num(b.rejects.load(kRelaxed)));
    row("send errors", num(Sum(a.send_errors, conv::kSendErrorSlots)),
        num(Sum(b.send_errors, conv::kSendErrorSlots)));
    row("send queue", num(v.link[0].send_queue.depth) + "/" + num(v.link[0].send_queue.capacity),
        num(v.link[1].send_queue.depth) + "/" + num(v.link[1].send_queue.capacity));
    // Gives the mean relay time in milliseconds as the microsecond sum over the count, e.g. 4500
    // us over 3 relays prints 1.500 ms, and a dash when nothing was relayed. It writes into the
    // shared line buffer, but both calls return their copies before row runs and reuses that
    // buffer.
    auto average = [&](const conv::LinkCounters& c) {
        const std::uint64_t n = c.latency_count.load(kRelaxed);
        if (n == 0) return std::string("-");
        std::snprintf(
            line, sizeof line, "%.3f ms",
            static_cast<double>(c.latency_sum_us.load(kRelaxed)) / 1000.0 / static_cast<double>(n));
        return std::string(line);
    };
    row("relay time from here", average(a), average(b));
    out += "\nhealth: ";
    out += v.health.ok() ? "ok" : v.health.reason;
    out += '\n';
    return out;
}

}  // namespace qx::ops
