/*
 * Turns a block of bytes into text lines for the trace dump. FormatDump reads the element type and
 * the unsigned, multi-byte and wide options from dump_flags. It then fixes the line width, decides
 * which lines to keep and builds each line in a fixed stack buffer. PutLabel writes the label and
 * index, PutElement writes one typed value per element, and PutChars writes the character column.
 * Put wraps snprintf so that each append stops at the buffer end, and a carry count threaded
 * through PutChars tracks a multi-byte character split across lines, even when a line is skipped.
 */
#include "util/trace/trace_dump.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "util/base/text.h"
#include "util/trace/trace.h"

namespace qx::trace {

namespace {

// Type 15 dumps text: there is no element column, lines hold 64 or 100 bytes, and the index is a
// byte offset.
constexpr int kTextType = 15;

// Width in bytes of one element; unlisted types, text included, fall back to single bytes.
int ElementSize(int type) {
    switch (type) {
        case 1:
        case 8:
        case 9:
            return 2;
        case 2:
        case 3:
        case 10:
        case 11:
            return 4;
        case 4:
        case 6:
        case 12:
        case 14:
            return 8;
        case 7:
            return 16;
        default:
            return 1;
    }
}

template <typename T>
T Load(const unsigned char* p) {
    // memcpy allows an element at any offset of the block, aligned or not.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Appends printf output to line at pos; returns the new position.
template <typename... Args>
std::size_t Put(char* line, std::size_t size, std::size_t pos, const char* fmt, Args... args) {
    if (pos >= size) return pos;
    // Without arguments fmt is plain text: never let it be read as a format.
    int n = 0;
    if constexpr (sizeof...(Args) == 0) {
        n = std::snprintf(line + pos, size - pos, "%s", fmt);
    } else {
        n = std::snprintf(line + pos, size - pos, fmt, args...);
    }
    // Output cut by snprintf advances pos only to size - 1, the byte before the NUL, so pos never
    // passes the buffer; an encoding error leaves pos unchanged.
    return n < 0 ? pos : std::min(size - 1, pos + static_cast<std::size_t>(n));
}

std::size_t PutElement(char* line, std::size_t size, std::size_t pos, int type, bool alt,
                       const unsigned char* p) {
    // Each case writes a fixed-width field; alt selects an unsigned or hex form for types 1, 2, 6,
    // 8, 9, 10 and 14 and is ignored by the rest.
    switch (type) {
        case 1:
        case 9:
            return alt ? Put(line, size, pos, "%6hu", Load<unsigned short>(p))
                       : Put(line, size, pos, "%6hd", Load<short>(p));
        case 8:
            return alt ? Put(line, size, pos, "  %04hx", Load<unsigned short>(p))
                       : Put(line, size, pos, "%6hd", Load<short>(p));
        case 2:
        case 10:
            return alt ? Put(line, size, pos, "%12u", Load<std::uint32_t>(p))
                       : Put(line, size, pos, "%12d", Load<std::int32_t>(p));
        case 3:
            return Put(line, size, pos, "%12.4e", static_cast<double>(Load<float>(p)));
        case 11:
            return Put(line, size, pos, "    %08x", Load<std::uint32_t>(p));
        case 4:
            return Put(line, size, pos, "%24.15e", Load<double>(p));
        case 12:
            // Eight spaces and sixteen hex digits fill the same 24 columns as the other 8-byte
            // forms.
            return Put(line, size, pos, "%8s%016llx", "",
                       static_cast<unsigned long long>(Load<std::uint64_t>(p)));
        case 6:
        case 14:
            return alt ? Put(line, size, pos, "%24llu",
                             static_cast<unsigned long long>(Load<std::uint64_t>(p)))
                       : Put(line, size, pos, "%24lld",
                             static_cast<long long>(Load<std::int64_t>(p)));
        case 7:
            return Put(line, size, pos, "%49.40Le", Load<long double>(p));
        default:
            return Put(line, size, pos, " %02x", static_cast<unsigned>(*p));
    }
}

std::size_t PutLabel(char* line, std::size_t size, const char* label, long index) {
    // The label column shrinks as the index grows, so label and bracketed index always take 13
    // characters: "received" at 1500 gives "receive[1500]", and past 999999 only the last six
    // digits stay (1234567 gives "[234567]").
    if (index < 1000) return Put(line, size, 0, "%-8.8s[%3ld]", label, index);
    if (index <= 9999) return Put(line, size, 0, "%-7.7s[%4ld]", label, index);
    if (index <= 99999) return Put(line, size, 0, "%-6.6s[%5ld]", label, index);
    if (index <= 999999) return Put(line, size, 0, "%-5.5s[%6ld]", label, index);
    return Put(line, size, 0, "%-5.5s[%06ld]", label, index % 1000000);
}

// Character column of one line. carry counts trail bytes of a multi-byte
// character that began on the previous line; they show as ".".
std::size_t PutChars(char* line, std::size_t size, std::size_t pos, std::string_view all,
                     std::size_t from, std::size_t count, bool multibyte, int& carry) {
    const std::size_t end = from + count;
    // Stops one byte short of size to leave room for the NUL written at the end.
    for (std::size_t i = from; i < end && pos + 1 < size; ++i) {
        const auto c = static_cast<unsigned char>(all[i]);
        // Trail bytes already printed with their character on the line before.
        if (carry > 0) {
            --carry;
            line[pos++] = '.';
            continue;
        }
        if (multibyte) {
            const int extra = CharExtra(all, i);
            if (extra > 0) {
                // Shown whole here; bytes beyond this line show as "." on the next.
                const std::size_t whole = 1 + static_cast<std::size_t>(extra);
                // here counts the character's bytes that fall on this line: a 3-byte character
                // starting on a line's last byte gives here 1 and carry 2, so the next line's
                // first two bytes print as ".".
                const std::size_t here = std::min(whole, end - i);
                for (std::size_t k = 0; k < whole && pos + 1 < size; ++k) line[pos++] = all[i + k];
                carry = static_cast<int>(whole - here);
                // Skips this character's bytes on this line; the loop's ++i then moves past the
                // last one.
                i += here - 1;
                continue;
            }
            // In multi-byte mode, single bytes 161-223 are printed as they are rather than as ".".
            if (c >= 161 && c <= 223) {
                line[pos++] = static_cast<char>(c);
                continue;
            }
        }
        // Outside multi-byte handling, only printable ASCII 32-126 is shown.
        line[pos++] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
    }
    line[pos] = '\0';
    return pos;
}

}  // namespace

void FormatDump(int dump_flags, const char* label, std::span<const unsigned char> data, long limit,
                const std::function<void(std::string_view, bool)>& emit) {
    // The element type takes four bits of dump_flags.
    const int type = (dump_flags >> kDumpTypeShift) & 15;
    const bool alt = (dump_flags & kDumpUnsigned) != 0;
    const bool multibyte = (dump_flags & kDumpMultiByte) != 0;
    const int esize = ElementSize(type);
    // Wide lines apply only to elements of one or two bytes, text included.
    const bool wide = (dump_flags & kDumpWide) != 0 && esize <= 2;
    const std::size_t per_line = type == kTextType ? (wide ? 100 : 64) : (wide ? 20 : 16);
    // Column of the ":" that separates the elements from the characters.
    const std::size_t colon_col = wide ? 74 : 62;
    const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    // There is always at least one line, so an empty block still emits a label line; 40 bytes at
    // 16 per line give 3 lines.
    const std::size_t lines = std::max<std::size_t>(1, (data.size() + per_line - 1) / per_line);
    if (label == nullptr) label = "";

    char line[384];
    int carry = 0;
    for (std::size_t n = 0; n < lines; ++n) {
        const std::size_t off = n * per_line;
        // The last line may be short; the inner min keeps the subtraction from going below zero.
        const std::size_t count = std::min(per_line, data.size() - std::min(off, data.size()));
        const bool edge = n == 0 || n + 1 == lines;
        const bool nonzero = std::any_of(data.begin() + static_cast<std::ptrdiff_t>(off),
                                         data.begin() + static_cast<std::ptrdiff_t>(off + count),
                                         [](unsigned char b) { return b != 0; });
        const bool within = limit <= 0 || off < static_cast<std::size_t>(limit);
        // The first and last lines are always written; a middle line needs a non-zero byte and an
        // offset below the limit.
        if (!edge && !(nonzero && within)) {
            // The line is left out; a multi-byte character may still run into the next one.
            char scratch[128];
            // A skipped line still runs through PutChars into scratch, so carry stays right for
            // the next printed line.
            PutChars(scratch, sizeof scratch, 0, all, off, count, multibyte, carry);
            continue;
        }
        const long index =
            type == kTextType ? static_cast<long>(off) : static_cast<long>(off / esize);
        std::size_t pos = PutLabel(line, sizeof line, label, index);
        if (type == kTextType) {
            pos = PutChars(line, sizeof line, pos, all, off, count, multibyte, carry);
            emit(std::string_view(line, pos), n == 0);
            continue;
        }
        // Trailing bytes that do not fill a whole element appear only in the character column.
        for (std::size_t e = 0; e + esize <= count; e += esize) {
            // A space at the midpoint splits the line in halves: with 4-byte elements and 16 bytes
            // per line it comes before the third element.
            if (e == per_line / 2) pos = Put(line, sizeof line, pos, " ");
            pos = PutElement(line, sizeof line, pos, type, alt, data.data() + off + e);
        }
        while (pos < colon_col) line[pos++] = ' ';
        line[pos++] = ':';
        pos = PutChars(line, sizeof line, pos, all, off, count, multibyte, carry);
        emit(std::string_view(line, pos), n == 0);
    }
}

}  // namespace qx::trace
