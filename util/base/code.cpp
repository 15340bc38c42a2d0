/*
 * Converts text between Shift-JIS (CP932), EUC-JP and UTF-8. ConvertCode routes every conversion
 * through Shift-JIS. The EUC legs use row/cell arithmetic (SjisToEuc, EucToSjis), and the UTF-8
 * legs use iconv with descriptors cached per thread and per direction. A character that cannot be
 * converted becomes "?". The exported in-place calls take the process text code as one side, drop
 * trailing blanks, may pad to a width, and cut on a character boundary to fit the caller's buffer.
 */
#include "util/base/code.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "util/base/text.h"

namespace {

// Shift-JIS side: the Windows-932 repertoire (NEC specials, IBM extensions).
constexpr const char* kSjisName = "CP932";

bool IsSjisLead(unsigned char c) noexcept {
    // Half-width katakana 0xA1..0xDF lie between the two lead ranges and stay single bytes.
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0);
}

// Extra bytes of a character of the given code at s[pos], within s.
std::size_t ExtraIn(std::string_view s, std::size_t pos, int code) noexcept {
    const auto c = static_cast<unsigned char>(s[pos]);
    std::size_t n = 0;
    if (code == kQXWCodeSjis) {
        n = (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 1 : 0;
        // Trail bytes start at 0x40, so a lead at the end of the text or before a byte up to 0x3F
        // is counted as one byte.
        if (n && (pos + 1 >= s.size() || static_cast<unsigned char>(s[pos + 1]) <= 0x3F)) n = 0;
    } else if (code == kQXWCodeEuc) {
        // SS3 (0x8F) is not matched here and counts as a single byte.
        n = (c > 0x9F || c == 0x8E) ? 1 : 0;
    } else if (code == kQXWCodeUtf8) {
        // The UTF-8 lead bits give 1, 2 or 3 continuation bytes. A continuation byte or an invalid
        // byte counts alone.
        n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    }
    // Clamped to the bytes left, so a truncated final character never reaches past the end; pos
    // must be inside s.
    return std::min(n, s.size() - pos - 1);
}

// One iconv descriptor per direction and thread, closed when the thread ends.
class Converter {
  public:
    Converter(const char* to, const char* from) noexcept : cd_(iconv_open(to, from)) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    [[nodiscard]] bool ok() const noexcept { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const noexcept { return cd_; }

  private:
    iconv_t cd_;
};

iconv_t Descriptor(const char* to, const char* from) {
    // Keyed by (to, from). A descriptor whose iconv_open failed stays in the map too, so that pair
    // is not opened again on this thread.
    thread_local std::map<std::pair<std::string, std::string>, Converter> cache;
    auto it = cache.find({to, from});
    if (it == cache.end()) {
        it = cache
                 .emplace(std::piecewise_construct, std::forward_as_tuple(to, from),
                          std::forward_as_tuple(to, from))
                 .first;
    }
    if (!it->second.ok()) return reinterpret_cast<iconv_t>(-1);
    // Clears shift state left by an earlier use of the same cached descriptor.
    iconv(it->second.get(), nullptr, nullptr, nullptr, nullptr);  // reset shift state
    return it->second.get();
}

// Converts with iconv; a character that cannot be converted becomes "?".
std::string Iconv(std::string_view text, const char* to, const char* from, int from_code) {
    iconv_t cd = Descriptor(to, from);
    // Without a descriptor the input is returned unconverted.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string out;
    out.reserve(text.size() * 3 / 2 + 8);
    std::size_t pos = 0;
    // Output goes through a fixed buffer; E2BIG only means the buffer filled, and the loop resumes
    // where iconv stopped.
    char buf[256];
    while (pos < text.size()) {
        char* in = const_cast<char*>(text.data() + pos);
        std::size_t in_left = text.size() - pos;
        char* o = buf;
        std::size_t o_left = sizeof buf;
        const std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
        // errno is read before append, which may allocate and change it.
        const int err = rc == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buf, static_cast<std::size_t>(o - buf));
        // iconv advanced in past the bytes it consumed, even on error.
        pos = static_cast<std::size_t>(in - text.data());
        if (err == E2BIG || err == 0) continue;
        // Invalid, unconvertible or truncated character: replace it and go on.
        out += '?';
        // The bad character is skipped with the source code's length rule. For UTF-8, stray
        // continuation bytes are skipped as well.
        pos += 1 + ExtraIn(text, pos, from_code);
        if (from_code == kQXWCodeUtf8) {
            while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
                ++pos;
            }
        }
        // The descriptor is reset after an error before conversion resumes.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

// Keeps the longest run of whole characters within limit. With limit 3 and two 2-byte Shift-JIS
// characters, 2 bytes are kept.
void CutTo(std::string& s, std::size_t limit, int code) {
    if (s.size() <= limit) return;
    std::size_t keep = 0;
    while (keep < s.size()) {
        const std::size_t len = 1 + ExtraIn(s, keep, code);
        if (keep + len > limit) break;
        keep += len;
    }
    s.resize(keep);
}

int ConvertInPlace(int options, int from, int to, int width, char* text, int size) noexcept {
    if (text == nullptr || size <= 0) return 0;
    const std::size_t len = strnlen(text, static_cast<std::size_t>(size));
    auto known = [](int c) { return c == kQXWCodeUtf8 || c == kQXWCodeSjis || c == kQXWCodeEuc; };
    // When len equals size there is no NUL inside the buffer.
    if (from == to || !known(from) || !known(to) || len == static_cast<std::size_t>(size)) {
        return static_cast<int>(len);  // nothing to do, or no terminated text to work on
    }
    try {
        std::string r = qx::ConvertCode(std::string_view(text, len), from, to);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        if (((options & 1) || width > 0) && r.size() < static_cast<std::size_t>(width)) {
            r.append(static_cast<std::size_t>(width) - r.size(), ' ');
        }
        // One byte is kept free for the terminating NUL.
        CutTo(r, static_cast<std::size_t>(size - 1), to);
        std::memcpy(text, r.data(), r.size());
        text[r.size()] = '\0';
        return static_cast<int>(r.size());
    } catch (...) {
        // Any exception, such as a failed allocation, is raised before the memcpy, so the buffer
        // is left as it was.
        return -12;
    }
}

}  // namespace

int QXWLocalCode() noexcept {
    // Text code 1 maps to EUC-JP and 2 to UTF-8; every other value maps to Shift-JIS.
    switch (QXWTextCode()) {
        case 1:
            return kQXWCodeEuc;
        case 2:
            return kQXWCodeUtf8;
        default:
            return kQXWCodeSjis;
    }
}

int QXWTextToCode(int options, int code, int width, char* text, int size) noexcept {
    return ConvertInPlace(options, QXWLocalCode(), code, width, text, size);
}

int QXWTextFromCode(int options, int code, int width, char* text, int size) noexcept {
    return ConvertInPlace(options, code, QXWLocalCode(), width, text, size);
}

namespace qx {

std::string SjisToEuc(std::string_view sjis) {
    std::string out;
    out.reserve(sjis.size() * 2);
    for (std::size_t i = 0; i < sjis.size(); ++i) {
        const auto c = static_cast<unsigned char>(sjis[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= 0xA1 && c <= 0xDF) {  // half-width katakana
            out += '\x8E';
            out += static_cast<char>(c);
        } else if (IsSjisLead(c) && i + 1 < sjis.size()) {
            const auto t = static_cast<unsigned char>(sjis[++i]);
            // Both bytes are consumed even when the pair is replaced.
            if (c > 0xEF || t < 0x40 || t == 0x7F || t > 0xFC) {
                out += '?';  // outside the 94 x 94 rows of JIS X 0208
                continue;
            }
            // Each lead byte covers two JIS rows; leads from 0xE0 continue the row count past
            // 0x9F. Example 0x88 0x9F: j1=0x2F, then 0x30 with j2=0x21, giving EUC 0xB0 0xA1.
            unsigned j1 = 2 * (c < 0xA0 ? c - 0x81u : c - 0xC1u) + 0x21;
            unsigned j2;
            if (t >= 0x9F) {
                ++j1;
                j2 = t - 0x7Eu;
            } else {
                // Trail bytes for odd rows skip 0x7F, hence the extra 1 from 0x80 on.
                j2 = t - 0x1Fu - (t >= 0x80 ? 1u : 0u);
            }
            out += static_cast<char>(j1 | 0x80);
            out += static_cast<char>(j2 | 0x80);
        } else {
            out += '?';
        }
    }
    return out;
}

std::string EucToSjis(std::string_view euc) {
    std::string out;
    out.reserve(euc.size());
    for (std::size_t i = 0; i < euc.size(); ++i) {
        const auto c = static_cast<unsigned char>(euc[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c == 0x8E && i + 1 < euc.size()) {
            // SS2 carries a half-width katakana byte that Shift-JIS stores on its own.
            out += euc[++i];
        } else if (c == 0x8F) {  // JIS X 0212 has no Shift-JIS form
            out += '?';
            // Skips the two bytes that follow SS3, clamped to the end of the input.
            i = std::min(i + 2, euc.size() - 1);
        } else if (c >= 0xA1 && c <= 0xFE && i + 1 < euc.size() &&
                   static_cast<unsigned char>(euc[i + 1]) >= 0xA1 &&
                   static_cast<unsigned char>(euc[i + 1]) <= 0xFE) {
            const unsigned j1 = c & 0x7Fu;
            const unsigned j2 = static_cast<unsigned char>(euc[++i]) & 0x7Fu;
            // Two JIS rows per lead byte, jumping into the 0xE0 range after 0x9F. Example 0xB0
            // 0xA1: j1=0x30, s1=0x88, even row, so s2=0x21+0x7E=0x9F, giving 0x88 0x9F.
            unsigned s1 = ((j1 - 0x21) >> 1) + 0x81;
            if (s1 > 0x9F) s1 += 0x40;
            unsigned s2;
            // Odd rows use trail bytes 0x40..0x9E skipping 0x7F; even rows use 0x9F..0xFC.
            if (j1 & 1) {
                s2 = j2 + 0x1F;
                if (s2 >= 0x7F) ++s2;
            } else {
                s2 = j2 + 0x7E;
            }
            out += static_cast<char>(s1);
            out += static_cast<char>(s2);
        } else {
            out += '?';
        }
    }
    return out;
}

std::string ConvertCode(std::string_view text, int from, int to) {
    if (from == to) return std::string(text);
    // Everything passes through Shift-JIS; iconv serves only the UTF-8 legs.
    std::string sjis;
    switch (from) {
        case kQXWCodeSjis:
            sjis = std::string(text);
            break;
        case kQXWCodeEuc:
            sjis = EucToSjis(text);
            break;
        case kQXWCodeUtf8:
            sjis = Iconv(text, kSjisName, "UTF-8", kQXWCodeUtf8);
            break;
        default:
            // An unknown source code returns a copy; an unknown target code below also returns the
            // original text, not the Shift-JIS form.
            return std::string(text);
    }
    switch (to) {
        case kQXWCodeSjis:
            return sjis;
        case kQXWCodeEuc:
            return SjisToEuc(sjis);
        case kQXWCodeUtf8:
            return Iconv(sjis, "UTF-8", kSjisName, kQXWCodeSjis);
        default:
            return std::string(text);
    }
}

}  // namespace qx
