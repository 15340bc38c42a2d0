#include "converter/core/pane_order.h"

#include <deque>
#include <mutex>

#include "converter/core/conv_state.h"
#include "util/base/clock.h"

namespace qx::conv {
namespace {

// The records of one pane: places handed out, and the completed records that
// wait for an earlier one.
struct Record {
    bool complete = false;
    std::vector<PaneLine> lines;
};

struct PaneSequence {
    std::mutex mu;
    std::uint64_t next = 0;       // next place to hand out
    std::uint64_t delivered = 0;  // place of records.front()
    std::deque<Record> records;   // places delivered .. next - 1
    // A thread hands records to the callback; others that complete records
    // meanwhile leave them to it, so none waits for another's callback and
    // none overtakes it.
    bool delivering = false;
};

PaneSequence& Sequence(int pane) {
    static PaneSequence panes[2];
    return panes[pane != 0 ? 1 : 0];
}

thread_local PaneSlot::Collect* t_collect = nullptr;
thread_local LinePart t_part = LinePart::kHead;
thread_local bool t_panes = true;

// The one place the converter's lines leave it: to the print callback (the
// lines the display flags ask for) and to the feed of the live page (all).
void Deliver(int pane, const std::vector<PaneLine>& lines) noexcept {
    const ConvPrintCallback print = Output().print.load();
    if (print == nullptr) return;
    for (const PaneLine& line : lines) {
        if (line.panes) print(pane << 7, line.text.c_str());
    }
    try {
        Feed().Publish(pane, lines);
    } catch (...) {
        // Out of memory: the page misses the record, the panes have it.
    }
}

}  // namespace

LinePartScope::LinePartScope(LinePart part, bool panes) noexcept : part_(t_part), panes_(t_panes) {
    t_part = part;
    t_panes = panes;
}

LinePartScope::~LinePartScope() {
    t_part = part_;
    t_panes = panes_;
}

PaneSlot::Collect::Collect(int p, std::vector<PaneLine>& l) noexcept
    : pane(p), lines(l), outer(t_collect) {
    t_collect = this;
}

PaneSlot::Collect::~Collect() {
    t_collect = outer;
}

bool CollectLine(int pane, std::string_view line) {
    for (PaneSlot::Collect* c = t_collect; c != nullptr; c = c->outer) {
        if (c->pane == pane) {
            c->lines.push_back({std::string(line), t_part, t_panes});
            return true;
        }
    }
    return false;
}

PaneSlot::PaneSlot(int pane) noexcept : pane_(pane != 0 ? 1 : 0) {
    PaneSequence& s = Sequence(pane_);
    std::lock_guard lock(s.mu);
    // Stamped under the lock: places and times of a pane rise together.
    QXWStamp(nullptr, &stamp_.time, &stamp_.ms);
    try {
        s.records.emplace_back();
        ticket_ = s.next++;
    } catch (...) {
        placed_ = false;  // out of memory: the record is shown when complete, unordered
    }
}

PaneSlot::~PaneSlot() {
    if (!done_) Complete({});
}

void PaneSlot::Complete(std::vector<PaneLine> lines) noexcept {
    if (done_) return;
    done_ = true;
    if (!placed_) {
        Deliver(pane_, lines);
        return;
    }
    PaneSequence& s = Sequence(pane_);
    std::unique_lock lock(s.mu);
    Record& r = s.records[static_cast<std::size_t>(ticket_ - s.delivered)];
    r.complete = true;
    r.lines = std::move(lines);
    if (s.delivering) return;
    s.delivering = true;
    while (!s.records.empty() && s.records.front().complete) {
        std::vector<PaneLine> ready = std::move(s.records.front().lines);
        s.records.pop_front();
        ++s.delivered;
        lock.unlock();
        Deliver(pane_, ready);
        lock.lock();
    }
    s.delivering = false;
}

}  // namespace qx::conv
