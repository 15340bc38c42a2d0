/*
 * Splits, joins and tidies path texts in which "/" and "\" both separate elements and a leading
 * letter with ":" is a drive. Base and extension point into the caller's text. Directory and stem
 * are copied into static buffers that are handed out in turn, so such a result lasts until 64 more
 * of these calls from any thread. The C entry points wrap qx::PathJoin and qx::PathNormalize, and
 * turn a thrown exception into a code or leave the input unchanged.
 */
#include "util/base/path.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int kRotating = 64;
constexpr std::size_t kBufSize = PATH_MAX;

bool IsSep(char c) noexcept {
    return c == '/' || c == '\\';
}

bool HasDrive(std::string_view p) noexcept {
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}

// Copies s into the next of the rotating buffers; the 64th later call reuses it.
const char* Rotate(std::string_view s) noexcept {
    static std::mutex mu;
    static char bufs[kRotating][kBufSize];
    static int next = 0;
    int i;
    {
        // Only the choice of slot is locked. The copy below runs unlocked because no other caller
        // gets this slot until the index wraps round.
        std::lock_guard lk(mu);
        i = next;
        next = (next + 1) % kRotating;
    }
    // Text longer than PATH_MAX - 1 bytes is cut so the NUL always fits.
    const std::size_t n = std::min(s.size(), kBufSize - 1);
    std::memcpy(bufs[i], s.data(), n);
    bufs[i][n] = '\0';
    return bufs[i];
}

}  // namespace

const char* QXWPathBase(const char* path) noexcept {
    if (path == nullptr) return "";
    const char* base = path;
    if (HasDrive(path)) base = path + 2;
    for (const char* p = base; *p != '\0'; ++p) {
        if (IsSep(*p)) base = p + 1;
    }
    return base;
}

const char* QXWPathDir(const char* path) noexcept {
    if (path == nullptr) return Rotate("");
    const std::string_view p(path);
    const std::size_t drive = HasDrive(p) ? 2 : 0;
    const std::size_t base = static_cast<std::size_t>(QXWPathBase(path) - path);
    if (base <= drive) return Rotate(p.substr(0, drive));  // "X:name" or "name"
    // For "/a//b", base is 4, and end starts at 3 and backs up to 2, giving "/a". For "/b", end
    // reaches 0 and becomes 1, giving "/".
    std::size_t end = base - 1;                            // drop the separator
    while (end > drive && IsSep(p[end - 1])) --end;        // and any doubled ones
    if (end == drive) end = drive + 1;                     // keep the root separator
    return Rotate(p.substr(0, end));
}

const char* QXWPathExt(const char* path) noexcept {
    const char* base = QXWPathBase(path);
    if (std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) return base + strlen(base);
    // The last dot wins, so "x.tar.gz" gives "gz" and ".profile" gives "profile".
    const char* dot = std::strrchr(base, '.');
    return dot != nullptr ? dot + 1 : base + std::strlen(base);
}

const char* QXWPathStem(const char* path) noexcept {
    const char* base = QXWPathBase(path);
    const char* dot = std::strrchr(base, '.');
    if (dot == nullptr || std::strcmp(base, ".") == 0 || std::strcmp(base, "..") == 0) {
        return Rotate(base);
    }
    // The stem stops before the last dot, so "x.tar.gz" gives "x.tar" and ".profile" gives an
    // empty text.
    return Rotate(std::string_view(base, static_cast<std::size_t>(dot - base)));
}

int QXWPathJoin(char* out, int size, const char* dir, const char* name) noexcept {
    if (out == nullptr || size <= 0 || dir == nullptr || name == nullptr) return -22;
    std::string r;
    try {
        r = qx::PathJoin(dir, {name});
    } catch (...) {
        return -12;
    }
    // The length must leave room for the NUL: size 8 holds at most 7 characters.
    if (r.size() >= static_cast<std::size_t>(size)) return -7;
    std::memcpy(out, r.c_str(), r.size() + 1);
    return static_cast<int>(r.size());
}

char* QXWPathNormalize(char* path) noexcept {
    if (path == nullptr) return path;
    try {
        const std::string r = qx::PathNormalize(path);
        std::memcpy(path, r.c_str(), r.size() + 1);  // never longer than the input
    } catch (...) {
    }
    return path;
}

char* QXWPathSlashes(char* path) noexcept {
    for (char* p = path; p != nullptr && *p != '\0'; ++p) {
        if (*p == '\\') *p = '/';
    }
    return path;
}

char* QXWPathBackslashes(char* path) noexcept {
    for (char* p = path; p != nullptr && *p != '\0'; ++p) {
        if (*p == '/') *p = '\\';
    }
    return path;
}

namespace qx {

// A "/" goes between pieces only when neither side already has a separator, so "a" with "b" and
// "/c" gives "a/b/c".
std::string PathJoin(std::string_view dir, std::initializer_list<std::string_view> names) {
    std::string r(dir);
    for (std::string_view name : names) {
        // An empty directory leaves a relative name relative.
        if (!r.empty() && !IsSep(r.back()) && !(name.size() > 0 && IsSep(name.front()))) {
            r += '/';
        }
        r += name;
    }
    return r;
}

std::string PathNormalize(std::string_view path) {
    // Built in place with single characters: copies of short pieces into
    // another string draw false overlap warnings from GCC's optimiser.
    std::string r;
    std::size_t i = 0;
    if (HasDrive(path)) {
        r.push_back(path[0]);
        r.push_back(path[1]);
        i = 2;
    }
    const bool rooted = i < path.size() && IsSep(path[i]);
    char sep = '/';
    if (rooted) {
        sep = path[i];
        r.push_back(sep);
    }
    std::vector<std::string_view> segs;
    bool trailing_sep = false;
    while (i < path.size()) {
        while (i < path.size() && IsSep(path[i])) ++i;
        std::size_t j = i;
        while (j < path.size() && !IsSep(path[j])) ++j;
        if (j == i) break;
        const std::string_view seg = path.substr(i, j - i);
        // This is set from the last element read, so "a/b/.." ends without a separator and
        // "a/b/../" ends with one.
        trailing_sep = j < path.size();
        i = j;
        if (seg == ".") continue;
        if (seg == "..") {
            // A ".." removes the previous element unless that element is a kept "..". At a root it
            // is dropped, so "/../x" gives "/x", while "a/../.." gives "..".
            if (!segs.empty() && segs.back() != "..") {
                segs.pop_back();
            } else if (!rooted) {
                segs.push_back(seg);  // a relative path may climb above its start
            }
            continue;
        }
        segs.push_back(seg);
    }
    // A relative path is joined with its first separator, so "a\b/c" comes back as "a\b\c".
    if (!rooted) {
        for (char c : path) {
            if (IsSep(c)) {
                sep = c;
                break;
            }
        }
    }
    for (std::size_t k = 0; k < segs.size(); ++k) {
        if (k > 0) r += sep;
        r += segs[k];
    }
    if (trailing_sep && !segs.empty()) r += sep;
    // A path whose elements all cancel, such as "a/..", gives "."; an empty input stays empty.
    if (r.empty() && !path.empty()) r.push_back('.');
    return r;
}

}  // namespace qx
