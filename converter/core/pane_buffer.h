// The lines waiting for one trace pane until the window (or the console
// writer) shows them. Bounded: a display that falls behind costs lines, never
// the converter's time. Lines that find it full are counted, and shown as one
// "... N lines not shown ..." line at the place where they were lost.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace qx::conv {

class PaneBuffer {
  public:
    // A pane keeps 10000 lines: more than that waiting would only be removed again.
    static constexpr std::size_t kMaxLines = 10000;
    static constexpr std::size_t kMaxBytes = 8u << 20;

    explicit PaneBuffer(std::size_t maxLines = kMaxLines, std::size_t maxBytes = kMaxBytes,
                        std::string lineEnd = "\r\n");

    // Adds text (one or more lines, each with its line end). True when the
    // buffer was empty before, so that a drain is due.
    bool Push(std::string_view text);
    // Everything waiting, in order, as one text; empties the buffer.
    std::string Take();

    bool Empty() const { return entries_.empty(); }
    std::size_t Lines() const { return lines_; }
    // Lines not shown since the buffer was made.
    std::size_t DroppedTotal() const { return droppedTotal_; }

    // "... N lines not shown ..." with the buffer's line end.
    std::string DropMarker(std::size_t count) const;

  private:
    struct Entry {
        std::string text;
        std::size_t dropped = 0;  // above 0: a marker for that many lost lines
    };

    std::size_t maxLines_;
    std::size_t maxBytes_;
    std::string lineEnd_;
    std::deque<Entry> entries_;
    std::size_t lines_ = 0;
    std::size_t bytes_ = 0;
    std::size_t droppedTotal_ = 0;
};

}  // namespace qx::conv
