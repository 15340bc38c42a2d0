/*
 * Formats pane feed items as one Server-Sent Events "lines" event and wraps a JSON text as a named
 * event. An empty batch gives an empty string, so no event is sent.
 */
#include "converter/ops/sse_lines.h"

#include "converter/core/pane_buffer.h"

namespace qx::ops {
namespace {

char PartMark(conv::LinePart p) {
    switch (p) {
        case conv::LinePart::kList:
            return 'l';
        case conv::LinePart::kHex:
            return 'x';
        default:
            return 'h';
    }
}

}  // namespace

std::string SseLines(const std::vector<conv::FeedItem>& items) {
    if (items.empty()) return {};
    std::string out = "event: lines\n";
    std::size_t size = 0;
    // Ten bytes per item cover "data: ", the two marks and the newline.
    for (const auto& i : items) size += i.text.size() + 10;
    out.reserve(out.size() + size + 1);
    // A 1-by-1 buffer serves only to produce the text of the dropped-lines marker.
    const conv::PaneBuffer marker(1, 1, "");
    for (const conv::FeedItem& i : items) {
        out += "data: ";
        out += i.pane != 0 ? '1' : '0';
        if (i.lost > 0) {
            out += 'm';
            // A gap item sends only its count of lost lines; its text is not sent.
            out += marker.DropMarker(i.lost);
        } else {
            out += PartMark(i.part);
            const std::size_t at = out.size();
            out += i.text;
            // A CR would end the field early.
            for (std::size_t k = at; k < out.size(); ++k)
                if (out[k] == '\r') out[k] = ' ';
        }
        out += '\n';
    }
    // The empty line ends the event.
    out += '\n';
    return out;
}

std::string SseEvent(const char* name, const std::string& json) {
    // The JSON goes unchanged into a single data field.
    return std::string("event: ") + name + "\ndata: " + json + "\n\n";
}

}  // namespace qx::ops
