/*
 * Maps an item's style and octal format code to the name used in a text listing, builds the head
 * that comes before an item's values, and gives the listing text for a structure error code.
 * StyleFormatName picks a column of kNames through Column and checks a separate row for converted
 * 022 items before scanning the table. FormatItemHead calls it, then chooses a printf pattern by
 * whether the item is a list, whether it is converted, and its style. TextStyle reduces flag bits
 * 4-6 to one of the four styles the table has columns for, so callers pass its result on as the
 * style.
 */
#include "comm/mssgtext/item_text_format.h"

#include <array>
#include <cstdio>

#include "util/base/result.h"

namespace qx {
namespace {

// One table row: a format code and its name in each style, in the column order that Column
// returns.
struct NameRow {
    int format;
    std::array<const char*, 4> names;  // styles 0, 1, 2, 4
};

// The lookup is a linear scan by format, so row order does not matter. In style 1, numeric names
// put the digit first ("I4" becomes "4S"), and the list name in the style-4 column carries a
// leading "<".
constexpr std::array<NameRow, 16> kNames{{
    {000, {"L", "L", "L", "<L"}},
    {010, {"B", "B", "B", "B"}},
    {011, {"T", "T", "T", "T"}},
    {020, {"A", "A", "A", "A"}},
    {021, {"J", "J", "J", "J"}},
    {022, {"K", "K", "K", "W"}},
    {030, {"I8", "8S", "I8", "I8"}},
    {031, {"I1", "1S", "I1", "I1"}},
    {032, {"I2", "2S", "I2", "I2"}},
    {034, {"I4", "4S", "I4", "I4"}},
    {040, {"F8", "8F", "F8", "F8"}},
    {044, {"F4", "4F", "F4", "F4"}},
    {050, {"U8", "8U", "U8", "U8"}},
    {051, {"U1", "1U", "U1", "U1"}},
    {052, {"U2", "2U", "U2", "U2"}},
    {054, {"U4", "4U", "U4", "U4"}},
}};
// Used in place of the 022 row of kNames for converted items, so styles 0 and 2 show "M" instead
// of "K", while styles 1 and 4 keep the same name.
constexpr std::array<const char*, 4> kConverted022{"M", "K", "M", "W"};

// Column of kNames for a style: 1 gives 1, 2 gives 2, 4 gives 3, and any other value, including
// one that was never normalised, gives 0.
int Column(int style) noexcept {
    switch (style) {
        case 1:
            return 1;
        case 2:
            return 2;
        case 4:
            return 3;
        default:
            return 0;
    }
}

}  // namespace

int TextStyle(int flags) noexcept {
    // Example: flags 0x25 give (0x25 >> 4) & 7 = 2, a style of its own, while 0x35 give 3, which
    // falls back to style 0.
    const int style = (flags >> 4) & 7;
    return style == 1 || style == 2 || style == 4 ? style : 0;
}

const char* StyleFormatName(int style, int format, bool converted) noexcept {
    const int col = Column(style);
    if (format == 022 && converted) return kConverted022[static_cast<std::size_t>(col)];
    for (const auto& row : kNames)
        if (row.format == format) return row.names[static_cast<std::size_t>(col)];
    // A format code not in the table gives null, so callers must check before using the name.
    return nullptr;
}

std::string FormatItemHead(const ItemHead& h) {
    const char* n = StyleFormatName(h.style, h.format, h.converted);
    // An unknown format still gets a head, with "?" in place of its name.
    if (n == nullptr) n = "?";
    const std::string nm(h.name);
    const bool named = !nm.empty();
    const int c = h.count;
    const int k = h.charset;
    // snprintf cuts a head longer than 159 characters, so a long item name is shortened instead of
    // being written past the buffer.
    char out[160];
    // List heads show the element count and no separator, because the list's elements follow on
    // later lines. With count 3 and name "ID": style 0 gives "L[3]ID", style 1 "L3,ID", style 2
    // "<L[3]ID", style 4 "<L,3,ID".
    if (h.format == 000) {
        switch (h.style) {
            case 1:
                named ? std::snprintf(out, sizeof out, "%s%d,%s", n, c, nm.c_str())
                      : std::snprintf(out, sizeof out, "%s%d", n, c);
                break;
            case 2:
                named ? std::snprintf(out, sizeof out, "<%s[%d]%s", n, c, nm.c_str())
                      : std::snprintf(out, sizeof out, "<%s[%d]", n, c);
                break;
            case 4:
                named ? std::snprintf(out, sizeof out, "%s,%d,%s", n, c, nm.c_str())
                      : std::snprintf(out, sizeof out, "%s,%d", n, c);
                break;
            default:
                named ? std::snprintf(out, sizeof out, "%s[%d]%s", n, c, nm.c_str())
                      : std::snprintf(out, sizeof out, "%s[%d]", n, c);
                break;
        }
    } else if (h.converted) {
        switch (h.style) {
            case 1:
                named ? std::snprintf(out, sizeof out, "%s%d,%s ", n, k, nm.c_str())
                      : std::snprintf(out, sizeof out, "%s%d ", n, k);
                break;
            case 2:
                named ? std::snprintf(out, sizeof out, "<%s%d[%d]%s ", n, k, c, nm.c_str())
                      : std::snprintf(out, sizeof out, "<%s%d[%d] ", n, k, c);
                break;
            default:
                named ? std::snprintf(out, sizeof out, "%s%d[%d]%s=", n, k, c, nm.c_str())
                      : std::snprintf(out, sizeof out, "%s%d[%d]=", n, k, c);
                break;
        }
    } else {
        // Style 1 omits the count, so a U4 item gives "4U ", whereas style 0 gives "U4[1]=".
        switch (h.style) {
            case 1:
                named ? std::snprintf(out, sizeof out, "%s,%s ", n, nm.c_str())
                      : std::snprintf(out, sizeof out, "%s ", n);
                break;
            case 2:
                named ? std::snprintf(out, sizeof out, "<%s[%d]%s ", n, c, nm.c_str())
                      : std::snprintf(out, sizeof out, "<%s[%d] ", n, c);
                break;
            default:
                named ? std::snprintf(out, sizeof out, "%s[%d]%s=", n, c, nm.c_str())
                      : std::snprintf(out, sizeof out, "%s[%d]=", n, c);
                break;
        }
    }
    return out;
}

// Any code other than the four listed, including 0, gets the generic text.
const char* StructureErrorText(int code, bool item_wording) noexcept {
    switch (code) {
        case kInvalid:
            return "Illegal format code appeared";
        case kWrongState:
            return "Length byte size = 0";
        case kTooLarge:
            return item_wording ? "Item size exceed total message size"
                                : "Data size exceed total message size";
        case kFull:
            return "Data access buffer allocate error";
        default:
            return "Any message structure error";
    }
}

}  // namespace qx
