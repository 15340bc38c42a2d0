// Reading one rendered item line back into an item: the inverse of the listing, so
// that tools can build messages from text.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comm/mssgtext/mssgtext.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Stage markers written to ctx.xeps, as on the get side.
enum PutTextStep : std::int32_t {
    kStepParse = 730,
    kStepValues = 731,
    kStepAppend = 732,
};

// The codes MatchFormat tries; 022 is tried both plain and converted.
constexpr int kFormats[] = {000, 010, 011, 020, 021, 022, 030, 031,
                            032, 034, 040, 044, 050, 051, 052, 054};

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

void SkipBlanks(std::string_view& s) noexcept {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
}

// Finds the format name at the start of s (longest name first).
bool MatchFormat(int style, std::string_view& s, int& format, bool& converted) {
    // The comparison is strict, so on equal length the first match wins. Where the plain and
    // converted 022 names are the same (styles 1 and 4), the plain form is chosen.
    std::size_t best = 0;
    for (const int f : kFormats) {
        for (const bool conv : {false, true}) {
            if (conv && f != 022) continue;
            const char* n = StyleFormatName(style, f, conv);
            const std::size_t len = std::strlen(n);
            if (len > best && s.substr(0, len) == n) {
                best = len;
                format = f;
                converted = conv;
            }
        }
    }
    if (best == 0) return false;
    s.remove_prefix(best);
    return true;
}

bool ReadInt(std::string_view& s, long long& out) {
    // The copy gives strtoll a terminated string of at most 32 characters; strtoll accepts leading
    // blanks and a sign.
    std::string buf(s.substr(0, 32));
    char* end = nullptr;
    errno = 0;
    out = std::strtoll(buf.c_str(), &end, 10);
    if (end == buf.c_str()) return false;
    s.remove_prefix(static_cast<std::size_t>(end - buf.c_str()));
    return true;
}

// Byte size of one element of a non-text, non-list format.
int UnitOf(int format) {
    switch (format) {
        case 030:
        case 050:
        case 040:
            return 8;
        case 034:
        case 054:
        case 044:
            return 4;
        case 032:
        case 052:
            return 2;
        default:
            return 1;
    }
}

// Example: unit 2 accepts up to 65535. Unit 8 accepts every value, since strtoull has already
// limited it.
bool FitsUnsigned(std::uint64_t v, int unit) {
    return unit >= 8 || v < (std::uint64_t{1} << (8 * unit));
}

// Example: unit 1 accepts -128 to 127.
bool FitsSigned(long long v, int unit) {
    if (unit >= 8) return true;
    const long long limit = 1LL << (8 * unit - 1);
    return v >= -limit && v < limit;
}

// Parses one value of a non-text format at the start of s into bits. A value
// that does not fit the item's element size is refused, never wrapped.
bool ReadValue(int format, std::string_view& s, std::uint64_t& bits) {
    SkipBlanks(s);
    if (s.empty()) return false;
    // The letters T and F are read only for 011; other formats, and 011 itself, still parse
    // numbers.
    if (format == 011 && (s[0] == 'T' || s[0] == 'F')) {
        bits = s[0] == 'T' ? 1 : 0;
        s.remove_prefix(1);
        return true;
    }
    std::string buf(s.substr(0, 64));
    const char* start = buf.c_str();
    char* end = nullptr;
    // For floats the parsed double's bit pattern is stored, narrowed to float first for 044.
    if (format == 040 || format == 044) {
        const double d = std::strtod(start, &end);
        if (format == 040) {
            std::memcpy(&bits, &d, 8);
        } else {
            const auto f = static_cast<float>(d);
            std::uint32_t b;
            std::memcpy(&b, &f, 4);
            bits = b;
        }
    } else if (buf.size() > 2 && buf[0] == '0' && (buf[1] == 'x' || buf[1] == 'X')) {
        errno = 0;
        bits = std::strtoull(start + 2, &end, 16);
        if (end == start + 2 || errno == ERANGE || !FitsUnsigned(bits, UnitOf(format))) {
            return false;
        }
    } else if (format == 030 || format == 031 || format == 032 || format == 034) {
        errno = 0;
        const long long v = std::strtoll(start, &end, 10);
        if (errno == ERANGE || !FitsSigned(v, UnitOf(format))) return false;
        bits = static_cast<std::uint64_t>(v);
    } else {
        // strtoull accepts a sign and wraps it; an unsigned item takes none.
        const char* digits = start;
        while (*digits == ' ' || *digits == '\t') ++digits;
        if (*digits == '-') return false;
        errno = 0;
        bits = std::strtoull(start, &end, 10);
        if (errno == ERANGE || !FitsUnsigned(bits, UnitOf(format))) return false;
    }
    if (end == start) return false;
    // end - start counts characters of buf, which match the start of s because buf is a prefix
    // copy of it.
    s.remove_prefix(static_cast<std::size_t>(end - start));
    return true;
}

// Appends one element in host byte order, keeping only its low unit bytes; bits 0x1234 at unit 1
// store 0x34.
void Store(std::vector<std::uint8_t>& out, std::uint64_t bits, int unit) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(unit));
    switch (unit) {
        case 1:
            out[at] = static_cast<std::uint8_t>(bits);
            break;
        case 2: {
            const auto v = static_cast<std::uint16_t>(bits);
            std::memcpy(out.data() + at, &v, 2);
            break;
        }
        case 4: {
            const auto v = static_cast<std::uint32_t>(bits);
            std::memcpy(out.data() + at, &v, 4);
            break;
        }
        default:
            std::memcpy(out.data() + at, &bits, 8);
            break;
    }
}

// The text of a text item: between quotes, else up to ">" (style 2) or the end.
std::string ReadText(int style, std::string_view s) {
    SkipBlanks(s);
    if (!s.empty() && (s[0] == '"' || s[0] == '\'')) {
        const char q = s[0];
        s.remove_prefix(1);
        // A quoted text ends at the next matching quote, or at the end of the line if there is
        // none; anything after it is ignored.
        return std::string(s.substr(0, s.find(q)));
    }
    if (style == 2) {
        // The last ">" is used, so a ">" inside the text survives.
        const std::size_t close = s.rfind('>');
        if (close != std::string_view::npos) s = s.substr(0, close);
    }
    return std::string(s);
}

int PutLine(MssgPutContext& ctx, int flags, std::uint8_t* body, std::string_view s) {
    const int style = TextStyle(flags);
    ctx.xeps = kStepParse;
    SkipBlanks(s);
    // A closing line of a bracket style appends nothing and succeeds.
    if (IsBracketStyle(style) && !s.empty() && s[0] == '>') return kOk;
    if (style == 2 && !s.empty() && s[0] == '<') s.remove_prefix(1);
    int format = 0;
    bool converted = false;
    if (!MatchFormat(style, s, format, converted)) return kInvalid;
    // Only the style bits are removed; conversion and octal flags reach PutItem unchanged.
    const int put_flags = flags & ~kTextStyleMask;

    // A list count follows "[" in styles 0 and 2, "," in style 4, or the name directly in style 1,
    // and must lie in 0 to 0xFFFFFF. For example, "<L[3]" in style 2 appends a list of 3.
    if (format == 000) {
        if (style == 4) {
            if (s.empty() || s[0] != ',') return kInvalid;
            s.remove_prefix(1);
        } else if (style == 0 || style == 2) {
            if (s.empty() || s[0] != '[') return kInvalid;
            s.remove_prefix(1);
        }
        long long n = 0;
        if (!ReadInt(s, n) || n < 0 || n > 0xFFFFFF) return kInvalid;
        ctx.xeps = kStepAppend;
        return PutItem(ctx, put_flags, body, MakeItemType(FormatCode::kList), 0,
                       static_cast<std::int32_t>(n), nullptr);
    }

    std::uint16_t charset = 0;
    // A charset is read only when digits follow the 022 name: "M5[4]=" gives charset 5, and "[4]"
    // is then skipped by the search for "=".
    if (format == 022) {
        long long k = 0;
        std::string_view digits = s;
        if (!digits.empty() && digits[0] >= '0' && digits[0] <= '9' && ReadInt(digits, k) &&
            k >= 0 && k <= 0xFFFF) {
            charset = static_cast<std::uint16_t>(k);
            s = digits;
        }
    }
    // The values start after "=" in styles 0 and 4 and after the head's blank otherwise.
    if (style == 1 || style == 2) {
        // Names and counts in the head are not read back; for non-text items the count is the
        // number of values parsed.
        std::size_t blank = 0;
        while (blank < s.size() && !IsBlank(s[blank])) ++blank;
        s.remove_prefix(blank);
    } else {
        const std::size_t eq = s.find('=');
        if (eq == std::string_view::npos) return kInvalid;
        s.remove_prefix(eq + 1);
    }
    // The charset goes into bits 16 and up of the type word and the format code into the low bits.
    const std::uint32_t type = static_cast<std::uint32_t>(format) | (std::uint32_t{charset} << 16);
    ctx.xeps = kStepValues;
    if (IsTextFormat(format)) {
        const std::string text = ReadText(style, s);
        ctx.xeps = kStepAppend;
        return PutItem(ctx, put_flags, body, type, 0, 0, text.c_str());
    }
    const int unit = FormatUnitSize(format);
    std::vector<std::uint8_t> values;
    std::int32_t n = 0;
    for (;;) {
        SkipBlanks(s);
        // Parsing stops at the line end, at ">" or at "...", so a line the listing cut short reads
        // back only the values it shows.
        if (s.empty() || s[0] == '>' || s.substr(0, 3) == "...") break;
        std::uint64_t bits = 0;
        if (!ReadValue(format, s, bits)) return kInvalid;
        Store(values, bits, unit);
        ++n;
        SkipBlanks(s);
        // Anything other than a comma after a value ends the list without an error.
        if (s.empty() || s[0] != ',') break;
        s.remove_prefix(1);
    }
    ctx.xeps = kStepAppend;
    return PutItem(ctx, put_flags, body, type, n, n, values.empty() ? nullptr : values.data());
}

}  // namespace
}  // namespace qx

int QXSMssgPutItemText(qx::MssgPutContext* ctx, int flags, void* body, const char* line) noexcept {
    // A null body is allowed only when the context has no capacity; not-open is returned without
    // touching xerr.
    if (ctx == nullptr || ctx->magic != qx::kMssgMagic) return qx::kNotOpen;
    if (line == nullptr || (body == nullptr && ctx->capacity > 0)) {
        ctx->xerr = qx::kInvalid;
        return qx::kInvalid;
    }
    try {
        const int rc = qx::PutLine(*ctx, flags, static_cast<std::uint8_t*>(body), line);
        // Negative results are also kept in xerr.
        if (rc < 0) ctx->xerr = rc;
        return rc;
    } catch (const std::exception&) {
        ctx->xerr = qx::kNoMemory;
        return qx::kNoMemory;
    }
}
