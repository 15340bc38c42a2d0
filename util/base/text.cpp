/*
 * Works on texts in a process-wide multibyte code set by QXWSetTextCode: 1 is EUC-JP, 2 is UTF-8
 * and anything else is Shift-JIS. QXWCharExtra gives the number of trail bytes after a lead byte,
 * and the private Extra caps that count at the NUL. Splitting, unescaping, upper-casing and item
 * parsing step by whole characters through Extra, so a trail byte equal to a backslash, separator
 * or letter is not taken as one. Escaping writes bytes outside a chosen set as octal "\ooo", which
 * unescaping and item parsing read back. Writers fill a caller buffer of the given size, end it
 * with NUL when size is positive, and write nothing after the first piece that does not fit.
 */
#include "util/base/text.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

std::atomic<int> g_text_code{0};

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}
bool IsDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}
int HexValue(char c) noexcept {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
bool IsOctal(char c) noexcept {
    return c >= '0' && c <= '7';
}

// Extra bytes of the character at p, never past the terminating NUL.
int Extra(const char* p) noexcept {
    const int n = QXWCharExtra(p);
    for (int i = 1; i <= n; ++i) {
        if (p[i] == '\0') return i - 1;
    }
    return n;
}

// Decodes "\ooo" at p (first digit 0-3) into *value; false when p is not one.
bool OctalEscape(const char* p, int* value) noexcept {
    // A first digit of 0-3 keeps the value within a byte: "\101" gives 65, and "\477" is not an
    // escape.
    if (p[0] != '\\' || p[1] < '0' || p[1] > '3' || !IsOctal(p[2]) || !IsOctal(p[3])) {
        return false;
    }
    *value = (p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0');
    return true;
}

}  // namespace

void QXWSetTextCode(int code) noexcept {
    g_text_code.store(code);
}

int QXWTextCode() noexcept {
    return g_text_code.load();
}

std::int64_t QXWTextToNumber(const char* text, std::int64_t dflt) noexcept {
    if (text == nullptr) return dflt;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    if (*p == '\0') return dflt;
    bool hex = false;
    if (*p == 'x' || *p == 'X') {
        hex = true;
        ++p;
    } else if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        hex = true;
        p += 2;
    } else {
        const char* q = p;
        while (IsDigit(*q)) ++q;
        hex = HexValue(*q) >= 0;
    }
    std::uint64_t value = 0;
    if (hex) {
        // A prefix with no hex digit after it, as in "0x", returns dflt. Hex takes no sign.
        if (HexValue(*p) < 0) return dflt;
        for (; HexValue(*p) >= 0; ++p) value = value * 16 + static_cast<unsigned>(HexValue(*p));
        return static_cast<std::int64_t>(value);
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!IsDigit(*p)) return dflt;
    // Digits build an unsigned 64-bit value, which wraps on overflow instead of returning dflt.
    for (; IsDigit(*p); ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
    return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

int QXWCharExtra(const char* p) noexcept {
    if (p == nullptr) return 0;
    const auto c = static_cast<unsigned char>(p[0]);
    switch (QXWTextCode()) {
        case 1:  // EUC-JP
            return (c > 0x9F || c == 0x8E) ? 1 : 0;
        case 2:  // UTF-8
            // The trail count comes from the lead byte's high bits, so 0xE3 (1110xxxx) gives 2.
            // ASCII and trail bytes give 0.
            if ((c & 0xE0) == 0xC0) return 1;
            if ((c & 0xF0) == 0xE0) return 2;
            if ((c & 0xF8) == 0xF0) return 3;
            if ((c & 0xFC) == 0xF8) return 4;
            if ((c & 0xFE) == 0xFC) return 5;
            return 0;
        default: {  // Shift-JIS; lead bytes up to 0xFC cover the Windows-932 extensions
            // A lead byte counts only when the next byte is above 0x3F, so one standing just
            // before the NUL counts as a single byte.
            const bool lead = (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
            return lead && static_cast<unsigned char>(p[1]) > 0x3F ? 1 : 0;
        }
    }
}

// Bytes outside the kept set become "\ooo", so 0x0A without option 4 becomes "\012". The scan goes
// byte by byte and stops before a byte or escape that would leave no room for the NUL, so no
// escape is split.
int QXWTextEscape(int options, const char* text, char* out, int size) noexcept {
    if (out == nullptr || size <= 0) return 0;
    int n = 0;
    for (const char* p = text ? text : ""; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        const bool keep = (c >= 32 && c <= 126) || ((options & 1) && c >= 160 && c <= 223) ||
                          ((options & 2) && ((c >= 128 && c <= 159) || c >= 224)) ||
                          ((options & 4) && (c < 32 || c == 127));
        if (keep) {
            if (n + 1 >= size) break;
            out[n++] = *p;
        } else {
            if (n + 4 >= size) break;
            out[n++] = '\\';
            out[n++] = static_cast<char>('0' + (c >> 6));
            out[n++] = static_cast<char>('0' + ((c >> 3) & 7));
            out[n++] = static_cast<char>('0' + (c & 7));
        }
    }
    out[n] = '\0';
    return n;
}

int QXWTextUnescape(int excluded, const char* text, char* out, int size) noexcept {
    if (out == nullptr || size <= 0) return 0;
    int n = 0;
    const char* p = text ? text : "";
    while (*p != '\0') {
        int value = 0;
        // "\000" and the escape equal to excluded stay as four literal characters; for example,
        // excluded 10 leaves "\012" as written.
        if (OctalEscape(p, &value) && value != 0 && value != excluded) {
            if (n + 1 >= size) break;
            out[n++] = static_cast<char>(value);
            p += 4;
            continue;
        }
        // A multi-byte character is copied whole: its trail byte may be a backslash.
        const int len = 1 + Extra(p);
        if (n + len >= size) break;
        std::memcpy(out + n, p, static_cast<std::size_t>(len));
        n += len;
        p += len;
    }
    out[n] = '\0';
    return n;
}

char* QXWTextUpper(char* text) noexcept {
    if (text == nullptr) return text;
    for (char* p = text; *p != '\0'; ++p) {
        const int extra = Extra(p);
        // A multibyte character is skipped whole, so only single-byte a-z are changed.
        if (extra > 0) {
            p += extra;
        } else if (*p >= 'a' && *p <= 'z') {
            *p = static_cast<char>(*p - 'a' + 'A');
        }
    }
    return text;
}

char* QXWTextTrimLeft(char* text) noexcept {
    if (text == nullptr) return text;
    const char* p = text;
    while (IsBlank(*p)) ++p;
    // The rest is shifted down so the caller's pointer still marks the start of the text.
    if (p != text) std::memmove(text, p, std::strlen(p) + 1);
    return text;
}

// Blanks, CR and LF are never trail bytes in any supported code, so trimming from
// the end is safe byte by byte.
char* QXWTextTrimRight(char* text) noexcept {
    if (text == nullptr) return text;
    std::size_t n = std::strlen(text);
    while (n > 0 && IsBlank(text[n - 1])) --n;
    text[n] = '\0';
    return text;
}

char* QXWTextTrimNewline(char* text) noexcept {
    if (text == nullptr) return text;
    std::size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n')) --n;
    text[n] = '\0';
    return text;
}

// Moves the first field, up to a separator at a character start, into out and shifts what follows
// the separator to the front of text. Repeated calls therefore walk "a,b" as "a", then "b", then
// -1. A field too long for out is cut at a character boundary yet still removed whole; with no
// out, the field is dropped and 0 is returned.
int QXWTextSplit(char* text, int sep, char* out, int size) noexcept {
    if (text == nullptr || *text == '\0') {
        if (out != nullptr && size > 0) *out = '\0';
        return -1;
    }
    char* p = text;
    while (*p != '\0' && *p != static_cast<char>(sep)) p += 1 + Extra(p);
    const auto part = static_cast<std::size_t>(p - text);
    int n = 0;
    if (out != nullptr && size > 0) {
        // Cut to the buffer without splitting a character.
        std::size_t keep = 0;
        while (keep < part) {
            const std::size_t len = 1 + static_cast<std::size_t>(Extra(text + keep));
            // The limit of size - 1 leaves room for the NUL.
            if (keep + len > static_cast<std::size_t>(size - 1)) break;
            keep += len;
        }
        std::memcpy(out, text, keep);
        out[keep] = '\0';
        n = static_cast<int>(keep);
    }
    const char* rest = *p != '\0' ? p + 1 : p;
    std::memmove(text, rest, std::strlen(rest) + 1);
    return n;
}

int QXWTextItems(int mode, int sep, const char* text, char* out, int size) noexcept {
    if (out == nullptr || size <= 0) return 0;
    int n = 0;
    int items = 0;
    bool room = true;
    // Once one piece does not fit, nothing more is written, yet items are still counted, so the
    // result can exceed the number of items in out.
    auto put = [&](const char* s, int len) {
        if (!room || n + len >= size) {
            room = false;
            return;
        }
        std::memcpy(out + n, s, static_cast<std::size_t>(len));
        n += len;
    };
    const char sep_char = static_cast<char>(sep);
    // With sep '|', the text ' a, "b c" ,d ' gives "a|b c|d" and returns 3.
    const char* p = text ? text : "";
    while (IsBlank(*p)) ++p;
    if (*p != '\0') items = 1;
    bool quoted = false;
    while (*p != '\0') {
        const char c = *p;
        if (!quoted && (IsBlank(c) || c == ',')) {
            // A comma with the blanks around it, or a run of blanks, is one separator.
            while (IsBlank(*p)) ++p;
            // A comma ends an item even at the end of the text, so "a," gives "a" followed by sep
            // and counts 2 items.
            if (*p == ',') {
                ++p;
                while (IsBlank(*p)) ++p;
            } else if (*p == '\0') {
                break;
            }
            put(&sep_char, 1);
            ++items;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++p;
            continue;
        }
        if (c == '\\') {
            int value = 0;
            if ((mode & 1) && OctalEscape(p, &value) && value != 0) {
                const char byte = static_cast<char>(value);
                put(&byte, 1);
                p += 4;
                continue;
            }
            if (p[1] == '\0') {
                put(p, 1);
                ++p;
                continue;
            }
            // This is why "\," puts a comma into the item rather than ending it.
            ++p;  // the next character is taken literally
        }
        const int len = 1 + Extra(p);
        put(p, len);
        p += len;
    }
    out[n] = '\0';
    return items;
}

namespace qx {

// Copies up to 7 bytes into a zeroed buffer so QXWCharExtra never reads past the view, then caps
// the count at the bytes left after pos.
int CharExtra(std::string_view s, std::size_t pos) noexcept {
    if (pos >= s.size()) return 0;
    char buf[8] = {};
    const std::size_t avail = std::min<std::size_t>(s.size() - pos, sizeof buf - 1);
    std::memcpy(buf, s.data() + pos, avail);
    const int n = QXWCharExtra(buf);
    const int left = static_cast<int>(s.size() - pos) - 1;
    return n < left ? n : left;
}

}  // namespace qx
