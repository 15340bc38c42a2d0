// Units of the live page: the pane feed and its readers, the history's
// quantiles, the event text, the open transactions and the trace list.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "comm/qdt/qdt.h"
#include "converter/core/open_transactions.h"
#include "converter/core/pane_feed.h"
#include "converter/ops/live_history.h"
#include "converter/ops/ops_settings.h"
#include "converter/ops/sse_lines.h"
#include "converter/ops/trace_files.h"

namespace {

using namespace std::chrono_literals;
using qx::conv::FeedItem;
using qx::conv::LinePart;
using qx::conv::PaneFeed;
using qx::conv::PaneLine;

// Checks each unit behind the live page against fixed inputs, using throwaway files under the temp
// folder where settings or trace folders are involved. Take drains whatever a reader already has,
// with a deadline of now and a wake condition that never fires, so it never blocks.
std::vector<FeedItem> Take(PaneFeed::Reader& r, std::size_t max = 100000) {
    return r.Next(std::chrono::steady_clock::now(), [] { return false; }, max);
}

// Pane 0's line comes out first although it was published after pane 1's lines, and each item's
// text has its trailing line ending removed.
TEST(PaneFeed, ReadersGetEveryLineWithItsPartAndPane) {
    PaneFeed feed(100, 1 << 20);
    PaneFeed::Reader r(feed);
    EXPECT_EQ(feed.Readers(), 1);
    feed.Publish(1, {{"> head\r\n", LinePart::kHead, true},
                     {"  <L[0]>\r\n  <A>\r\n", LinePart::kList, false},
                     {"  Head: 00\r\n", LinePart::kHex, false}});
    // Five items in all: the head, two from the two-line list text, the hex line, and this line.
    feed.Publish(0, {{"< other\r\n", LinePart::kHead, true}});
    const auto items = Take(r);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].pane, 0);
    EXPECT_EQ(items[0].text, "< other");
    EXPECT_EQ(items[1].text, "> head");
    EXPECT_EQ(items[2].text, "  <L[0]>");  // a text of two lines gives two items
    EXPECT_EQ(items[3].part, LinePart::kList);
    EXPECT_EQ(items[4].part, LinePart::kHex);
    EXPECT_TRUE(Take(r).empty());
}

TEST(PaneFeed, ASlowReaderLosesTheOldestLinesAndIsToldHowMany) {
    // The ring keeps at most 10 lines, and the byte bound of 1 MiB is not reached here.
    PaneFeed feed(10, 1 << 20);
    PaneFeed::Reader slow(feed);
    for (int i = 0; i < 25; ++i) feed.Publish(0, {{"line " + std::to_string(i) + "\n"}});
    auto items = Take(slow);
    ASSERT_EQ(items.size(), 11u);
    EXPECT_EQ(items[0].lost, 15u);
    EXPECT_EQ(items[1].text, "line 15");
    EXPECT_EQ(items.back().text, "line 24");
    // The event text shows the loss as the panes do.
    EXPECT_NE(qx::ops::SseLines(items).find("data: 0m... 15 lines not shown ...\n"),
              std::string::npos);
    // A reader attached later starts with what the ring still holds.
    PaneFeed::Reader late(feed);
    // The late reader gets the ten kept lines and no loss item.
    EXPECT_EQ(Take(late).size(), 10u);
}

TEST(PaneFeed, TheByteBoundAlsoDropsLines) {
    // The line bound of 1000 is never reached, so only the 100-byte bound drops lines here.
    PaneFeed feed(1000, 100);
    PaneFeed::Reader r(feed);
    for (int i = 0; i < 10; ++i) feed.Publish(1, {{std::string(30, 'x') + "\n"}});
    const auto items = Take(r);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].lost, 7u);  // three lines of 30 bytes fit in 100
}

TEST(PaneFeed, AWaitingReaderWakesForALineOrItsWakeCondition) {
    PaneFeed feed;
    PaneFeed::Reader r(feed);
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        std::this_thread::sleep_for(50ms);
        feed.Publish(0, {{"late\n"}});
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The deadline is 10 s away, but the line published after about 50 ms ends the wait; the 5 s
    // check shows the reader did not sit out the deadline.
    auto items = r.Next(t0 + 10s, [&] { return stop.load(); }, 10);
    publisher.join();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);

    // No line arrives this time, so the reader must wake on its condition. The flag is set before
    // Wake, so the condition is already true when the reader checks it again.
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop = true;
        feed.Wake();
    });
    items = r.Next(std::chrono::steady_clock::now() + 10s, [&] { return stop.load(); }, 10);
    stopper.join();
    EXPECT_TRUE(items.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(LiveHistory, QuantilesInterpolateInsideTheBucket) {
    std::array<std::uint64_t, qx::conv::kLatencyBuckets> counts{};
    // With no counts at all there is no quantile, and a negative value is returned.
    EXPECT_LT(qx::ops::HistogramQuantile(0.5, counts), 0);
    counts[3] = 60;  // 500 us .. 1 ms
    counts[4] = 60;  // 1 ms .. 2.5 ms
    // The 120 samples put rank 60 exactly at the top of bucket 3, giving 1 ms. For 0.99, rank
    // 118.8 falls (118.8-60)/60 = 0.98 of the way through bucket 4: 1 ms + 0.98 × 1.5 ms = 2.47
    // ms.
    EXPECT_NEAR(qx::ops::HistogramQuantile(0.5, counts), 0.001, 1e-9);
    EXPECT_NEAR(qx::ops::HistogramQuantile(0.99, counts), 0.00247, 1e-6);
    counts = {};
    counts[qx::conv::kLatencyBuckets - 1] = 5;  // all above the last bound
    // Counts in the top bucket give 1.0 rather than being interpolated.
    EXPECT_NEAR(qx::ops::HistogramQuantile(0.5, counts), 1.0, 1e-9);
}

TEST(LiveHistory, PointsGiveTheRateAndTheMinutesQuantiles) {
    qx::ops::LiveHistory h;
    qx::ops::HistorySnapshot s;
    s.wall_ms = 1000000;
    // The first snapshot only sets the baseline, so there is no point yet.
    h.Add(s);
    EXPECT_EQ(h.Json(), "{\"step_s\":10,\"points\":[]}");
    s.wall_ms += 10000;
    s.messages = 200;
    s.latency[3] = 100;
    // Snapshots are cumulative: 200 messages over the 10 s step give 20/s. The 100 samples in
    // bucket 3 put the median at 0.5 + 0.5 × 0.5 = 0.75 ms, and the point's time is 1010000 ms,
    // shown as 1010 s.
    h.Add(s);
    s.wall_ms += 10000;  // a quiet step: no quantile from it alone, but the minute has one
    h.Add(s);
    EXPECT_EQ(h.Json(),
              "{\"step_s\":10,\"points\":[[1010,20.000,0.750,0.995],[1020,0.000,0.750,0.995]]}");
}

TEST(OpenTransactions, RepliesT3AndLostConnectionsCloseThem) {
    qx::conv::OpenTransactions t;
    // The 0x8000 bit of the stream/function word is the W-bit, and a transaction is matched later
    // by its link and xid.
    t.Sent(0, 1, 0x8101, 0x10001, 100);  // S1F1 W onto SECS-I
    t.Sent(1, 1, 0x8603, 0x20002, 200);  // S6F3 W onto HSMS
    t.Sent(1, 1, 0x8605, 0x20003, 300);
    t.Sent(1, 1, 0x0607, 0x20004, 300);  // no W-bit: nothing to wait for
    ASSERT_EQ(t.Snapshot().size(), 3u);
    qx::cdt reply;
    reply.sf = 0x0102;
    reply.xid = 0x10001;
    // The reply S1F2 (0x0102) carries the xid of the open S1F1, but it arrives on link 1 while the
    // S1F1 was sent on link 0, so it must not close it.
    t.Taken(1, reply);  // on the other link: not this one's reply
    EXPECT_EQ(t.Snapshot().size(), 3u);
    t.Taken(0, reply);
    auto open = t.Snapshot();
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].xid, 0x20002u);
    qx::cdt t3;
    t3.req = qx::kEvtT3Timeout;
    t3.rtn = -983;
    t3.xid = 0x20002;
    // A T3 timeout event closes only the transaction with its xid.
    t.Taken(1, t3);
    ASSERT_EQ(t.Snapshot().size(), 1u);
    qx::cdt lost;
    lost.req = qx::kEvtDisconnected;
    // A disconnect on link 1 closes every open transaction left on that link, here 0x20003.
    t.Taken(1, lost);
    EXPECT_TRUE(t.Snapshot().empty());
}

TEST(TraceFiles, OnlyTraceFilesOfTheFolderAndItsDayFoldersAreListed) {
    namespace fs = std::filesystem;
    // The process id in the folder name keeps concurrent test runs apart.
    const fs::path dir = fs::temp_directory_path() / ("brevonix-tracelist-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "261215");
    fs::create_directories(dir / "sim");
    for (const char* f : {"th0001t.trc", "te0001e.trc", "261215/th0001t.trc", "sim/th0001t.trc",
                          "Brevonix.ini", "th0001.que"})
        std::ofstream(dir / f) << "x";
    const std::vector<std::string> dirs = {dir.string()};
    std::vector<std::string> names;
    for (const auto& f : qx::ops::ListTraceFiles(dirs)) names.push_back(f.name);
    // Only .trc files are listed, from the folder itself and from the six-digit folder, not from
    // "sim", in byte-wise ascending order of their relative names.
    EXPECT_EQ(names, (std::vector<std::string>{"261215/th0001t.trc", "te0001e.trc", "th0001t.trc"}));
    struct Case {
        int dir;
        const char* name;
        bool found;
    } cases[] = {{0, "th0001t.trc", true},       {0, "261215/th0001t.trc", true},
                 {1, "th0001t.trc", false},      {0, "../th0001t.trc", false},
                 {0, "sim/th0001t.trc", false},  {0, "Brevonix.ini", false},
                 {0, "261215/../th0001t.trc", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::ops::FindTraceFile(dirs, c.dir, c.name).has_value(), c.found);
    }
    fs::remove_all(dir);
}

TEST(OpsSettings, TheLineIsNamedByTheSettingsFileUnlessLineIsSet) {
    namespace fs = std::filesystem;
    const fs::path ini = fs::temp_directory_path() / ("line7-" + std::to_string(::getpid()) + ".ini");
    // Without a LINE key the name is the settings file's stem.
    std::ofstream(ini) << "[CONVERTER]\nMETRICS = :0\n";
    EXPECT_EQ(qx::ops::LineName(ini.string()), ini.stem().string());
    // Writing through a new ofstream truncates the file, so only the LINE key remains.
    std::ofstream(ini) << "[CONVERTER]\nLINE = litho-3\n";
    EXPECT_EQ(qx::ops::LineName(ini.string()), "litho-3");
    EXPECT_EQ(qx::ops::LineName(""), "");
    fs::remove(ini);
}

}  // namespace
