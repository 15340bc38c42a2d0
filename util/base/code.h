// Character-code conversion of SECS-II text between Shift-JIS (with the Windows-932
// repertoire), EUC-JP and UTF-8.
#pragma once

#include <string>
#include <string_view>

enum QXWCode : int {
    kQXWCodeUtf8 = 2,
    kQXWCodeSjis = 8,
    kQXWCodeEuc = 9,
};

// The local code for the process-wide text code setting (8, 9 or 2).
int QXWLocalCode() noexcept;

// Converts text (NUL-terminated, in a buffer of size bytes) in place from the local
// code to code (ToCode) or from code to the local code (FromCode). Nothing happens
// when the codes are equal or either is not 2, 8 or 9. Otherwise trailing blanks are removed and,
// with options bit 0 or width > 0, the result is padded with blanks to width; it is cut to size - 1
// (never inside a character). Returns the length of the result.
int QXWTextToCode(int options, int code, int width, char* text, int size) noexcept;
int QXWTextFromCode(int options, int code, int width, char* text, int size) noexcept;

namespace qx {

// Whole-string conversions (codes 2, 8, 9). A character that has no form in the
// target code becomes "?". Unknown codes copy the text unchanged.
std::string ConvertCode(std::string_view text, int from, int to);
std::string SjisToEuc(std::string_view sjis);
std::string EucToSjis(std::string_view euc);

}  // namespace qx
