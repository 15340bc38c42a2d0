/*
 * Builds one logical line from physical lines: carriage returns are dropped, a line ending in a
 * backslash of its own is joined with the next, and both each physical line and the joined result
 * are cut to kIniLineSize - 1 bytes while the rest is still consumed.
 */
#include <string>

#include "util/base/text.h"
#include "util/ini/ini.h"
#include "util/ini/ini_syntax.h"

namespace qx::ini {

namespace {

// True when the last byte of text is a backslash of its own, not the trail
// byte of a multi-byte character.
bool EndsWithBackslash(std::string_view text) {
    if (text.empty() || text.back() != '\\') return false;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = i + 1 + static_cast<std::size_t>(CharExtra(text, i));
        // Walks from the start, since only a forward scan tells lead bytes from trail bytes; true
        // only when the last character is a single byte.
        if (next >= text.size()) return next == text.size() && next == i + 1;
        i = next;
    }
    return false;
}

}  // namespace

bool ReadLine(std::FILE* file, std::string& line) {
    line.clear();
    constexpr std::size_t kMax = kIniLineSize - 1;
    std::string physical;
    bool any = false;
    for (;;) {
        physical.clear();
        int c;
        bool got = false;
        while ((c = std::getc(file)) != EOF) {
            got = true;
            if (c == '\n') break;
            if (c == '\r') continue;
            if (physical.size() < kMax) physical.push_back(static_cast<char>(c));
        }
        // End of file at the start of a physical line; returns true when an earlier continued line
        // was read, so "a\" at the end still delivers "a".
        if (!got) return any;
        any = true;
        // Only a line ended by a newline can join; a backslash just before end of file stays in
        // the line.
        const bool joins = c == '\n' && EndsWithBackslash(physical);
        if (joins) physical.pop_back();
        if (line.size() < kMax) line.append(physical, 0, kMax - line.size());
        if (!joins) return true;
    }
}

}  // namespace qx::ini
