// Rendering of one walked item as one line: indentation, head, values, and
// optionally the item's encoded bytes.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/mssgtext/line_builder.h"
#include "comm/mssgtext/mssgtext.h"
#include "util/base/result.h"
#include "util/base/text.h"

namespace qx {
namespace {

// Written to ctx->xeps as each stage of a call begins, so a failure can be matched to the stage
// reached: walk, head, values or dump.
enum TextStep : std::int32_t {
    kStepText = 830,
    kStepHead = 831,
    kStepValues = 832,
    kStepDump = 833,
};

constexpr std::size_t kValueMargin = 7;  // values stop this far before the buffer's end
// Space kept free at the line's end when text values are written; RenderValues also reserves the
// quote and two more bytes.
constexpr std::size_t kTextMargin = 5;

// memcpy reads a T from a byte pointer that may be unaligned, in host byte order.
template <typename T>
T Load(const std::uint8_t* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Renders the single element at p. Format 011 prints "T" or "F" in styles 2 and 4 and otherwise
// falls through to the 010 hex form, e.g. byte 1 gives "0x01". Doubles get 17 digits after the
// point, floats 8, and an unknown format gives an empty string.
std::string ValueText(int format, int style, const std::uint8_t* p) {
    char out[64];
    switch (format) {
        case 011:
            if (IsBracketStyle(style)) return *p != 0 ? "T" : "F";
            [[fallthrough]];
        case 010:
            std::snprintf(out, sizeof out, "0x%02x", *p);
            break;
        case 030:
            std::snprintf(out, sizeof out, "%lld", static_cast<long long>(Load<std::int64_t>(p)));
            break;
        case 050:
            std::snprintf(out, sizeof out, "%llu",
                          static_cast<unsigned long long>(Load<std::uint64_t>(p)));
            break;
        case 031:
            std::snprintf(out, sizeof out, "%d", Load<std::int8_t>(p));
            break;
        case 051:
            std::snprintf(out, sizeof out, "%u", Load<std::uint8_t>(p));
            break;
        case 032:
            std::snprintf(out, sizeof out, "%hd", Load<std::int16_t>(p));
            break;
        case 052:
            std::snprintf(out, sizeof out, "%hu", Load<std::uint16_t>(p));
            break;
        case 034:
            std::snprintf(out, sizeof out, "%d", Load<std::int32_t>(p));
            break;
        case 054:
            std::snprintf(out, sizeof out, "%u", Load<std::uint32_t>(p));
            break;
        case 040:
            std::snprintf(out, sizeof out, "%22.17e", Load<double>(p));
            break;
        case 044:
            std::snprintf(out, sizeof out, "%13.8e", static_cast<double>(Load<float>(p)));
            break;
        default:
            out[0] = '\0';
            break;
    }
    return out;
}

// A double quote when the text holds none, else a single quote when it holds none of
// those, else no quotes at all.
std::string_view QuoteFor(std::string_view text) noexcept {
    if (text.find('"') == std::string_view::npos) return "\"";
    if (text.find('\'') == std::string_view::npos) return "'";
    // A text holding both quote kinds is shown bare; on the put side ReadText then reads such a
    // text up to the end of the line.
    return "";
}

// Hands out names in walk order. The cursor advances on every call, even past the end of the list,
// where the name is empty.
std::string_view NextItemName(MssgNaming& naming) noexcept {
    const std::size_t at = naming.nextItem++;
    return at < naming.itemNames.size() ? std::string_view(naming.itemNames[at])
                                        : std::string_view();
}

// Renders the pending item's next values (all, or one chunk) into the line.
void RenderValues(MssgGetContext& ctx, int flags, LineBuilder& lb, bool first_line) {
    MssgPendingText& p = ctx.pending;
    const int format = ItemFormat(p.itemType);
    const int style = TextStyle(flags);
    const bool chunked = (flags & kTextChunked) != 0;
    const auto* values = ctx.values.Span().data();
    // For text items, p.rendered and p.toRender count characters; for other formats they count
    // elements.
    if (IsTextFormat(format)) {
        const std::string_view text(reinterpret_cast<const char*>(values),
                                    static_cast<std::size_t>(p.toRender));
        const std::string_view quote = QuoteFor(text);
        // The opening quote is written only on the item's first line, and the closing quote only
        // once rendered reaches toRender, so a chunked text is quoted across all of its lines.
        if (first_line) lb.Append(quote);
        auto from = static_cast<std::size_t>(p.rendered);
        std::size_t to = text.size();
        // Chunks are cut only when more than kTextChunkChars characters remain. to then advances
        // by whole characters, so a chunk can run a few bytes past 100 but never ends inside a
        // character, and the min keeps a trailing length from passing the text's end.
        if (chunked && to - from > kTextChunkChars) {
            to = from;
            // A chunk never splits a multi-byte character.
            while (to < text.size() && to - from < kTextChunkChars)
                to += 1 + static_cast<std::size_t>(CharExtra(text, to));
            to = std::min(to, text.size());
        }
        const std::size_t need = lb.Length() + (to - from) + quote.size();
        // If the rest does not fit, as much as fits is written, cut to an even length, followed by
        // " ..."; the item is then marked complete so no continuation line follows. Example: Size
        // 80, Length 30, a one-byte quote gives used 33 and room 80 - 5 - 33 = 42 characters.
        if (need + kTextMargin >= lb.Size()) {
            const std::size_t used = lb.Length() + quote.size() + 2;
            std::size_t room = lb.Size() > kTextMargin + used ? lb.Size() - kTextMargin - used : 0;
            room &= ~std::size_t{1};
            lb.Append(text.substr(from, std::min(room, to - from)));
            lb.Append(" ...");
            to = text.size();
        } else {
            lb.Append(text.substr(from, to - from));
        }
        p.rendered = static_cast<std::int32_t>(to);
        if (p.rendered >= p.toRender) lb.Append(quote);
    } else {
        const int unit = FormatUnitSize(format);
        const std::int32_t limit =
            chunked ? std::min(p.toRender, p.rendered + kTextChunkValues) : p.toRender;
        for (std::int32_t i = p.rendered; i < limit; ++i) {
            // A comma comes before every element except the item's first, so continuation lines
            // begin with ",".
            std::string v = i > 0 ? "," : "";
            v += ValueText(format, style, values + static_cast<std::size_t>(i) * unit);
            // A value that would leave fewer than kValueMargin bytes ends the line with "..." and
            // marks the item done, so the remaining values are dropped rather than continued.
            if (lb.Length() + v.size() + kValueMargin >= lb.Size()) {
                lb.Append("...");
                p.rendered = p.toRender;
                break;
            }
            lb.Append(v);
            p.rendered = i + 1;
        }
    }
    // Style 2 closes an item's "<" with ">" on the line that finishes it, not on earlier chunks.
    if (p.rendered >= p.toRender && style == 2) lb.Append(">");
}

// Pads or cuts the line to the dump column, then appends the item's offset and its
// first encoded bytes.
void AppendDump(int flags, const std::uint8_t* body, const MssgItem& item, LineBuilder& lb) {
    const bool wide = (flags & kTextDumpWide) != 0;
    // The dump column is 60, or 72 with kTextDumpWide, plus 2 with kTextDumpShift; both flags
    // together give 74.
    const std::size_t column = (wide ? 72 : 60) + ((flags & kTextDumpShift) != 0 ? 2 : 0);
    if (lb.Length() < column) {
        lb.Fill(' ', column - lb.Length());
    } else if (lb.Length() > column) {
        std::size_t comma = std::string_view::npos;
        if (!IsTextFormat(item.format)) {
            const std::string_view head = lb.View().substr(0, column - 6);
            comma = head.rfind(',');
        }
        if (comma != std::string_view::npos) {
            lb.Truncate(comma + 1);
            lb.Append(" ... ");
            lb.Fill(' ', column > lb.Length() ? column - lb.Length() : 0);
        } else {
            lb.Truncate(column - 5);
            lb.Append(" ... ");
        }
    }
    char text[16];
    std::snprintf(text, sizeof text, ":[%6d]", item.offset);
    lb.Append(text);
    // At most 16 bytes are shown, or 20 when wide, with an extra blank after the first 8 or 10.
    // The bytes are read from body at item.offset, so offset plus n must lie inside body.
    const std::size_t max_bytes = wide ? 20 : 16;
    const auto size = static_cast<std::size_t>(item.size);
    const std::size_t n = std::min(size, max_bytes);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == max_bytes / 2) lb.Append(" ");
        std::snprintf(text, sizeof text, " %02x", body[static_cast<std::size_t>(item.offset) + i]);
        lb.Append(text);
    }
    if (size > n) lb.Append(" ... ");
}

}  // namespace
}  // namespace qx

int QXSMssgGetItemText(qx::MssgGetContext* ctx, int flags, const void* body,
                       std::uint32_t* itemType, int* count, char* line, int size) noexcept {
    using namespace qx;
    // Both outputs are cleared first, so they read 0 on every early error return.
    if (itemType != nullptr) *itemType = 0;
    if (count != nullptr) *count = 0;
    if (ctx == nullptr || ctx->magic != kMssgMagic) return kNotOpen;
    // A null body is accepted only when the message is empty (total 0).
    if (line == nullptr || size <= 0 || (body == nullptr && ctx->total > 0)) return kInvalid;
    try {
        LineBuilder lb(line, static_cast<std::size_t>(size));
        MssgPendingText& p = ctx->pending;
        // When an item still has values left, this call renders only its next chunk and returns
        // the saved depth without walking. The chunk is indented by the head's width, one less for
        // non-text items whose chunks start with ",". Example: head "  U4[45]=" (width 9) gives 8
        // blanks, then ",v21".
        if (p.rendered < p.toRender) {
            ctx->xeps = kStepValues;
            if (itemType != nullptr) *itemType = p.itemType;
            if (count != nullptr) *count = p.count;
            const bool text = IsTextFormat(ItemFormat(p.itemType));
            lb.Fill(' ',
                    static_cast<std::size_t>(text ? p.headWidth : std::max(p.headWidth - 1, 0)));
            RenderValues(*ctx, flags, lb, false);
            return p.depth;
        }
        // Otherwise the pending state is reset before the next item is walked, so no stale chunk
        // carries over.
        p = MssgPendingText{};
        ctx->xeps = kStepText;
        const auto* bytes = static_cast<const std::uint8_t*>(body);
        MssgItem item;
        // The walk always runs with conversion on and takes only the octal bit from flags.
        const int depth = WalkItem(*ctx, (flags & kMssgOctal) | kMssgConvert, bytes, item);
        if (itemType != nullptr) *itemType = item.itemType;
        if (count != nullptr) *count = item.count;
        if (depth < 0) return depth;

        ctx->xeps = kStepHead;
        // A name is consumed only for an item that walked without error, and only when kTextNames
        // is set.
        const std::string_view name =
            (flags & kTextNames) != 0 ? NextItemName(ctx->naming) : std::string_view();
        const int style = TextStyle(flags);
        ItemHead head;
        head.style = style;
        head.format = item.format;
        head.count = item.count;
        head.charset = ItemCharset(item.itemType);
        // converted follows the caller's flags, not the flags given to WalkItem.
        head.converted = item.format == 022 && (flags & kMssgConvert) != 0 && head.charset != 0;
        head.name = name;
        std::int32_t to_render = item.count;
        if (IsTextFormat(item.format)) {
            const auto span = ctx->values.Span();
            const auto* text = reinterpret_cast<const char*>(span.data());
            // The last byte of the values buffer is left for a terminator, so at most size - 1
            // characters are shown.
            const std::size_t cap = span.empty() ? 0 : span.size() - 1;
            std::size_t len = std::min(static_cast<std::size_t>(item.count), cap);
            const bool escaped = (flags & kMssgOctal) != 0 && item.format != 022;
            // With escapes, or with a convertible charset, the length runs up to the first NUL,
            // because the decoded text can differ in length from count.
            if (escaped || (item.format == 022 && IsConvertibleCharset(head.charset)))
                len = strnlen(text, cap);
            // Escaped text drops trailing blanks and tabs, and the head then shows the trimmed
            // count: "ab  " with count 4 shows [2].
            if (escaped) {
                while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t')) --len;
                head.count = static_cast<std::int32_t>(len);
            }
            to_render = static_cast<std::int32_t>(len);
        }
        lb.Fill(' ', static_cast<std::size_t>(depth) * 2);
        lb.Append(FormatItemHead(head));
        // Items without an element size (lists) get no values on this line. The pending state is
        // filled only for other items, so a later call continues an item only if RenderValues left
        // values behind.
        if (item.unit > 0) {
            ctx->xeps = kStepValues;
            p.itemType = item.itemType;
            p.count = item.count;
            p.toRender = to_render;
            p.depth = depth;
            p.headWidth = static_cast<std::int32_t>(lb.Length());
            p.offset = item.offset;
            RenderValues(*ctx, flags, lb, true);
        }
        if ((flags & kTextDump) != 0) {
            ctx->xeps = kStepDump;
            AppendDump(flags, bytes, item, lb);
        }
        return depth;
    } catch (const std::exception&) {
        ctx->xerr = kNoMemory;
        return kNoMemory;
    }
}
