// Names and heads of items in the four text styles of a structure listing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

// Text style from flag bits 4-6: 1, 2 and 4 are styles of their own, every other
// value is style 0. Styles 2 and 4 close each list with a ">" line.
[[nodiscard]] int TextStyle(int flags) noexcept;
[[nodiscard]] constexpr bool IsBracketStyle(int style) noexcept {
    return style == 2 || style == 4;
}

// Format name of an item in a style; converted selects the 022 row used for 022 text
// conversion. Null for an illegal code.
[[nodiscard]] const char* StyleFormatName(int style, int format, bool converted) noexcept;

struct ItemHead {
    int style = 0;
    int format = 0;
    std::int32_t count = 0;
    int charset = 0;         // shown only in converted 022 heads
    bool converted = false;  // 022 with conversion and a CharsetCode
    std::string_view name;   // item name from the definitions, may be empty
};

// The head of an item line ("U4[1]=", "<L[2]", "4U ", ...).
[[nodiscard]] std::string FormatItemHead(const ItemHead& head);

// Text of a structure error for the listings; item_wording selects "Item size exceed
// total message size" (converter panes) over "Data size exceed total message size".
[[nodiscard]] const char* StructureErrorText(int code, bool item_wording) noexcept;

}  // namespace qx
