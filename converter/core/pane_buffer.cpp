/*
 * Holds a pane's waiting text as deque entries under a line bound and a byte bound. Push adds the
 * text, or over a bound turns it into a lost-line count. Take joins everything into one string and
 * resets the counters.
 */
#include "converter/core/pane_buffer.h"

#include <algorithm>

namespace qx::conv {

PaneBuffer::PaneBuffer(std::size_t maxLines, std::size_t maxBytes, std::string lineEnd)
    : maxLines_(std::max<std::size_t>(1, maxLines)),
      maxBytes_(std::max<std::size_t>(1, maxBytes)),
      lineEnd_(std::move(lineEnd)) {}

std::string PaneBuffer::DropMarker(std::size_t count) const {
    return "... " + std::to_string(count) + " lines not shown ..." + lineEnd_;
}

bool PaneBuffer::Push(std::string_view text) {
    if (text.empty()) return false;
    const bool wasEmpty = entries_.empty();
    const auto lines = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    if (lines_ + lines > maxLines_ || bytes_ + text.size() > maxBytes_) {
        droppedTotal_ += lines;
        // Overflows in a row add to one marker, so a burst of 500 lost lines shows as a single
        // line.
        if (!entries_.empty() && entries_.back().dropped > 0) {
            entries_.back().dropped += lines;
        } else {
            entries_.push_back({{}, lines});  // a marker does not count against the bounds
        }
        // A drop still reports an empty buffer, since the new marker then needs a drain.
        return wasEmpty;
    }
    entries_.push_back({std::string(text), 0});
    lines_ += lines;
    bytes_ += text.size();
    return wasEmpty;
}

std::string PaneBuffer::Take() {
    std::string out;
    out.reserve(bytes_ + 64);
    for (const Entry& e : entries_) out += e.dropped > 0 ? DropMarker(e.dropped) : e.text;
    entries_.clear();
    lines_ = 0;
    bytes_ = 0;
    return out;
}

}  // namespace qx::conv
