/*
 * Holds one ring of tagged lines per pane. Publish splits each record into lines and appends them
 * under the mutex, trimming the oldest. Each Reader keeps its own sequence cursor per pane and
 * takes what follows it. Sequence numbers rise by one per line and only the front is removed, so a
 * cursor maps to a deque index by subtraction.
 */
#include "converter/core/pane_feed.h"

#include <algorithm>

namespace qx::conv {

PaneFeed::PaneFeed(std::size_t maxLines, std::size_t maxBytes)
    : maxLines_(std::max<std::size_t>(1, maxLines)), maxBytes_(std::max<std::size_t>(1, maxBytes)) {}

void PaneFeed::PushLocked(Ring& r, LinePart part, std::string_view text) {
    r.entries.push_back({r.next++, part, std::string(text)});
    r.bytes += text.size();
    // Evicts the oldest lines past either bound but keeps at least one, so a single line larger
    // than the byte bound still stays.
    while (r.entries.size() > maxLines_ || (r.bytes > maxBytes_ && r.entries.size() > 1)) {
        r.bytes -= r.entries.front().text.size();
        r.entries.pop_front();
    }
}

void PaneFeed::Publish(int pane, const std::vector<PaneLine>& lines) {
    if (lines.empty()) return;
    {
        std::lock_guard lock(mu_);
        Ring& r = rings_[pane != 0 ? 1 : 0];
        for (const PaneLine& line : lines) {
            // One entry per line, without its line end.
            std::string_view rest = line.text;
            while (!rest.empty()) {
                // Example: "A\r\nB\r\n" yields entries "A" and "B"; a last line without a line
                // feed is kept too.
                const auto nl = rest.find('\n');
                std::string_view one = rest.substr(0, nl);
                rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
                while (!one.empty() && (one.back() == '\r' || one.back() == '\n'))
                    one.remove_suffix(1);
                PushLocked(r, line.part, one);
            }
        }
        // Readers that take their lines at a pace of their own are not woken.
        if (waiting_ == 0) return;
    }
    cv_.notify_all();
}

void PaneFeed::Wake() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
}

PaneFeed::Reader::Reader(PaneFeed& feed) : feed_(feed) {
    std::lock_guard lock(feed_.mu_);
    for (int p = 0; p < 2; ++p) {
        const Ring& r = feed_.rings_[p];
        // A new reader starts at most kHistoryLines back: with next 5000 and 3000 entries kept,
        // its cursor is 4000.
        const std::uint64_t history = std::min<std::uint64_t>(kHistoryLines, r.entries.size());
        next_[p] = r.next - history;
    }
    feed_.readers_.fetch_add(1, std::memory_order_relaxed);
}

PaneFeed::Reader::~Reader() {
    feed_.readers_.fetch_sub(1, std::memory_order_relaxed);
}

bool PaneFeed::Reader::Pending() const {
    return next_[0] < feed_.rings_[0].next || next_[1] < feed_.rings_[1].next;
}

std::vector<FeedItem> PaneFeed::Reader::TakeLocked(std::size_t max) {
    std::vector<FeedItem> out;
    for (int p = 0; p < 2 && out.size() < max; ++p) {
        const Ring& r = feed_.rings_[p];
        const std::uint64_t oldest = r.entries.empty() ? r.next : r.entries.front().seq;
        // The cursor fell behind the ring: one item reports the gap and counts toward max.
        if (next_[p] < oldest) {
            FeedItem lost;
            lost.pane = p;
            lost.lost = static_cast<std::size_t>(oldest - next_[p]);
            out.push_back(std::move(lost));
            next_[p] = oldest;
        }
        auto at = static_cast<std::size_t>(next_[p] - oldest);
        for (; at < r.entries.size() && out.size() < max; ++at) {
            const Entry& e = r.entries[at];
            out.push_back({p, e.part, 0, e.text});
            next_[p] = e.seq + 1;
        }
    }
    return out;
}

PaneFeed& Feed() noexcept {
    static PaneFeed feed;
    return feed;
}

}  // namespace qx::conv
