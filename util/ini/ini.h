// Settings files in INI form, read through a cursor that walks the entries of
// one wanted section (plus DEFAULT/COMMON as its flags allow). Reading stops
// when the wanted section ends; no syntax error is ever reported.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

namespace qx {

// Cursor flags.
inline constexpr int kIniDefault = 0x01;    // deliver entries of section DEFAULT too
inline constexpr int kIniCommon = 0x02;     // deliver entries of section COMMON too
inline constexpr int kIniExpandEnv = 0x10;  // expand $(NAME) and ${NAME} in values

// Size of a line and of every output buffer of QXWIniNext.
inline constexpr std::size_t kIniLineSize = 4096;
inline constexpr std::size_t kIniNameSize = 128;

struct IniFileCloser {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Caller-owned cursor; default-constructed it is closed.
struct IniCursor {
    std::unique_ptr<std::FILE, IniFileCloser> file;
    int flags = 0;
    int state = 0;        // 0 outside, 1 wanted, 2 any (none wanted), 3 DEFAULT, 4 COMMON
    std::string wanted;   // upper-cased; empty means every section
    std::string current;  // upper-cased name of the section being read

    bool IsOpen() const noexcept { return file != nullptr; }
};

}  // namespace qx

// Opens `path` for reading; `section` (null or empty: every section) is the
// wanted section. Flags start as 0x1. Returns 0, -2 when the file cannot be
// opened, -22 for a null cursor or path.
int QXWIniOpen(qx::IniCursor* cursor, const char* path, const char* section);
// Replaces the flags. Returns 0 (-22 for a null cursor).
int QXWIniSetFlags(qx::IniCursor* cursor, int flags);
// Next entry of the wanted sections: section and key upper-cased, the value as
// written. Each output buffer must hold kIniLineSize bytes. Returns 0, -120
// when no entry is left, -9 when the cursor is not open.
int QXWIniNext(qx::IniCursor* cursor, char* section, char* key, char* value);
int QXWIniNext(qx::IniCursor* cursor, std::string& section, std::string& key, std::string& value);
// Closes the file and clears the cursor. Returns 0.
int QXWIniClose(qx::IniCursor* cursor);
