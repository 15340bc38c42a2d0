/*
 * Renders the converter's metrics as Prometheus text. MetricsText passes one Exposition through
 * five writers in a fixed order: link states, traffic counters, queues, the latency histogram and
 * process facts. Each writer opens a family with Family, which writes HELP and TYPE and remembers
 * the name, then adds Samples that reuse that name with their own labels. Link states and queues
 * come from the OpsView passed in, counters come from conv::Counters() with relaxed loads, and
 * process figures come from ReadProcessStats.
 */
#include "converter/ops/metrics_text.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "converter/core/conv_counters.h"
#include "converter/core/conv_version.h"
#include "converter/core/qxsconv.h"
#include "converter/ops/ops_settings.h"
#include "converter/ops/process_stats.h"
#include "util/trace/trace.h"

namespace qx::ops {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// Label values by link index: 0 is secs and 1 is hsms, matching every loop over i < 2.
constexpr const char* kLinks[2] = {"secs", "hsms"};

// Text accumulator in which a Sample belongs to the family most recently opened by Family, so each
// family header must come before its samples.
class Exposition {
  public:
    void Family(std::string_view name, std::string_view type, std::string_view help) {
        name_ = name;
        out_ += "# HELP ";
        out_ += name;
        out_ += ' ';
        out_ += help;
        out_ += "\n# TYPE ";
        out_ += name;
        out_ += ' ';
        out_ += type;
        out_ += '\n';
    }
    // A sample of the current family; `suffix` for _bucket/_sum/_count,
    // `labels` already formatted (k="v",...), may be empty.
    void Sample(std::string_view labels, double value, std::string_view suffix = {}) {
        // For example, after Family("brevonix_link_up", ...), Sample("link=\"secs\"", 1.0) appends
        // brevonix_link_up{link="secs"} 1.
        out_ += name_;
        out_ += suffix;
        if (!labels.empty()) {
            out_ += '{';
            out_ += labels;
            out_ += '}';
        }
        char number[32];
        // %.15g prints whole numbers without a fraction (3.0 as 3) and keeps at most 15
        // significant digits. The leading space separates the value from the name and labels.
        std::snprintf(number, sizeof number, " %.15g\n", value);
        out_ += number;
    }
    void Sample(std::string_view labels, std::uint64_t value, std::string_view suffix = {}) {
        // Counters pass through double, which holds integers exactly only up to 2^53.
        Sample(labels, static_cast<double>(value), suffix);
    }
    // Moves the text out and leaves out_ moved-from, so one Exposition yields one document.
    std::string Take() { return std::move(out_); }

  private:
    std::string out_;
    std::string name_;
};

std::string Link(int i) {
    return std::string("link=\"") + kLinks[i] + "\"";
}

// Label values hold only our own fixed texts and numbers; escape anyway.
std::string Escaped(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '\\' || ch == '"') out += '\\';
        if (ch == '\n') {
            out += "\\n";
            continue;
        }
        out += ch;
    }
    return out;
}

void LinkStates(Exposition& x, const OpsView& v) {
    x.Family("brevonix_link_up", "gauge",
             "1 when the link is connected (SECS-I: the line, or its TCP peer, is there).");
    for (int i = 0; i < 2; ++i) x.Sample(Link(i), v.link[i].connected ? 1.0 : 0.0);
    x.Family("brevonix_link_ready", "gauge",
             "1 when the link is selected (HSMS) or ready (SECS-I).");
    for (int i = 0; i < 2; ++i) x.Sample(Link(i), v.link[i].ready ? 1.0 : 0.0);
    x.Family("brevonix_link_state", "gauge",
             "Link state: 0 not connected, 1 connected, 2 selecting, 3 selected/ready, 4 "
             "deselecting.");
    // The state field is cast to double and used as the sample value.
    for (int i = 0; i < 2; ++i) x.Sample(Link(i), static_cast<double>(v.link[i].state));
    x.Family("brevonix_link_state_change_timestamp_seconds", "gauge",
             "Time of the link's last state change, seconds since 1970.");
    for (int i = 0; i < 2; ++i) x.Sample(Link(i), static_cast<double>(v.link[i].since_ms) / 1000.0);
    x.Family("brevonix_device_state", "gauge",
             "State of one session of a multi-session HSMS link, by device id.");
    // One sample per entry of devices on each link; the family header is written even when no link
    // has devices.
    for (int i = 0; i < 2; ++i) {
        for (const auto& [id, state] : v.link[i].devices)
            x.Sample(Link(i) + ",device=\"" + std::to_string(id) + "\"",
                     static_cast<double>(state));
    }
}

void Traffic(Exposition& x) {
    const auto& c = conv::Counters();
    x.Family("brevonix_link_connects_total", "counter", "Connections made (SECS-I: line ready).");
    for (int i = 0; i < 2; ++i) x.Sample(Link(i), c.link[i].connects.load(kRelaxed));
    x.Family("brevonix_link_disconnects_total", "counter", "Connections lost or closed.");
    for (int i = 0; i < 2; ++i) x.Sample(Link(i), c.link[i].disconnects.load(kRelaxed));

    x.Family("brevonix_messages_total", "counter",
             "Data messages received on or sent to the link, by direction and type.");
    // Two links times two types times two directions gives eight samples.
    for (int i = 0; i < 2; ++i) {
        for (int t = 0; t < 2; ++t) {
            const std::string type = t == 0 ? "primary" : "reply";
            x.Sample(Link(i) + ",direction=\"received\",type=\"" + type + "\"",
                     c.link[i].received[t].load(kRelaxed));
            x.Sample(Link(i) + ",direction=\"sent\",type=\"" + type + "\"",
                     c.link[i].sent[t].load(kRelaxed));
        }
    }
    x.Family("brevonix_message_bytes_total", "counter",
             "Message body bytes received on or sent to the link.");
    for (int i = 0; i < 2; ++i) {
        x.Sample(Link(i) + ",direction=\"received\"", c.link[i].bytes_received.load(kRelaxed));
        x.Sample(Link(i) + ",direction=\"sent\"", c.link[i].bytes_sent.load(kRelaxed));
    }
    x.Family("brevonix_last_message_timestamp_seconds", "gauge",
             "Time of the last data message received on or sent to the link, seconds since 1970 "
             "(0: none yet).");
    for (int i = 0; i < 2; ++i) {
        x.Sample(Link(i) + ",direction=\"received\"",
                 static_cast<double>(c.link[i].last_received_ms.load(kRelaxed)) / 1000.0);
        x.Sample(Link(i) + ",direction=\"sent\"",
                 static_cast<double>(c.link[i].last_sent_ms.load(kRelaxed)) / 1000.0);
    }
    x.Family("brevonix_t3_timeouts_total", "counter", "Replies that did not come within T3.");
    for (int i = 0; i < 2; ++i) x.Sample(Link(i), c.link[i].t3_timeouts.load(kRelaxed));
    x.Family("brevonix_rejects_total", "counter", "Reject.req received for a message sent.");
    for (int i = 0; i < 2; ++i) x.Sample(Link(i), c.link[i].rejects.load(kRelaxed));

    x.Family("brevonix_s9_messages_total", "counter",
             "Stream 9 error messages sent (by the library or relayed) and received, by "
             "function (0: any other).");
    for (int i = 0; i < 2; ++i) {
        // One label per slot; S9SlotFunction gives the slot's function number, which the HELP text
        // says is 0 for any other function.
        for (std::size_t s = 0; s < conv::kS9Slots; ++s) {
            const std::string fn = std::to_string(conv::S9SlotFunction(s));
            x.Sample(Link(i) + ",direction=\"sent\",function=\"" + fn + "\"",
                     c.link[i].s9_sent[s].load(kRelaxed));
            x.Sample(Link(i) + ",direction=\"received\",function=\"" + fn + "\"",
                     c.link[i].s9_received[s].load(kRelaxed));
        }
    }
    x.Family("brevonix_send_errors_total", "counter",
             "Relayed messages the link refused or could not send, by result code (other: any "
             "code not listed).");
    for (int i = 0; i < 2; ++i) {
        for (std::size_t s = 0; s < conv::kSendErrorSlots; ++s) {
            // Slots past the listed codes are labelled other.
            const std::string code = s < conv::kSendErrorCodes.size()
                                         ? std::to_string(conv::kSendErrorCodes[s])
                                         : "other";
            x.Sample(Link(i) + ",code=\"" + code + "\"", c.link[i].send_errors[s].load(kRelaxed));
        }
    }
}

void Queues(Exposition& x, const OpsView& v) {
    x.Family("brevonix_queue_depth", "gauge", "Records waiting in the link's queue.");
    for (int i = 0; i < 2; ++i) {
        x.Sample(Link(i) + ",queue=\"send\"", v.link[i].send_queue.depth);
        x.Sample(Link(i) + ",queue=\"receive\"", v.link[i].receive_queue.depth);
    }
    x.Family("brevonix_queue_capacity", "gauge", "Records the link's queue holds.");
    for (int i = 0; i < 2; ++i) {
        x.Sample(Link(i) + ",queue=\"send\"", v.link[i].send_queue.capacity);
        x.Sample(Link(i) + ",queue=\"receive\"", v.link[i].receive_queue.capacity);
    }
}

void Latency(Exposition& x) {
    const auto& c = conv::Counters();
    x.Family("brevonix_relay_latency_seconds", "histogram",
             "Time from taking a message off the receiving link to the other link's send result.");
    for (int i = 0; i < 2; ++i) {
        // The link the relayed messages were received on.
        const std::string from = Link(i);
        // Bucket counts are stored per slot and made cumulative here: slot counts 2, 3, 1 give
        // buckets 2, 5, 6.
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < conv::kLatencyBuckets; ++b) {
            cumulative += c.link[i].latency[b].load(kRelaxed);
            char le[32];
            // A slot with a bound prints it in seconds, so 5000 µs gives 0.005; any slot past the
            // bounds list is the +Inf bucket.
            if (b < conv::kLatencyBoundsUs.size()) {
                std::snprintf(le, sizeof le, "%g",
                              static_cast<double>(conv::kLatencyBoundsUs[b]) / 1e6);
            } else {
                std::snprintf(le, sizeof le, "+Inf");
            }
            x.Sample(from + ",le=\"" + le + "\"", cumulative, "_bucket");
        }
        // The sum is read on its own in microseconds and divided by 1e6.
        x.Sample(from, static_cast<double>(c.link[i].latency_sum_us.load(kRelaxed)) / 1e6, "_sum");
        // The count is the +Inf bucket, so the two never disagree in one scrape.
        x.Sample(from, cumulative, "_count");
    }
}

void Process(Exposition& x, const OpsView& v) {
    x.Family("brevonix_relay_stuck", "gauge",
             "1 when the relay has made no progress for too long.");
    // Unlabeled sample: empty labels leave out the braces.
    x.Sample("", v.health.stuck ? 1.0 : 0.0);
    x.Family("brevonix_healthy", "gauge", "1 when both links are up and the relay is not stuck.");
    x.Sample("", v.health.ok() ? 1.0 : 0.0);
    x.Family("brevonix_trace_write_errors_total", "counter",
             "Trace records that could not be written to their file.");
    x.Sample("", TraceWriteErrors());
    x.Family("process_start_time_seconds", "gauge",
             "Start time of the process, seconds since 1970.");
    x.Sample("", static_cast<double>(conv::Counters().start_time_s.load(kRelaxed)));
    const ProcessStats p = ReadProcessStats();
    // All four process_* families are left out when the stats could not be read.
    if (p.ok) {
        x.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
        x.Sample("", p.resident_bytes);
        x.Family("process_open_fds", "gauge", "Number of open file descriptors.");
        x.Sample("", p.open_fds);
        x.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
        x.Sample("", p.max_fds);
        x.Family("process_cpu_seconds_total", "counter", "User and system CPU time, seconds.");
        x.Sample("", p.cpu_seconds);
    }
    x.Family("brevonix_build_info", "gauge",
             "Version of the converter and the line it serves; always 1.");
    // Build info carries its values in escaped labels, with a constant sample of 1.
    x.Sample("version=\"" + Escaped(conv::kConvVersion) + "\",date=\"" + Escaped(conv::kConvDate) +
                 "\",line=\"" + Escaped(LineName(QXSConvIni(0))) + "\"",
             1.0);
}

}  // namespace

std::string MetricsText(const OpsView& view) {
    // The call order here is the family order in the output.
    Exposition x;
    LinkStates(x, view);
    Traffic(x);
    Queues(x, view);
    Latency(x);
    Process(x, view);
    return x.Take();
}

}  // namespace qx::ops
