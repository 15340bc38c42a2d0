// Pieces of definition-file syntax shared by the SML-like and the CSV reader:
// format names, count ranges and word splitting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct MdFormat {
    int format;  // FormatCode
    int unit;    // bytes per element
};

// Unit size of a FormatCode (0 for lists), or -1 for an illegal code.
[[nodiscard]] int MdUnitSize(int format) noexcept;
// Text formats are 020..027.
[[nodiscard]] constexpr bool MdIsText(int format) noexcept {
    return ((format >> 3) & 7) == 2;
}

// SML names, matched as a prefix in table order. On a match *used is the length of
// the name; 022 may be followed by CharsetCode digits (not consumed).
[[nodiscard]] bool MdFindSmlFormat(std::string_view word, MdFormat& out,
                                   std::size_t& used) noexcept;
// CSV names: the whole word, "W" optionally followed by CharsetCode digits.
[[nodiscard]] bool MdFindCsvFormat(std::string_view word, MdFormat& out, int& charset) noexcept;

struct MdRange {
    int min = 0;
    int max = 0;
    bool bar = false;  // written "a|b"
};
// Reads "a", "a..b", "a|b" with b a number or "N" (any), or "N..." (any count).
// False for a text that is no range, a negative or a reversed one.
[[nodiscard]] bool MdParseRange(std::string_view text, MdRange& out) noexcept;

// Reads "S<stream>F<function>" with stream 1..127 and function 0..255 into
// stream * 256 + function; -1 when the word does not have that form.
[[nodiscard]] int MdParseStreamFunction(std::string_view word) noexcept;

enum class MdBackslash {
    kLiteral,    // a backslash takes the next character as it is
    kQuoteOnly,  // only a backslash before a double quote is dropped
};
// Splits at commas and runs of blanks outside double quotes; quotes are removed.
// Two commas in a row give an empty word, and so does "".
[[nodiscard]] std::vector<std::string> MdSplitWords(std::string_view line, MdBackslash mode);
// Splits a CSV line at commas outside double quotes ("" inside quotes is one quote);
// quotes are removed and every field is trimmed.
[[nodiscard]] std::vector<std::string> MdSplitCsv(std::string_view line);

void MdUpper(std::string& text) noexcept;
[[nodiscard]] bool MdStartsWithNoCase(std::string_view text, std::string_view prefix) noexcept;

}  // namespace qx
