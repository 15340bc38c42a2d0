/*
 * Holds the text rules both readers share: SML and CSV format names mapped to octal FormatCodes,
 * unit sizes per code, count ranges, stream/function words and two word splitters. MdFindSmlFormat
 * matches a name as a prefix, so a word like "U4[1]SVID" finds "U4" and the SML reader reads the
 * bracket and anything between name and bracket itself. MdFindCsvFormat needs the whole word.
 * Numbers are read through ReadCount, which moves the view past the digits so the caller can go on
 * parsing.
 */
#include "comm/mdmssg/md_syntax.h"

#include <array>
#include <cctype>
#include <charconv>

namespace qx {
namespace {

struct NamedFormat {
    std::string_view name;
    int format;
};

// No name here is a prefix of another, so table order never changes which entry a word matches. K
// and M both give 022, the text code that may carry charset digits.
constexpr std::array<NamedFormat, 16> kSmlNames{{{"B", 010},
                                                 {"T", 011},
                                                 {"A", 020},
                                                 {"J", 021},
                                                 {"K", 022},
                                                 {"M", 022},
                                                 {"I8", 030},
                                                 {"I1", 031},
                                                 {"I2", 032},
                                                 {"I4", 034},
                                                 {"F8", 040},
                                                 {"F4", 044},
                                                 {"U8", 050},
                                                 {"U1", 051},
                                                 {"U2", 052},
                                                 {"U4", 054}}};

// Here W stands for 022; W followed by digits is handled after this table is searched.
constexpr std::array<NamedFormat, 15> kCsvNames{{{"B", 010},
                                                 {"T", 011},
                                                 {"A", 020},
                                                 {"J", 021},
                                                 {"W", 022},
                                                 {"I8", 030},
                                                 {"I1", 031},
                                                 {"I2", 032},
                                                 {"I4", 034},
                                                 {"F8", 040},
                                                 {"F4", 044},
                                                 {"U8", 050},
                                                 {"U1", 051},
                                                 {"U2", 052},
                                                 {"U4", 054}}};

bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t';
}

// Reads a non-negative decimal number; false when none is there or it overflows.
bool ReadCount(std::string_view& text, int& out) noexcept {
    // On success text is left after the digits: "10..20" gives 10 and leaves "..20". The check on
    // p catches text that starts with no digit.
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc{} || p == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(p - text.data()));
    return true;
}

}  // namespace

// The low octal digit is the size in bytes, with 0 meaning 8 for the numeric groups: 034 (I4)
// gives 4, 030 (I8) gives 8. 000 is a list and gives 0. Codes not listed, such as 023, give -1.
int MdUnitSize(int format) noexcept {
    switch (format) {
        case 000:
            return 0;
        case 010:
        case 011:
        case 020:
        case 021:
        case 022:
        case 031:
        case 051:
            return 1;
        case 032:
        case 052:
            return 2;
        case 034:
        case 044:
        case 054:
            return 4;
        case 030:
        case 040:
        case 050:
            return 8;
        default:
            return -1;
    }
}

bool MdFindSmlFormat(std::string_view word, MdFormat& out, std::size_t& used) noexcept {
    for (const auto& n : kSmlNames) {
        if (word.substr(0, n.name.size()) == n.name) {
            out = {n.format, MdUnitSize(n.format)};
            used = n.name.size();
            return true;
        }
    }
    return false;
}

bool MdFindCsvFormat(std::string_view word, MdFormat& out, int& charset) noexcept {
    charset = 0;
    for (const auto& n : kCsvNames) {
        if (word == n.name) {
            out = {n.format, MdUnitSize(n.format)};
            return true;
        }
    }
    // A bare "W" was already matched above with charset 0. "W12" gives 022 with charset 12. The
    // digits must run to the end of the word and stay at or below 0xFFFF, else the word is no
    // format.
    if (word.size() > 1 && word[0] == 'W') {
        std::string_view digits = word.substr(1);
        int code = 0;
        if (ReadCount(digits, code) && digits.empty() && code <= 0xFFFF) {
            out = {022, 1};
            charset = code;
            return true;
        }
    }
    return false;
}

// Examples: "3" gives 3..3; "0..N" gives 0..2147483647; "1|5" gives 1..5 with bar set; "N" gives
// 0..2147483647 whatever follows it; "5..2" fails because the maximum is below the minimum.
bool MdParseRange(std::string_view text, MdRange& out) noexcept {
    out = {};
    if (!text.empty() && (text[0] == 'N' || text[0] == 'n')) {
        out.max = 2147483647;
        return true;
    }
    if (!ReadCount(text, out.min)) return false;
    out.max = out.min;
    if (text.substr(0, 2) == "..") {
        text.remove_prefix(2);
    } else if (!text.empty() && text[0] == '|') {
        text.remove_prefix(1);
        out.bar = true;
    } else {
        return true;
    }
    if (!text.empty() && (text[0] == 'N' || text[0] == 'n')) {
        out.max = 2147483647;
        return true;
    }
    if (!ReadCount(text, out.max)) return false;
    return out.max >= out.min;
}

// "S6F11" gives 6 * 256 + 11 = 1547. Stream 0 or 128 and function 256 give -1.
int MdParseStreamFunction(std::string_view word) noexcept {
    if (word.empty() || (word[0] != 'S' && word[0] != 's')) return -1;
    word.remove_prefix(1);
    int stream = 0;
    int function = 0;
    if (!ReadCount(word, stream)) return -1;
    const std::size_t f = word.find_first_of("Ff");
    if (f == std::string_view::npos) return -1;
    word.remove_prefix(f + 1);
    if (!ReadCount(word, function)) return -1;
    if (stream < 1 || stream > 127 || function > 255) return -1;
    return stream * 256 + function;
}

// Traces: "A,,B" gives "A", "", "B". "A, B" and "A ,B" both give "A", "B", because a blank after a
// comma, or a comma after a blank, starts no empty word. "A," gives "A", "" and ",A" gives "",
// "A". An empty line gives no words.
std::vector<std::string> MdSplitWords(std::string_view line, MdBackslash mode) {
    std::vector<std::string> words;
    std::string cur;
    bool have = false;        // a word has begun (a quote starts one, even an empty one)
    bool after_comma = true;  // an empty segment between commas counts as a word
    bool in_quote = false;
    auto flush = [&] {
        words.push_back(cur);
        cur.clear();
        have = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // The backslash is checked before the quote state, so it works inside quotes too. In
        // kQuoteOnly mode a backslash not before a quote is kept and the next character is handled
        // normally.
        if (c == '\\' && i + 1 < line.size()) {
            const char next = line[i + 1];
            if (mode == MdBackslash::kLiteral || next == '"') {
                cur.push_back(next);
                ++i;
            } else {
                cur.push_back(c);
            }
            have = true;
            continue;
        }
        if (in_quote) {
            if (c == '"')
                in_quote = false;
            else
                cur.push_back(c);
            continue;
        }
        if (c == '"') {
            in_quote = true;
            have = true;
        } else if (c == ',') {
            if (have || after_comma) flush();
            after_comma = true;
        } else if (IsBlank(c)) {
            if (have) {
                flush();
                after_comma = false;
            }
        } else {
            cur.push_back(c);
            have = true;
        }
    }
    if (have || (after_comma && !words.empty())) flush();
    return words;
}

// Trace: a, "b""c" , gives "a", b"c and "". Trimming runs after quote removal, so blanks inside
// quotes at a field's edge are also removed. An empty line gives one empty field.
std::vector<std::string> MdSplitCsv(std::string_view line) {
    std::vector<std::string> fields;
    std::string cur;
    bool in_quote = false;
    auto flush = [&] {
        std::size_t b = 0;
        std::size_t e = cur.size();
        while (b < e && IsBlank(cur[b])) ++b;
        while (e > b && IsBlank(cur[e - 1])) --e;
        fields.push_back(cur.substr(b, e - b));
        cur.clear();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (in_quote) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                cur.push_back('"');
                ++i;
            } else if (c == '"') {
                in_quote = false;
            } else {
                cur.push_back(c);
            }
        } else if (c == '"') {
            in_quote = true;
        } else if (c == ',') {
            flush();
        } else {
            cur.push_back(c);
        }
    }
    flush();
    return fields;
}

void MdUpper(std::string& text) noexcept {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool MdStartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

}  // namespace qx
