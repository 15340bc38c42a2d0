/*
 * Converts between one-line SML text and SECS-II bodies. ParseSml reads stream, function and W
 * flag, then ItemLines and the recursive ParseItem rewrite the item as one line per item in the
 * form QXSMssgPutItemText takes, counting list children themselves; the lines are put into a
 * 65536-byte buffer that is cut to the built length. BodyLines goes the other way, reading item
 * lines with QXSMssgGetItemText and adding the closing '>' of each list at its indent. SfName
 * formats the stream and function word.
 */
#include "tools/secs_example/core/sml_line.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "comm/mssg/mssg.h"
#include "comm/mssgtext/mssgtext.h"
#include "util/base/result.h"

namespace qx::example {
namespace {

inline constexpr int kBracketStyle = 0x20;  // "<L[2]", "<A[4] 'MDLN'>", ">"
// Size of the buffer given to the put context; the body is cut afterwards to the length
// QXSMssgPutEnd returns.
inline constexpr int kBodyCapacity = 65536;

void SkipBlanks(std::string_view& s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s[0]))) s.remove_prefix(1);
}

// Text formats keep their content as written; every other format has its values joined with
// commas.
bool IsTextFormat(const std::string& format) {
    return format == "A" || format == "J" || format == "K" || format == "M" || format == "W";
}

// Values of a numeric item as the item text parser wants them: separated by commas.
std::string JoinValues(std::string_view raw) {
    std::string out;
    std::string token;
    auto flush = [&] {
        if (token.empty()) return;
        if (!out.empty()) out += ',';
        out += token;
        token.clear();
    };
    // Each blank or comma ends a token and empty tokens are dropped, so " 1,, 2 3" gives "1,2,3"
    // and blanks alone give "".
    for (const char c : raw) {
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            flush();
        } else {
            token += c;
        }
    }
    flush();
    return out;
}

// Consumes one item from the front of s and appends its lines; the format is upper-cased, so "<u4
// 1>" gives "<U4 1>".
bool ParseItem(std::string_view& s, std::vector<std::string>& lines, std::string& error) {
    SkipBlanks(s);
    if (s.empty() || s[0] != '<') {
        error = "expected '<'";
        return false;
    }
    s.remove_prefix(1);
    SkipBlanks(s);
    std::string format;
    while (!s.empty() && std::isalnum(static_cast<unsigned char>(s[0]))) {
        format += static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
        s.remove_prefix(1);
    }
    if (format.empty()) {
        error = "item without a format";
        return false;
    }
    // A written size ("<L[2]", "<A[4]") is ignored: the content decides.
    if (!s.empty() && s[0] == '[') {
        const auto close = s.find(']');
        if (close == std::string_view::npos) {
            error = "'[' without ']'";
            return false;
        }
        s.remove_prefix(close + 1);
    }
    if (format == "L") {
        // The list line is reserved before its children are parsed so it comes first, then filled
        // with their count: "<L <A 'x'> <L>>" gives "<L[2]", "<A 'x'>", "<L[0]".
        const std::size_t head = lines.size();
        lines.emplace_back();
        int count = 0;
        for (;;) {
            SkipBlanks(s);
            if (s.empty()) {
                error = "list without '>'";
                return false;
            }
            if (s[0] == '>') break;
            if (!ParseItem(s, lines, error)) return false;
            ++count;
        }
        s.remove_prefix(1);
        lines[head] = "<L[" + std::to_string(count) + "]";
        return true;
    }
    SkipBlanks(s);
    std::string values;
    std::size_t end = 0;
    // Quoted text keeps its quotes and '>' is searched only after the closing quote, so "<A
    // 'a>b'>" keeps "'a>b'" as its value.
    if (!s.empty() && (s[0] == '\'' || s[0] == '"')) {
        const auto quote = s.find(s[0], 1);
        if (quote == std::string_view::npos) {
            error = "text without its closing quote";
            return false;
        }
        values = s.substr(0, quote + 1);
        end = s.find('>', quote + 1);
    } else {
        end = s.find('>');
        if (end != std::string_view::npos) {
            const std::string_view raw = s.substr(0, end);
            values = IsTextFormat(format) ? std::string(raw) : JoinValues(raw);
        }
    }
    if (end == std::string_view::npos) {
        error = "item without '>'";
        return false;
    }
    s.remove_prefix(end + 1);
    // An item without values, such as "<U4>", is written without a blank before '>'.
    lines.push_back("<" + format + (values.empty() ? "" : " " + values) + ">");
    return true;
}

// The rendered item lines are already indented by two blanks per list level.
std::string Closing(int depth) {
    // Depth 1 gives two blanks and '>', and a negative depth is treated as 0.
    return std::string(static_cast<std::size_t>(2 * (depth > 0 ? depth : 0)), ' ') + ">";
}

}  // namespace

std::optional<std::vector<std::string>> ItemLines(std::string_view item, std::string& error) {
    std::vector<std::string> lines;
    // The whole text must be one item; anything but blanks after it is an error.
    if (!ParseItem(item, lines, error)) return std::nullopt;
    SkipBlanks(item);
    if (!item.empty()) {
        error = "text after the item: " + std::string(item);
        return std::nullopt;
    }
    return lines;
}

std::optional<SmlMessage> ParseSml(std::string_view text, std::string& error) {
    SkipBlanks(text);
    int stream = -1;
    int function = -1;
    int used = 0;
    // Only the text before the first '<' is scanned, and %n records how much the name took: "S1F3
    // W <L>" gives stream 1, function 3 and used 4. Stream must fit 0..127 and function 0..255.
    const std::string head(text.substr(0, text.find('<')));
    if (std::sscanf(head.c_str(), "%*1[sS]%d%*1[fF]%d%n", &stream, &function, &used) != 2 ||
        stream < 0 || stream > 127 || function < 0 || function > 255) {
        error = "expected a message name such as S1F1: " + std::string(text);
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(used));
    // sf packs stream and function, so S1F3 is 0x0103, and a W sets 0x8000 to give 0x8103.
    SmlMessage m{stream << 8 | function, {}};
    SkipBlanks(text);
    if (!text.empty() && (text[0] == 'W' || text[0] == 'w')) {
        m.sf |= 0x8000;
        text.remove_prefix(1);
        SkipBlanks(text);
    }
    // A name without an item gives an empty body.
    if (text.empty()) return m;

    const auto lines = ItemLines(text, error);
    if (!lines) return std::nullopt;
    m.body.resize(kBodyCapacity);
    auto ctx = std::make_unique<MssgPutContext>();
    if (QXSMssgPutInit(ctx.get(), kMssgConvert, m.body.data(), kBodyCapacity, nullptr) < 0) {
        error = "cannot start a body";
        return std::nullopt;
    }
    for (const std::string& line : *lines) {
        if (const int rc = QXSMssgPutItemText(ctx.get(), kBracketStyle | kMssgConvert,
                                              m.body.data(), line.c_str());
            rc < 0) {
            // The put context is ended before the error return.
            QXSMssgPutEnd(ctx.get());
            error = "bad item (" + std::to_string(rc) + "): " + line;
            return std::nullopt;
        }
    }
    m.body.resize(static_cast<std::size_t>(QXSMssgPutEnd(ctx.get())));
    return m;
}

std::vector<std::string> BodyLines(std::span<const std::uint8_t> body) {
    std::vector<std::string> lines;
    auto ctx = std::make_unique<MssgGetContext>();
    const int length = static_cast<int>(body.size());
    // An empty body or a failed init gives no lines.
    if (body.empty() || QXSMssgGetInit(ctx.get(), kMssgConvert, body.data(), length, nullptr) < 0)
        return lines;
    char text[1024];
    int depth = 0;
    int open = 0;  // lists whose ">" is still to be printed
    std::uint32_t type = 0;
    int count = 0;
    while ((depth = QXSMssgGetItemText(ctx.get(), kBracketStyle | kMssgConvert, body.data(), &type,
                                       &count, text, sizeof text)) >= 0) {
        // Before each item, lists deeper than it are closed, innermost first: with open 2, an item
        // at depth 1 first gets Closing(1), two blanks and '>'.
        for (; open > depth; --open) lines.push_back(Closing(open - 1));
        lines.emplace_back(text);
        // Items whose ItemFormat is 0 are handled as lists here: an empty one gets its '>' on the
        // same line, otherwise open becomes depth + 1 until a shallower item or the end closes it.
        if (ItemFormat(type) == 0) {
            if (count == 0) {
                lines.back() += ">";
            } else {
                open = depth + 1;
            }
        }
    }
    // Lists still open at the end are closed down to depth 0.
    for (; open > 0; --open) lines.push_back(Closing(open - 1));
    // kNoRecord is the normal end of the body; any other negative result is shown as a line of its
    // own.
    if (depth != kNoRecord) lines.push_back("(body structure error " + std::to_string(depth) + ")");
    QXSMssgGetEnd(ctx.get());
    return lines;
}

std::string SfName(int sf) {
    char out[24];
    // Stream is masked to seven bits and function to eight, and " W" is added when 0x8000 is set.
    std::snprintf(out, sizeof out, "S%dF%d%s", (sf >> 8) & 0x7F, sf & 0xFF,
                  (sf & 0x8000) ? " W" : "");
    return out;
}

}  // namespace qx::example
