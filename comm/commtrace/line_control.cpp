/*
 * Formats SECS-I line-control lines and writes them as communication trace records. DirectionName
 * and CharacterName give the text pieces, FormatLineControl builds one line into the caller's
 * buffer, and TraceLineControl checks the level, formats into a 160-character array and passes the
 * line to TraceRecord.
 */
#include "comm/commtrace/line_control.h"

#include <array>

#include "comm/commtrace/comm_record.h"
#include "comm/commtrace/text_builder.h"
#include "comm/commtrace/trace_kind.h"

namespace qx {
namespace {

// Only the low two bits count, so 0 and 3 both print "Control".
const char* DirectionName(int direction) noexcept {
    switch (direction & 3) {
        case kLineReceive:
            return "Receive";
        case kLineSend:
            return "Send";
        default:
            return "Control";
    }
}

// Any unlisted byte gets an empty suffix, so the line ends at its hex value.
const char* CharacterName(std::uint8_t c) noexcept {
    switch (c) {
        case 0x01:
            return ":SOH";
        case 0x02:
            return ":STX";
        case 0x03:
            return ":ETX";
        case 0x04:
            return ":EOT";
        case 0x05:
            return ":ENQ";
        case 0x06:
            return ":ACK";
        case 0x15:
            return ":NAK";
        case 0x16:
            return ":SYN";
        case 0x1B:
            return ":ESC";
        default:
            return "";
    }
}

}  // namespace

std::size_t FormatLineControl(int direction, LineItem item, std::span<const std::uint8_t> bytes,
                              std::span<char> out) noexcept {
    TextBuilder t(out);
    const char* dir = DirectionName(direction);
    // An empty span reads as byte 0, so it still yields a line.
    const std::uint8_t first = bytes.empty() ? 0 : bytes[0];
    switch (item) {
        case LineItem::kCharacter:
            t.Append("%-8s:%02x%s", dir, first, CharacterName(first));
            break;
        case LineItem::kLengthByte:
            t.Append("%-8s:%02x:LEN=%4d", dir, first, first);
            break;
        case LineItem::kBlock: {
            auto at = [&](std::size_t i) -> unsigned { return i < bytes.size() ? bytes[i] : 0u; };
            // The length byte is at index 0 and is followed by that many bytes, so the checksum
            // starts at 1 + length. For a length byte of 10 (header only) it is at 11 and 12. The
            // at() helper gives 0 past the span's end.
            const std::size_t sum = 1u + first;  // checksum follows header and data
            const bool receive = (direction & 3) == kLineReceive;
            t.Append(
                "%-8s%c%02x:LEN=%4d%c    0x%02x%02x   0x%02x%02x   0x%02x%02x          "
                "0x%02x%02x.%02x%02x:0x%02x%02x",
                dir, receive ? '(' : ':', first, first, receive ? ')' : ':', at(1), at(2), at(3),
                at(4), at(5), at(6), at(7), at(8), at(9), at(10), at(sum), at(sum + 1));
            break;
        }
    }
    return t.size();
}

void TraceLineControl(acb& a, int kind, int direction, LineItem item,
                      std::span<const std::uint8_t> bytes, std::source_location where) noexcept {
    // The level is checked first so no line is formatted only to be dropped.
    if (!CommTraceWants(a, kLineControlLevel)) return;
    std::array<char, 160> line;
    const std::size_t n = FormatLineControl(direction, item, bytes, line);
    TraceRecord(a, kLineControlLevel, kind, TraceCategory(kind), std::string_view(line.data(), n),
                kTraceLiteral, where);
}

}  // namespace qx
