/*
 * Renders a message body as listing lines handed to a callback. ListingItemFlags turns TRCTTYPE
 * bits into item-rendering flags. WriteStructureListing calls QXSMssgGetItemText once per item
 * until the walk ends, emitting each item after a fixed indent and tracking how deep the open
 * lists are. For bracketed styles it also emits ">" lines as lists close. A negative result ends
 * the walk with a single error line.
 */
#include "comm/commtrace/structure_listing.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "comm/commtrace/text_builder.h"
#include "comm/mssgtext/mssgtext.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kDirectionShift = 12;  // bits 12-13 of the item flags

// Writes the ">" lines that close the list levels from `open` down to `keep` + 1.
void CloseLevels(int open, int keep, int indent,
                 const std::function<void(std::string_view, bool)>& emit) {
    std::array<char, 128> buf;
    for (int level = open; level > keep; --level) {
        TextBuilder t(buf);
        // Level L is indented by indent + 2·(L−1) blanks. For example, indent 2 at level 3 gives 6
        // blanks and then ">".
        t.Append("%*s>", indent + 2 * level - 2, "");
        emit(t.view(), false);
    }
}

}  // namespace

int ListingItemFlags(std::uint32_t type, bool naming, int direction) noexcept {
    // The style bits (0x70) pass through at the same position.
    int flags = static_cast<int>(type & trcttype::kStyleMask);
    if (type & trcttype::kChunked) flags |= kTextChunked;
    if (type & trcttype::kEscape) flags |= kMssgOctal;
    if (type & trcttype::kConvert) flags |= kMssgConvert;
    if (type & trcttype::kItemBytes) flags |= kTextDump;
    if (type & trcttype::kFlat) flags |= kTextDumpShift;
    if (type & trcttype::kWide) flags |= kTextDumpWide;
    if (naming) flags |= kTextNames | (direction << kDirectionShift);
    return flags;
}

std::string_view StructureErrorText(int code) noexcept {
    switch (code) {
        case kInvalid:
            return "Illegal format code appeared";
        case kWrongState:
            return "Length byte size = 0";
        case kTooLarge:
            return "Data size exceed total message size";
        case kFull:
            return "Data access buffer allocate error";
        default:
            return "Any message structure error";
    }
}

int WriteStructureListing(MssgGetContext& walk, std::span<const std::uint8_t> body,
                          std::uint32_t type, bool naming, int direction,
                          const std::function<void(std::string_view, bool)>& emit) {
    const int indent = ListingIndent(type);
    const int flags = ListingItemFlags(type, naming, direction);
    // The style is bits 4 to 6, and only styles 2 to 7 get closing ">" lines.
    const bool closing = ((type & trcttype::kStyleMask) >> trcttype::kStyleShift) > 1;
    std::array<char, kListingLineSize> line;
    // The indent blanks are written once. Each item's text then overwrites the part after them, so
    // the line always reads indent plus text.
    std::memset(line.data(), ' ', static_cast<std::size_t>(indent));
    char* text = line.data() + indent;
    const int textSize = kListingLineSize - indent;

    int open = 0;  // depth at which the next item would stand
    for (;;) {
        const std::int32_t itemAt = walk.position;
        std::uint32_t itemType = 0;
        int count = 0;
        text[0] = '\0';
        const int depth =
            QXSMssgGetItemText(&walk, flags, body.data(), &itemType, &count, text, textSize);
        if (depth == kNoRecord) {
            // At the end of the body, every level still open is closed down to 0.
            if (closing) CloseLevels(open, 0, indent, emit);
            return kOk;
        }
        if (depth < 0) {
            // The form is the first byte of the failing item shifted right by 2, printed in octal.
            // It is 0 when the walk stopped past the body.
            const int form = itemAt < static_cast<std::int32_t>(body.size())
                                 ? body[static_cast<std::size_t>(itemAt)] >> 2
                                 : 0;
            const std::string_view what = StructureErrorText(depth);
            std::array<char, 256> buf;
            TextBuilder t(buf);
            t.Append("%*sMESSAGE STRUCTURE ERROR (%d) [%.*s]  form=%03o #item=%d", indent, "",
                     depth, static_cast<int>(what.size()), what.data(), form, count);
            emit(t.view(), true);
            return depth;
        }
        // When the depth drops, the levels between the old and new depth are closed before the
        // item line.
        if (closing && depth < open) CloseLevels(open, depth, indent, emit);
        emit(std::string_view(line.data(), static_cast<std::size_t>(indent) + std::strlen(text)),
             false);
        open = depth;
        // For an empty list in a closing style, its ">" is written at once. Example: a list at
        // depth 1 with count 0 calls CloseLevels(2, 1) and writes one ">" after indent + 2 blanks.
        if ((itemType & 0xFF) == 0) {  // a list: its elements follow one level deeper
            if (count > 0) {
                open = depth + 1;
            } else if (closing) {
                CloseLevels(depth + 1, depth, indent, emit);
            }
        }
    }
}

}  // namespace qx
