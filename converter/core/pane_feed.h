// The pane lines of the converter as one feed: every line that goes to the
// print callback (desktop panes, console) also goes into a bounded ring per
// pane, tagged with its part of the record (head or status line, listing,
// dump). Readers (the live page's viewers) follow the rings with cursors of
// their own: a reader that falls behind the ring loses the oldest lines and is
// told how many, and publishing never waits for a reader.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qx::conv {

enum class LinePart : std::uint8_t {
    kHead = 0,  // head, status and error lines: always shown
    kList = 1,  // structure listing of a body
    kHex = 2,   // hexadecimal dump
};

// One line of a record as collected: its text (with line end), its part, and
// whether the panes show it (the converter's display flags when it was made).
struct PaneLine {
    std::string text;
    LinePart part = LinePart::kHead;
    bool panes = true;
};

// What a reader gets: a line, or (lost > 0) the count of lines it missed there.
struct FeedItem {
    int pane = 0;
    LinePart part = LinePart::kHead;
    std::size_t lost = 0;
    std::string text;  // without line end
};

class PaneFeed {
  public:
    static constexpr std::size_t kMaxLines = 10000;          // per pane
    static constexpr std::size_t kMaxBytes = 4u << 20;       // per pane
    static constexpr std::size_t kHistoryLines = 1000;       // given to a new reader per pane

    PaneFeed(std::size_t maxLines = kMaxLines, std::size_t maxBytes = kMaxBytes);
    PaneFeed(const PaneFeed&) = delete;
    PaneFeed& operator=(const PaneFeed&) = delete;

    // Adds the lines of one record to a pane (each text may hold several lines).
    void Publish(int pane, const std::vector<PaneLine>& lines);
    // Readers currently attached; the converter formats listing and dump for
    // them even when its own display flags are off.
    int Readers() const { return readers_.load(std::memory_order_relaxed); }

    class Reader {
      public:
        explicit Reader(PaneFeed& feed);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // Waits until a line is there, `wake` returns true, or `until` passed;
        // then takes up to `max` items. `wake` is checked under the feed's lock
        // and must be cheap; PaneFeed::Wake() makes waiters check it again.
        template <class Clock, class Duration, class Wake>
        std::vector<FeedItem> Next(std::chrono::time_point<Clock, Duration> until, Wake wake,
                                   std::size_t max) {
            std::unique_lock lock(feed_.mu_);
            ++feed_.waiting_;
            feed_.cv_.wait_until(lock, until, [&] { return Pending() || wake(); });
            --feed_.waiting_;
            return TakeLocked(max);
        }

      private:
        bool Pending() const;
        std::vector<FeedItem> TakeLocked(std::size_t max);

        PaneFeed& feed_;
        std::uint64_t next_[2]{0, 0};
    };

    // Makes waiting readers look at their wake condition again.
    void Wake();

  private:
    struct Entry {
        std::uint64_t seq;
        LinePart part;
        std::string text;
    };
    struct Ring {
        std::deque<Entry> entries;
        std::uint64_t next = 0;  // sequence number of the next line
        std::size_t bytes = 0;
    };

    void PushLocked(Ring& r, LinePart part, std::string_view text);

    std::size_t maxLines_;
    std::size_t maxBytes_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Ring rings_[2];
    std::atomic<int> readers_{0};
    int waiting_ = 0;
};

// The converter's feed.
PaneFeed& Feed() noexcept;

}  // namespace qx::conv
