/*
 * Implements the library's wildcard match and a directory scan filtered by it. The matcher walks
 * the pattern and builds a candidate from pieces of the name and literal pattern text, then
 * compares the candidate with the whole name. Character lengths come from qx::CharExtra so
 * multibyte characters are not split. A scan lives in a caller-owned QXWDir that is opened, read
 * and closed in that order.
 */
#include "util/base/dir.h"

#include <cstring>
#include <string>
#include <string_view>

#include "util/base/text.h"

namespace {

bool IsWild(char c) noexcept {
    // A backslash counts as wild so that a literal run after "*" stops at an escape.
    return c == '?' || c == '*' || c == '\\';
}

std::size_t CharLen(std::string_view s, std::size_t pos) noexcept {
    return 1 + static_cast<std::size_t>(qx::CharExtra(s, pos));
}

// Where lit first begins in name at or after pos, on a character boundary.
std::size_t FindLiteral(std::string_view name, std::size_t pos, std::string_view lit) noexcept {
    // Steps by whole characters, so a match never starts inside a multibyte character. Returns
    // name.size() when lit is absent.
    for (std::size_t i = pos; i < name.size(); i += CharLen(name, i)) {
        if (name.compare(i, lit.size(), lit) == 0) return i;
    }
    return name.size();
}

}  // namespace

bool QXWPatternMatch(const char* pattern, const char* name) noexcept {
    if (pattern == nullptr || name == nullptr) return false;
    const std::string_view pat(pattern);
    const std::string_view nm(name);
    try {
        std::string cand;
        std::size_t np = 0;
        std::size_t pp = 0;
        while (pp < pat.size()) {
            const char c = pat[pp];
            if (c == '?') {
                // At the end of the name "?" adds nothing, so "a?" matches "a".
                if (np < nm.size()) {
                    const std::size_t len = CharLen(nm, np);
                    cand.append(nm.substr(np, len));
                    np += len;
                }
                ++pp;
            } else if (c == '*') {
                ++pp;
                std::size_t end = pp;
                while (end < pat.size() && !IsWild(pat[end])) end += CharLen(pat, end);
                // A trailing "*" takes the rest of the name; otherwise it stops at the first place
                // the next literal run occurs. So "*.c" against "a.c.c" builds "a.c" and fails.
                const std::size_t stop =
                    pp == pat.size() ? nm.size() : FindLiteral(nm, np, pat.substr(pp, end - pp));
                cand.append(nm.substr(np, stop - np));
                np = stop;
            } else {
                if (c == '\\' && pp + 1 < pat.size()) ++pp;  // the next character is literal
                const std::size_t len = CharLen(pat, pp);
                cand.append(pat.substr(pp, len));
                pp += len;
                // Literal text is copied from the pattern while the name position advances by the
                // same bytes; the final comparison detects a mismatch.
                np = std::min(np + len, nm.size());
            }
        }
        return cand == nm;
    } catch (...) {
        return false;
    }
}

int QXWDirOpen(QXWDir* scan, const char* directory, const char* pattern) noexcept {
    // The pattern must fit the fixed field with its NUL.
    if (scan == nullptr || pattern == nullptr || std::strlen(pattern) >= sizeof scan->pattern) {
        return -1;
    }
    // Reopening an open scan closes the old directory first.
    if (scan->open) QXWDirClose(scan);
    const char* d = (directory == nullptr || *directory == '\0') ? "." : directory;
    scan->dir = opendir(d);
    if (scan->dir == nullptr) return -1;
    std::strcpy(scan->pattern, pattern);
    scan->open = 1;
    return 0;
}

int QXWDirNext(QXWDir* scan, char* name, int size) noexcept {
    if (scan == nullptr || !scan->open) return -9;
    while (const dirent* e = readdir(scan->dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (!QXWPatternMatch(scan->pattern, e->d_name)) continue;
        const std::size_t n = std::strlen(e->d_name);
        // The entry has already been read, so after -7 the next call moves on to later entries.
        if (name == nullptr || size <= 0 || n >= static_cast<std::size_t>(size)) return -7;
        std::memcpy(name, e->d_name, n + 1);
        return 0;
    }
    return 1;
}

int QXWDirClose(QXWDir* scan) noexcept {
    if (scan == nullptr || !scan->open) return -9;
    closedir(scan->dir);
    scan->dir = nullptr;
    scan->open = 0;
    return 0;
}
