// Item values written in a definition file: text, numbers or a file name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "comm/mdmssg/md_tables.h"

namespace qx {

struct MdValue {
    std::vector<std::uint8_t> bytes;  // text without NUL, numbers in host order
    int count = 0;                    // elements (bytes of text)
    bool file = false;                // written as "@FILENAME=path"
};

// Reads one value word for an item. In the CSV form an 8-byte integer is written as
// two numbers, the upper and the lower 32 bits. Returns 0, or -944 when the value
// would be larger than pool_room bytes.
[[nodiscard]] int MdParseValue(std::string_view word, const MdItem& item, bool csv,
                               std::size_t pool_room, MdValue& out);

// Text without leading and trailing blanks and tabs.
[[nodiscard]] std::string_view MdTrimBlank(std::string_view text) noexcept;

// Stores up to six values of a message item in the pool and sets its sizes,
// offsets and count. Returns 0 or -944.
[[nodiscard]] int MdStoreValues(MdTables& tables, const std::vector<MdValue>& values,
                                MdMessageItem& mitem) noexcept;

}  // namespace qx
