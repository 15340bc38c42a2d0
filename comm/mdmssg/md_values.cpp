/*
 * Turns one value word of a definition file into the bytes the pool stores. Text and file names
 * are kept as written. Numbers are parsed into elements of the item's unit size in host order.
 * MdParseValue builds one MdValue per word, and MdStoreValues then appends the non-empty values to
 * the pool and records their offsets and sizes in the message item.
 */
#include "comm/mdmssg/md_values.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/mdmssg/md_syntax.h"
#include "util/base/result.h"

namespace qx {
namespace {

// At most this many numbers are read from one word; any further comma-separated numbers are
// ignored.
constexpr int kMaxNumbers = 64;

struct Number {
    std::uint64_t bits = 0;  // integer value (two's complement)
    double real = 0.0;
};

Number ReadNumber(std::string_view text, int format) {
    std::string s(MdTrimBlank(text));
    Number n;
    // 040 (F8) and 044 (F4) are parsed as doubles; all other formats keep integer bits.
    if (format == 040 || format == 044) {
        n.real = std::strtod(s.c_str(), nullptr);
        return n;
    }
    // 011 (Boolean) is 1 only when the word starts with T or t, else 0.
    if (format == 011) {
        n.bits = (!s.empty() && std::toupper(static_cast<unsigned char>(s[0])) == 'T') ? 1 : 0;
        return n;
    }
    // Integers take a 0x or x prefix for hex. Only a leading minus uses the signed parser, which
    // keeps the two's complement bits: -1 gives all ones, and PutElement then keeps the low unit
    // bytes.
    const char* p = s.c_str();
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        n.bits = std::strtoull(p + 2, nullptr, 16);
    else if (p[0] == 'x' || p[0] == 'X')
        n.bits = std::strtoull(p + 1, nullptr, 16);
    else if (p[0] == '-')
        n.bits = static_cast<std::uint64_t>(std::strtoll(p, nullptr, 10));
    else
        n.bits = std::strtoull(p, nullptr, 10);
    return n;
}

// Stores one element at `at` in host order, cutting the integer bits to the unit size; any unit
// other than 1, 2 or 4 takes all 8 bytes.
void PutElement(std::uint8_t* at, const Number& n, int format, int unit) {
    if (format == 040) {
        std::memcpy(at, &n.real, 8);
    } else if (format == 044) {
        const auto f = static_cast<float>(n.real);
        std::memcpy(at, &f, 4);
    } else if (unit == 1) {
        *at = static_cast<std::uint8_t>(n.bits);
    } else if (unit == 2) {
        const auto v = static_cast<std::uint16_t>(n.bits);
        std::memcpy(at, &v, 2);
    } else if (unit == 4) {
        const auto v = static_cast<std::uint32_t>(n.bits);
        std::memcpy(at, &v, 4);
    } else {
        std::memcpy(at, &n.bits, 8);
    }
}

}  // namespace

std::string_view MdTrimBlank(std::string_view text) noexcept {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

int MdParseValue(std::string_view word, const MdItem& item, bool csv, std::size_t pool_room,
                 MdValue& out) {
    out = {};
    // An empty word or a lone quote means no value: zero bytes and count 0.
    if (word.empty() || word == "\"") return kOk;
    auto as_text = [&](std::string_view text) {
        if (text.size() > pool_room) return static_cast<int>(kMdPoolFull);
        out.bytes.assign(text.begin(), text.end());
        out.count = static_cast<int>(text.size());
        return static_cast<int>(kOk);
    };
    constexpr std::string_view kFileTag = "@FILENAME=";
    // The prefix is matched without regard to case, and every quote in the path is dropped.
    if (MdStartsWithNoCase(word, kFileTag)) {
        std::string path;
        for (char c : word.substr(kFileTag.size()))
            if (c != '"') path.push_back(c);
        out.file = true;
        return as_text(path);
    }
    const int format = item.Format();
    if ((item.flags & kMdItemFile) != 0 || MdIsText(format)) return as_text(word);
    // Lists and items without a unit store nothing.
    if (item.unit <= 0) return kOk;

    std::vector<Number> numbers;
    // CSV pair form for an 8-byte integer, e.g. "1,2" gives (1 << 32) | 2 = 0x100000002, and a
    // trailing single "3" gives 3 << 32.
    const bool pairs = csv && item.unit == 8 && format != 040;
    while (static_cast<int>(numbers.size()) < kMaxNumbers) {
        const std::size_t comma = word.find(',');
        Number n = ReadNumber(word.substr(0, comma), format);
        if (pairs) {
            // The upper 32 bits come first, the lower 32 bits in the next number.
            Number lower;
            if (comma != std::string_view::npos) {
                word.remove_prefix(comma + 1);
                const std::size_t c2 = word.find(',');
                lower = ReadNumber(word.substr(0, c2), format);
                n.bits = (n.bits << 32) | (lower.bits & 0xFFFFFFFFu);
                numbers.push_back(n);
                if (c2 == std::string_view::npos) break;
                word.remove_prefix(c2 + 1);
                continue;
            }
            n.bits <<= 32;
        }
        numbers.push_back(n);
        if (comma == std::string_view::npos) break;
        word.remove_prefix(comma + 1);
    }
    // A fixed-size item (min equal to max) always takes min elements and pads with zeros: min =
    // max = 4 with "7,8" gives 7, 8, 0, 0. Otherwise the count is the number of numbers read, cut
    // to max.
    std::int64_t count =
        item.min == item.max ? item.min : static_cast<std::int64_t>(numbers.size());
    // A definition can carry a negative count; it stores no elements (a negative
    // count would otherwise fill elements into an empty buffer).
    count = std::max<std::int64_t>(std::min<std::int64_t>(count, item.max), 0);
    // The product is computed in 64 bits, so a count near kMdAnyCount times the unit cannot wrap
    // before the room check.
    const auto bytes = static_cast<std::uint64_t>(count) * static_cast<std::uint64_t>(item.unit);
    if (bytes > pool_room) return kMdPoolFull;
    out.bytes.assign(static_cast<std::size_t>(bytes), 0);
    // Numbers beyond the count are dropped.
    const auto filled = std::min<std::size_t>(numbers.size(), static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < filled; ++i)
        PutElement(out.bytes.data() + i * static_cast<std::size_t>(item.unit), numbers[i], format,
                   item.unit);
    out.count = static_cast<int>(count);
    return kOk;
}

int MdStoreValues(MdTables& tables, const std::vector<MdValue>& values,
                  MdMessageItem& mitem) noexcept {
    for (std::size_t i = 0; i < values.size() && i < kMdValueCount; ++i) {
        // An empty value leaves that slot's offset and size as they already were in the message
        // item.
        if (values[i].bytes.empty()) continue;
        const int at = tables.AddPool(values[i].bytes);
        // Stops at the first full pool; values appended before that stay in the pool.
        if (at < 0) return at;
        mitem.offset[i] = at;
        mitem.size[i] = static_cast<std::int32_t>(values[i].bytes.size());
    }
    // The count comes from the first value, even when that value was empty.
    if (!values.empty()) mitem.count = values[0].count;
    return kOk;
}

}  // namespace qx
