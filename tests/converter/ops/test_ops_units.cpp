// The operations side without processes: the exposition is well formed and
// carries what the relay counted, endpoints and settings are read right, and
// the relay is judged stuck exactly when it makes no progress for too long.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "converter/core/conv_counters.h"
#include "converter/core/conv_state.h"
#include "converter/ops/metrics_text.h"
#include "converter/ops/ops_settings.h"
#include "converter/ops/ops_view.h"
#include "converter/ops/status_json.h"
#include "tests/converter/ops/exposition_parser.h"
#include "tests/support/wait/wait.h"
#include "util/base/result.h"

namespace {

using qx::test::ParseExposition;

// The good text has a counter named *_total and a histogram whose buckets are cumulative and whose
// +Inf bucket equals h_count. Each bad case breaks exactly one such rule. Examples are "1,5" with
// a decimal comma, g's series reappearing after the k family, and a counter that is negative.
TEST(ExpositionParser, RejectsWhatAScraperWouldMisread) {
    const std::string good =
        "# HELP a_total A.\n# TYPE a_total counter\na_total{link=\"x\"} 3\n"
        "# HELP h Hist.\n# TYPE h histogram\nh_bucket{le=\"0.1\"} 1\nh_bucket{le=\"+Inf\"} 2\n"
        "h_sum 0.3\nh_count 2\n";
    EXPECT_TRUE(ParseExposition(good).errors.empty());
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"no TYPE", "a_total 1\n"},
        {"counter not *_total", "# TYPE a counter\na 1\n"},
        {"value not a number", "# TYPE g gauge\ng 1,5\n"},
        {"unquoted label", "# TYPE g gauge\ng{link=x} 1\n"},
        {"bad escape", "# TYPE g gauge\ng{link=\"a\\t\"} 1\n"},
        {"repeated series", "# TYPE g gauge\ng{a=\"1\"} 1\ng{a=\"1\"} 2\n"},
        {"family split", "# TYPE g gauge\ng 1\n# TYPE k gauge\nk 1\ng{a=\"2\"} 1\n"},
        {"no final line feed", "# TYPE g gauge\ng 1"},
        {"buckets not cumulative",
         "# TYPE h histogram\nh_bucket{le=\"1\"} 3\nh_bucket{le=\"+Inf\"} 2\nh_sum 1\nh_count 2\n"},
        {"no +Inf bucket", "# TYPE h histogram\nh_bucket{le=\"1\"} 3\nh_sum 1\nh_count 3\n"},
        {"count differs", "# TYPE h histogram\nh_bucket{le=\"+Inf\"} 3\nh_sum 1\nh_count 4\n"},
        {"negative counter", "# TYPE a_total counter\na_total -1\n"},
        {"empty line", "# TYPE g gauge\n\ng 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseExposition(c.text).errors.empty());
    }
}

// Only req, sf and rtn are set, and value-initialisation zeroes the other fields.
qx::cdt Record(int req, int sf, int rtn) {
    qx::cdt r{};
    r.req = req;
    r.sf = sf;
    r.rtn = rtn;
    return r;
}

TEST(MetricsText, IsWellFormedAndCarriesTheRelaysCounts) {
    using namespace qx::conv;
    // The counters are process-wide, so the test compares snapshots taken before and after, and
    // checks only the differences.
    const auto before = ParseExposition(qx::ops::MetricsText(qx::ops::OpsMonitor(5).Observe()));
    ASSERT_TRUE(before.errors.empty()) << before.errors.front();
    // A negative value is taken as an absent series by the "missing" assertion below.
    const auto was = [&](const std::string& s) { return before.Value(s); };

    // A primary from the SECS-I side relayed, its reply back, one refused
    // forward, a T3 expiry and an S9F9 the library sent, on the HSMS side.
    const qx::cdt primary = Record(0, 0x8101, 12);
    // CountTaken returns a stamp that ForwardEnd uses, with ForwardBegin in between. Link 0 is
    // secs and link 1 is hsms, per the table. Two primaries taken on secs give received 2 and
    // bytes 12+12=24. Only the first forward reached hsms (sent 1, 12 bytes).
    const std::int64_t t0 = CountTaken(0, primary);
    ForwardBegin(0);
    ForwardEnd(0, primary, 12, t0);
    const qx::cdt reply = Record(0, 0x0102, 30);
    const std::int64_t t1 = CountTaken(1, reply);
    ForwardBegin(1);
    ForwardEnd(1, reply, 30, t1);
    const std::int64_t t2 = CountTaken(0, primary);
    ForwardBegin(0);
    // The forward ending with kNotReady adds a send error on hsms but no latency sample. That is
    // why each latency count below rises by 1 and not 2.
    ForwardEnd(0, primary, qx::kNotReady, t2);
    (void)CountTaken(1, Record(83, 0x8101, -983));
    (void)CountTaken(1, Record(69, 0x0909, -969));

    // The table expects the two records taken on link 1 above with negative rtn to count as one T3
    // expiry and one S9 sent.
    const auto after = ParseExposition(qx::ops::MetricsText(qx::ops::OpsMonitor(5).Observe()));
    ASSERT_TRUE(after.errors.empty()) << after.errors.front();
    struct Case {
        std::string series;
        double added;
    } cases[] = {
        {"brevonix_messages_total{link=\"secs\",direction=\"received\",type=\"primary\"}", 2},
        {"brevonix_messages_total{link=\"hsms\",direction=\"sent\",type=\"primary\"}", 1},
        {"brevonix_messages_total{link=\"hsms\",direction=\"received\",type=\"reply\"}", 1},
        {"brevonix_messages_total{link=\"secs\",direction=\"sent\",type=\"reply\"}", 1},
        {"brevonix_message_bytes_total{link=\"secs\",direction=\"received\"}", 24},
        {"brevonix_message_bytes_total{link=\"hsms\",direction=\"sent\"}", 12},
        {"brevonix_message_bytes_total{link=\"secs\",direction=\"sent\"}", 30},
        {"brevonix_send_errors_total{link=\"hsms\",code=\"-8\"}", 1},
        {"brevonix_t3_timeouts_total{link=\"hsms\"}", 1},
        {"brevonix_s9_messages_total{link=\"hsms\",direction=\"sent\",function=\"9\"}", 1},
        {"brevonix_relay_latency_seconds_count{link=\"secs\"}", 1},
        {"brevonix_relay_latency_seconds_count{link=\"hsms\"}", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.series);
        ASSERT_GE(was(c.series), 0) << "missing";
        EXPECT_EQ(after.Value(c.series) - was(c.series), c.added);
    }
    // The build_info label "line" is expected empty because no settings file was read.
    EXPECT_EQ(after.types.at("brevonix_relay_latency_seconds"), "histogram");
    // Without a running converter there is no settings file: the line is "".
    EXPECT_EQ(after.Value("brevonix_build_info{version=\"" + std::string(kConvVersion) +
                          "\",date=\"" + kConvDate + "\",line=\"\"}"),
              1);
    // The conventions: standard process metrics, timestamps named so, one
    // brevonix_link_up per link.
    for (const char* gauge : {"process_resident_memory_bytes", "process_open_fds", "process_max_fds",
                              "process_start_time_seconds"}) {
        SCOPED_TRACE(gauge);
        EXPECT_EQ(after.types.at(gauge), "gauge");
        EXPECT_GT(after.Value(gauge), 0);
    }
    EXPECT_EQ(after.types.at("process_cpu_seconds_total"), "counter");
    EXPECT_GE(after.Value("process_cpu_seconds_total"), 0);
    EXPECT_LE(after.Value("process_open_fds"), after.Value("process_max_fds"));
    // Each link must have both its up gauge and its state-change timestamp.
    for (const char* link : {"secs", "hsms"}) {
        const std::string l = std::string("{link=\"") + link + "\"}";
        EXPECT_GE(after.Value("brevonix_link_up" + l), 0);
        EXPECT_GE(after.Value("brevonix_link_state_change_timestamp_seconds" + l), 0);
    }
    // Any gauge with _seconds in its name must name a point in time, which rules out durations
    // exposed as gauges.
    for (const auto& [name, type] : after.types) {
        if (name.find("_seconds") == std::string::npos || type != "gauge") continue;
        SCOPED_TRACE(name);
        // Points in time end in _timestamp_seconds (or are the process' start).
        EXPECT_TRUE(name.ends_with("_timestamp_seconds") || name == "process_start_time_seconds");
    }
}

// A bare port, or ":port", defaults to host 127.0.0.1. IPv6 needs brackets, so "::1:9464" is
// rejected. Port 0 is accepted, while 70000, non-digits, an empty port and empty text are refused.
TEST(OpsSettings, EndpointTexts) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:9464", true, "127.0.0.1", 9464},
        {":9464", true, "127.0.0.1", 9464},
        {"9464", true, "127.0.0.1", 9464},
        {"0.0.0.0:0", true, "0.0.0.0", 0},
        {"[::1]:9464", true, "::1", 9464},
        {"::1:9464", false, "", 0},
        {"host:", false, "", 0},
        {"host:70000", false, "", 0},
        {"host:94x", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qx::ops::Endpoint e;
        ASSERT_EQ(qx::ops::ParseEndpoint(c.text, e), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(e.host, c.host);
        EXPECT_EQ(e.port, c.port);
    }
}

TEST(OpsSettings, ReadFromTheConvertersOwnSection) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("ops-settings-" + std::to_string(::getpid()) + ".ini");
    // Only the [converter] section counts, with section and key matched regardless of case, and
    // the "; loopback" remark is dropped from the value. The METRICS values under DEFAULT and SECS
    // must be ignored.
    std::ofstream(path) << "[DEFAULT]\nMETRICS = 1.2.3.4:1\n[SECS]\nMETRICS = 9.9.9.9:9\n"
                           "[converter]\nmetrics = 127.0.0.1:9464 ; loopback\nSTUCKTIME = 30\n";
    const auto s = qx::ops::ReadOpsSettings(path.string());
    // The file is removed before the checks, so a failing check cannot leave it behind.
    std::filesystem::remove(path);
    EXPECT_EQ(s.metrics, "127.0.0.1:9464");
    EXPECT_EQ(s.stuck_seconds, 30);
    // An unreadable path yields empty settings, not an error.
    EXPECT_TRUE(qx::ops::ReadOpsSettings("/nonexistent/x.ini").metrics.empty());
}

// The stuck rules against the relay's progress stamps (limit 1 s).
TEST(OpsMonitor, StuckOnlyWhenTheRelayMakesNoProgress) {
    using namespace qx::conv;
    struct Case {
        const char* name;
        // Stamps are milliseconds before now, and 0 in the counters means none.
        std::int64_t forward_ago;  // forward in progress since (ms ago), -1 none
        std::int64_t none_since;   // first forward without send result (ms ago), -1 none
        std::int64_t none_last;    // last one (ms ago)
        bool stuck;
    } cases[] = {
        {"idle", -1, -1, 0, false},
        {"a forward in progress, within the limit", 300, -1, 0, false},
        {"a forward in progress beyond the limit", 3000, -1, 0, true},
        {"sends without result for longer than the limit", -1, 5000, 200, true},
        {"such a run that ended long ago", -1, 9000, 4000, false},
        {"a short run of sends without result", -1, 400, 100, false},
    };
    // Cases with the 1 s limit: a forward running for 3000 ms is stuck. A run of sends without
    // result that began 5000 ms ago and last grew 200 ms ago is stuck. A run from 9000 ms to 4000
    // ms ago has ended, so it is not stuck, and a 400 ms run is too short.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkCounters& l = Counters().link[1];
        const std::int64_t now = SteadyMs();
        l.forward_since_ms = c.forward_ago < 0 ? 0 : now - c.forward_ago;
        l.no_result_since_ms = c.none_since < 0 ? 0 : now - c.none_since;
        l.no_result_last_ms = c.none_since < 0 ? 0 : now - c.none_last;
        // Built with 1, the 1 s limit the comment above the test names.
        qx::ops::OpsMonitor monitor(1);
        const qx::ops::Health h = monitor.CheckHealth();
        EXPECT_EQ(h.stuck, c.stuck) << h.reason;
        // ok() is false in every case because no link is open in this process.
        EXPECT_FALSE(h.ok());  // no links open here
        const std::string json = qx::ops::HealthJson(h);
        EXPECT_NE(json.find(c.stuck ? "\"relay_stuck\":true" : "\"relay_stuck\":false"),
                  std::string::npos);
    }
    // Cleared so the shared counters do not make later tests see a forward or a run still in
    // progress.
    Counters().link[1].forward_since_ms = 0;
    Counters().link[1].no_result_since_ms = 0;
}

// Received messages not taken: a sequence of looks at one receive queue
// (limit 1 s). A message that arrives after a quiet spell is not stuck in the
// instant before the relay takes it; one left untaken beyond the limit is.
TEST(OpsMonitor, UntakenMessagesAreTimedFromWhenTheyWereSeenWaiting) {
    struct Look {
        std::int64_t at_ms;     // steady clock of the look
        std::uint64_t depth;    // records waiting
        std::int64_t taken_ms;  // the relay's last take
        bool stuck;
    };
    struct Case {
        const char* name;
        std::vector<Look> looks;
    } cases[] = {
        {"a message arrives after 5 s of quiet and is taken at once",
         {{5000, 0, 0, false}, {5001, 1, 0, false}, {5002, 0, 5002, false}}},
        {"a message left untaken beyond the limit",
         {{5000, 1, 0, false}, {5500, 1, 0, false}, {6100, 1, 0, true}}},
        {"a slow relay that keeps taking is not stuck",
         {{5000, 3, 0, false}, {5800, 3, 5700, false}, {6600, 3, 6500, false}}},
        {"a queue that empties and fills again starts a new wait",
         {{5000, 1, 0, false}, {5900, 0, 0, false}, {6000, 1, 0, false}, {6900, 1, 0, false}}},
    };
    // A fresh TakeWatch per case, fed the looks in order, because it remembers when it first saw
    // records waiting. In case 2, 6100 - 5000 = 1100 ms > 1000, so it is stuck, while at 5500 only
    // 500 ms have passed. In case 1, at 5001 the last take is 5001 ms old, yet the message was
    // only just seen, so it is not stuck. In case 4, the empty look at 5900 restarts the wait, so
    // 6900 is 900 ms, not 1900.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qx::ops::TakeWatch watch;
        for (const Look& l : c.looks) {
            SCOPED_TRACE(l.at_ms);
            EXPECT_EQ(watch.Stuck(l.depth, l.taken_ms, l.at_ms, 1000), l.stuck);
        }
    }
}

// A view opened later (the Counters dialog) says when the link entered its
// state, not when that view first looked.
TEST(OpsView, SinceIsWhenTheLinkEnteredItsState) {
    qx::ops::OpsMonitor first;
    const qx::ops::OpsView earlier = first.Observe();
    // Waits until the wall clock has moved more than 20 ms past the first view, so a since taken
    // from when a view was opened would visibly differ.
    ASSERT_TRUE(qx::test::PollUntil([&] { return qx::conv::WallMs() > earlier.now_ms + 20; },
                                    std::chrono::seconds(5)));
    qx::ops::OpsMonitor opened_later;
    const qx::ops::OpsView later = opened_later.Observe();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(later.link[i].state, earlier.link[i].state);
        // Equal since values across the two monitors show it comes from when the link changed
        // state, not from either monitor's construction.
        EXPECT_EQ(later.link[i].since_ms, earlier.link[i].since_ms);
        EXPECT_LT(later.link[i].since_ms, later.now_ms);
    }
}

}  // namespace
