// Directory scan with the library's wildcard rule.
#pragma once

#include <dirent.h>

// Plain data: a zero-filled scan is closed.
struct QXWDir {
    DIR* dir;
    char pattern[260];
    int open;
};

// Starts a scan of directory ("." when empty) for names matching pattern. 0 or -1.
int QXWDirOpen(QXWDir* scan, const char* directory, const char* pattern) noexcept;
// The next matching name other than "." and "..": 0 per entry, 1 at the end, -9
// when the scan is not open, -7 when the name does not fit in size.
int QXWDirNext(QXWDir* scan, char* name, int size) noexcept;
int QXWDirClose(QXWDir* scan) noexcept;  // 0, -9 when not open

// The wildcard rule: "?" one character, "*" up to where the next literal part of
// the pattern begins (or the rest), "\" makes the next character literal.
bool QXWPatternMatch(const char* pattern, const char* name) noexcept;

namespace qx {

// Owns a directory scan; closes it on destruction.
class DirScan {
  public:
    DirScan() noexcept = default;
    DirScan(const DirScan&) = delete;
    DirScan& operator=(const DirScan&) = delete;
    ~DirScan() {
        if (scan_.open) QXWDirClose(&scan_);
    }
    [[nodiscard]] int Open(const char* directory, const char* pattern) noexcept {
        return QXWDirOpen(&scan_, directory, pattern);
    }
    [[nodiscard]] int Next(char* name, int size) noexcept { return QXWDirNext(&scan_, name, size); }

  private:
    QXWDir scan_{};
};

}  // namespace qx
