// Keeps each pane's records in the order in which the links received or sent
// their messages. A record takes its place, and its time stamp, when its
// message passes the link; its lines reach the print callback once every
// earlier record of the pane is complete. So the relay can forward first and
// format afterwards without a pane ever showing a reply before its primary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/core/pane_feed.h"

namespace qx::conv {

struct PaneStamp {
    int time = 0;  // HHMMSS
    int ms = 0;
};

// One record's place in a pane. Move-only; a slot that is never filled is
// released empty when it goes, so it cannot hold its pane back for good.
class PaneSlot {
  public:
    // Takes the next place of pane 0 or 1 and the time of day.
    explicit PaneSlot(int pane) noexcept;
    ~PaneSlot();
    PaneSlot(const PaneSlot&) = delete;
    PaneSlot& operator=(const PaneSlot&) = delete;

    int Pane() const { return pane_; }
    const PaneStamp& Stamp() const { return stamp_; }

    // Runs print with this thread's pane output collected into the slot, then
    // hands the record's lines on (at once, or after the earlier records).
    template <class Print>
    void Fill(Print&& print) noexcept {
        std::vector<PaneLine> lines;
        try {
            Collect collect(pane_, lines);
            print();
        } catch (...) {
            // Out of memory: what was collected is shown.
        }
        Complete(std::move(lines));
    }

    // While alive, lines this thread prints on `pane` go into `lines`.
    class Collect {
      public:
        Collect(int pane, std::vector<PaneLine>& lines) noexcept;
        ~Collect();
        Collect(const Collect&) = delete;
        Collect& operator=(const Collect&) = delete;

        int pane;
        std::vector<PaneLine>& lines;
        Collect* outer;
    };

  private:
    void Complete(std::vector<PaneLine> lines) noexcept;

    int pane_;
    std::uint64_t ticket_ = 0;
    PaneStamp stamp_;
    bool placed_ = true;
    bool done_ = false;
};

// Takes line (with its line end) into the record this thread is filling for
// `pane`, as the part the thread's LinePartScope names; false when there is none.
bool CollectLine(int pane, std::string_view line);

// While alive, the lines this thread collects are of `part`, and shown in the
// panes only when `panes` (else only the live page's viewers get them).
class LinePartScope {
  public:
    LinePartScope(LinePart part, bool panes) noexcept;
    ~LinePartScope();
    LinePartScope(const LinePartScope&) = delete;
    LinePartScope& operator=(const LinePartScope&) = delete;

  private:
    LinePart part_;
    bool panes_;
};

}  // namespace qx::conv
