/*
 * Splits one logical line into a header, an entry or nothing. Every scan steps by whole characters
 * through CharExtra, so trail bytes are never taken for quotes, blanks, brackets, backslashes or
 * "=". Header names and keys go through Compress, which drops blanks outside quotes and
 * upper-cases letters; the value is read by ParseValue up to the first unquoted blank or closing
 * quote. ExpandEnvironment stands apart and is applied by the cursor.
 */
#include <cstdlib>
#include <string>

#include "util/base/text.h"
#include "util/ini/ini.h"
#include "util/ini/ini_syntax.h"

namespace qx::ini {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::size_t CharLength(std::string_view s, std::size_t pos) {
    return 1 + static_cast<std::size_t>(CharExtra(s, pos));
}

char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Appends s[from, to) with blanks outside double quotes removed and letters
// upper-cased; multi-byte characters are copied untouched. keep_quotes: the
// quote characters themselves stay.
void Compress(std::string_view s, std::size_t from, std::size_t to, bool keep_quotes,
              std::string& out) {
    bool quoted = false;
    for (std::size_t i = from; i < to;) {
        const std::size_t len = CharLength(s, i);
        const char c = s[i];
        if (len > 1) {
            // Clamped so a multi-byte character cut off at `to` does not pull in bytes past the
            // range.
            out.append(s.substr(i, std::min(len, to - i)));
        } else if (c == '"') {
            quoted = !quoted;
            if (keep_quotes) out.push_back(c);
        } else if (c == '\\' && i + 1 < to) {
            // A backslash pair is kept as it stands.
            out.push_back(c);
            const std::size_t next = CharLength(s, i + 1);
            out.append(s.substr(i + 1, std::min(next, to - i - 1)));
            i += 1 + next;
            continue;
        } else if (!(IsBlank(c) && !quoted)) {
            out.push_back(Upper(c));
        }
        i += len;
    }
}

// Position of the first "=" outside double quotes, or npos.
std::size_t FindSeparator(std::string_view s) {
    bool quoted = false;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = CharLength(s, i);
        if (len == 1) {
            if (s[i] == '"') {
                quoted = !quoted;
            } else if (s[i] == '\\') {
                // The escaped character is skipped, so "\=" does not split key from value.
                i += 1 + (i + 1 < s.size() ? CharLength(s, i + 1) : 0);
                continue;
            } else if (s[i] == '=' && !quoted) {
                return i;
            }
        }
        i += len;
    }
    return std::string_view::npos;
}

std::string ParseValue(std::string_view s, std::size_t from) {
    std::string value;
    std::size_t i = from;
    while (i < s.size() && IsBlank(s[i])) ++i;
    bool quoted = false;
    while (i < s.size()) {
        const std::size_t len = CharLength(s, i);
        const char c = s[i];
        if (len > 1) {
            value.append(s.substr(i, len));
        } else if (c == '\\') {
            // A lone backslash at the end of the line ends the value and is dropped.
            if (i + 1 >= s.size()) break;
            const std::size_t next = CharLength(s, i + 1);
            value.append(s.substr(i + 1, next));
            i += 1 + next;
            continue;
        } else if (c == '"') {
            // An opening quote may appear mid-value: x"y z" yields "xy z".
            if (quoted) break;  // the value ends right after a closing quote
            quoted = true;
        } else if (IsBlank(c) && !quoted) {
            break;
        } else {
            value.push_back(c);
        }
        i += len;
    }
    return value;
}

bool IsComment(std::string_view s) {
    // Tested after leading blanks are removed, so indented comments count as comments too.
    return s.empty() || s[0] == '#' || s[0] == ';' || s[0] == '\'' || s.starts_with("//") ||
           s.starts_with("/*");
}

}  // namespace

ParsedLine ParseLine(std::string_view line) {
    ParsedLine parsed;
    std::size_t start = 0;
    while (start < line.size() && IsBlank(line[start])) ++start;
    const std::string_view s = line.substr(start);
    if (IsComment(s)) return parsed;

    // s is not empty here, because IsComment treats an empty line as a comment.
    if (s[0] == '[') {
        // The first single-byte "]" closes the name; text after it is ignored, and quotes are kept
        // in the name: "[ my sect ]x" gives "MYSECT".
        for (std::size_t i = 1; i < s.size(); i += CharLength(s, i)) {
            if (s[i] == ']' && CharLength(s, i) == 1) {
                parsed.kind = LineKind::kHeader;
                Compress(s, 1, i, true, parsed.name);
                return parsed;
            }
        }
        parsed.kind = LineKind::kBadHeader;
        return parsed;
    }

    const std::size_t eq = FindSeparator(s);
    Compress(s, 0, eq == std::string_view::npos ? s.size() : eq, false, parsed.key);
    // A line such as "= 5" gives an empty key and is ignored; a key with no "=" becomes an entry
    // with an empty value.
    if (parsed.key.empty()) return parsed;
    parsed.kind = LineKind::kEntry;
    if (eq != std::string_view::npos) parsed.value = ParseValue(s, eq + 1);
    return parsed;
}

std::string ExpandEnvironment(std::string_view value) {
    constexpr std::size_t kMax = kIniLineSize - 1;
    std::string out;
    for (std::size_t i = 0; i < value.size() && out.size() < kMax;) {
        const std::size_t len = CharLength(value, i);
        if (len == 1 && value[i] == '$' && i + 1 < value.size() &&
            (value[i + 1] == '(' || value[i + 1] == '{')) {
            const char close = value[i + 1] == '(' ? ')' : '}';
            const std::size_t end = value.find(close, i + 2);
            if (end != std::string_view::npos) {
                const std::string name(value.substr(i + 2, end - i - 2));
                // An unset variable adds nothing: "${HOME}/x" gives HOME's value followed by "/x";
                // "$(A" without ")" is copied as it stands.
                if (const char* env = std::getenv(name.c_str())) out += env;
                i = end + 1;
                continue;
            }
        }
        out.append(value.substr(i, len));
        i += len;
    }
    // The loop stops only once out reaches kMax, so the last appended value may overshoot and is
    // cut here.
    if (out.size() > kMax) out.resize(kMax);
    return out;
}

}  // namespace qx::ini
