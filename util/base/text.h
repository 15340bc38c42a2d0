// Number syntax of settings files, character widths, text escapes and small
// in-place text operations. Text is NUL-terminated; a multi-byte character is
// always handled whole (its trail bytes never count as separators or blanks).
#pragma once

#include <cstdint>
#include <string_view>

// Process-wide text code: 0 Shift-JIS (start value), 1 EUC-JP, 2 UTF-8. It decides
// character widths and the local code of code conversions.
void QXWSetTextCode(int code) noexcept;
int QXWTextCode() noexcept;

// Reads a number: "x"/"X"/"0x"/"0X" prefix means hexadecimal; otherwise hexadecimal
// when the first non-digit is a hex letter (7fff, 12AB), else decimal with sign.
// Stops at the first character that does not belong; the default for an empty text
// or one that does not start with a number.
std::int64_t QXWTextToNumber(const char* text, std::int64_t dflt) noexcept;

// Bytes that follow the lead byte at p (0 for a single-byte character), by the
// process-wide text code.
int QXWCharExtra(const char* p) noexcept;

// Copies text, writing each byte outside 32..126 as "\ooo". Option bits: 1 keep
// 160..223, 2 keep 128..159 and 224..255, 4 keep control characters. Stops before
// an escape or byte that would not fit (size counts the terminating NUL).
// Returns the output length.
int QXWTextEscape(int options, const char* text, char* out, int size) noexcept;
// Copies text, turning "\ooo" (first digit 0-3) into its byte unless the value is
// 0 or equals excluded. Returns the output length.
int QXWTextUnescape(int excluded, const char* text, char* out, int size) noexcept;

// In-place operations; each returns text.
char* QXWTextUpper(char* text) noexcept;        // ASCII letters to upper case
char* QXWTextTrimLeft(char* text) noexcept;     // leading spaces and tabs
char* QXWTextTrimRight(char* text) noexcept;    // trailing spaces and tabs
char* QXWTextTrimNewline(char* text) noexcept;  // trailing CR and LF

// Moves the part of text before the first sep into out (cut to size) and leaves the
// rest after sep in text (empty when sep does not occur). Returns the length of the
// part, or -1 when text was already empty.
int QXWTextSplit(char* text, int sep, char* out, int size) noexcept;

// Turns a list into items separated by sep: outside double quotes a comma and the
// blanks around it, or a run of blanks, become one sep; quotes are removed; a
// backslash makes the next character literal. mode bit 0: "\ooo" is decoded as in
// QXWTextUnescape (excluded 0). Returns the number of items, out holds them.
int QXWTextItems(int mode, int sep, const char* text, char* out, int size) noexcept;

namespace qx {

// Bytes that follow the lead byte at s[pos], limited to what s still holds.
int CharExtra(std::string_view s, std::size_t pos) noexcept;

}  // namespace qx
