/*
 * Keeps the tallies of connections and requests the operations endpoint turned away, and renders
 * them in the Prometheus text exposition format: one HELP and TYPE header per metric, followed by
 * its samples.
 */
#include "converter/ops/edge_counters.h"

namespace qx::ops {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Writes the two header lines once per metric; the samples that follow must use the same name.
void Counter(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " counter\n";
}

void Sample(std::string& out, const char* name, const char* labels,
            const std::atomic<std::uint64_t>& v) {
    out += name;
    out += labels;
    out += ' ';
    out += std::to_string(v.load(kRelaxed));
    out += '\n';
}

}  // namespace

// Maps a refusal verdict to its reason counter; an allowed request counts nothing. Relaxed adds
// suffice because each counter stands alone.
void EdgeCounters::Count(AccessVerdict v) {
    switch (v) {
        case AccessVerdict::kMethodNotAllowed:
            denied_method.fetch_add(1, kRelaxed);
            break;
        case AccessVerdict::kForbidden:
            denied_address.fetch_add(1, kRelaxed);
            break;
        case AccessVerdict::kUnauthorized:
            denied_token.fetch_add(1, kRelaxed);
            break;
        case AccessVerdict::kAllow:
            break;
    }
}

std::string EdgeMetricsText(const EdgeCounters& c) {
    std::string out;
    constexpr const char* kRefused = "brevonix_ops_connections_refused_total";
    Counter(out, kRefused, "Connections to this endpoint refused at once: every slot was busy.");
    Sample(out, kRefused, "", c.refused);
    constexpr const char* kCut = "brevonix_ops_requests_cut_total";
    Counter(out, kCut, "Connections closed because their request did not arrive in time.");
    Sample(out, kCut, "", c.cut);
    constexpr const char* kDenied = "brevonix_ops_requests_denied_total";
    Counter(out, kDenied, "Requests refused: method not GET or HEAD, address not allowed, token.");
    // The three reasons share one metric name and are told apart by label, e.g. a line reading
    // brevonix_ops_requests_denied_total{reason="token"} 3.
    Sample(out, kDenied, "{reason=\"method\"}", c.denied_method);
    Sample(out, kDenied, "{reason=\"address\"}", c.denied_address);
    Sample(out, kDenied, "{reason=\"token\"}", c.denied_token);
    return out;
}

}  // namespace qx::ops
