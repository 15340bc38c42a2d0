/*
 * Pulls listening ports out of the status text that programs under test print. NumberAfter finds a
 * prefix and reads the digits behind it, and ShownListenPort picks that prefix by the kind of link
 * text. StatusLinePorts scans console output line by line and keeps the ports of the latest STATUS
 * line. StatusTextPorts reads one link text per line of a snapshot file.
 */
#include "tests/support/net_port/shown_port.h"

#include <cctype>

namespace qx::test {
namespace {

// The number right after `prefix` in text, when the prefix is there and
// followed by digits and `end`; 0 otherwise.
int NumberAfter(std::string_view text, std::string_view prefix, char end) {
    const auto at = text.find(prefix);
    if (at == std::string_view::npos) return 0;
    int value = 0;
    std::size_t i = at + prefix.size();
    const std::size_t first = i;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Gives 0 once the digits read so far exceed 65535, so a long run of digits cannot
        // overflow the int.
        if (value > 65535) return 0;
        value = value * 10 + (text[i] - '0');
    }
    // No digits, text ending right after them, or a different closing character all give 0; e.g.
    // "(:50" at the end of the text gives 0.
    if (i == first || i >= text.size() || text[i] != end) return 0;
    return value;
}

}  // namespace

int ShownListenPort(std::string_view linkText) {
    // For example, an HSMS text ending in ",Passive(5000)" gives 5000.
    if (linkText.starts_with("HSMS")) return NumberAfter(linkText, ",Passive(", ')');
    if (linkText.starts_with("SECS")) return NumberAfter(linkText, "(:", ')');
    return 0;
}

std::optional<ListenPorts> StatusLinePorts(std::string_view output) {
    constexpr std::string_view kHead = "STATUS| ";
    constexpr std::string_view kSplit = " | ";
    std::optional<ListenPorts> last;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) break;  // a line still being written
        const std::string_view line = output.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(kHead)) continue;
        const std::string_view texts = line.substr(kHead.size());
        const auto split = texts.find(kSplit);
        if (split == std::string_view::npos) continue;
        ListenPorts ports;
        ports.secs = ShownListenPort(texts.substr(0, split));
        ports.hsms = ShownListenPort(texts.substr(split + kSplit.size()));
        // A later STATUS line where either port is still 0 resets the result to nothing, so only
        // the very last STATUS line decides.
        last = ports.secs > 0 && ports.hsms > 0 ? std::optional(ports) : std::nullopt;
    }
    return last;
}

ListenPorts StatusTextPorts(std::string_view statusTexts) {
    const auto end = statusTexts.find('\n');
    ListenPorts ports;
    ports.secs = ShownListenPort(statusTexts.substr(0, end));
    // Without a line break only the SECS-I port can be read, and hsms stays 0.
    if (end == std::string_view::npos) return ports;
    const std::string_view rest = statusTexts.substr(end + 1);
    ports.hsms = ShownListenPort(rest.substr(0, rest.find('\n')));
    return ports;
}

}  // namespace qx::test
