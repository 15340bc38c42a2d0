// Server-Sent Events text of the live page's stream: a batch of pane lines as
// one "lines" event, each line one data field "<pane><part><text>" (part h
// head/status, l listing, x dump, m lines not shown), and named events with a
// JSON object.
#pragma once

#include <string>
#include <vector>

#include "converter/core/pane_feed.h"

namespace qx::ops {

std::string SseLines(const std::vector<conv::FeedItem>& items);
std::string SseEvent(const char* name, const std::string& json);

}  // namespace qx::ops
